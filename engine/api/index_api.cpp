// Exports of keys and indexes: building, dropping and changing indexes.
#include "engine/api/api_guard.h"
#include "engine/query/index/index_ops.h"
#include "nxcore.h"

namespace {

std::string_view Name(const char* p) { return p == nullptr ? std::string_view() : p; }

}  // namespace

extern "C" NXAPI int32_t NXBUILDINDEXES(const char* table, const char* read_password,
                                        const char* write_password, int16_t check_space,
                                        int16_t save_denied) {
  return nx::RunExportValue([&](nx::Context& cx) {
    return nx::query::BuildIndexes(cx, Name(table), read_password, write_password,
                                   check_space != 0, save_denied != 0);
  });
}

extern "C" NXAPI int32_t NXDROPINDEXES(const char* table, const char* read_password,
                                       const char* write_password) {
  return nx::RunExport([&](nx::Context& cx) {
    return nx::query::DropIndexes(cx, Name(table), read_password, write_password);
  });
}
