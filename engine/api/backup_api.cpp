// Exports of drops, copies, backups and restores, photos and cluster tables.
#include <string_view>

#include "engine/api/api_guard.h"
#include "engine/log/table_drop.h"
#include "nxcore.h"

namespace {

std::string_view Name(const char* p) { return p == nullptr ? std::string_view() : p; }

int32_t Drop(const char* table, const char* read_password, const char* write_password,
             nx::log::DropWhat what) {
  return nx::RunExport([&](nx::Context& cx) {
    return nx::log::DropTable(cx, Name(table), read_password, write_password, what);
  });
}

}  // namespace

extern "C" NXAPI int32_t NXDROPTABLE(const char* table, const char* read_password,
                                     const char* write_password) {
  return Drop(table, read_password, write_password, nx::log::DropWhat::kTable);
}

extern "C" NXAPI int32_t NXDROPTABLEDATA(const char* table, const char* read_password,
                                         const char* write_password) {
  return Drop(table, read_password, write_password, nx::log::DropWhat::kData);
}

extern "C" NXAPI int32_t NXDROPTABLECHANGES(const char* table, const char* read_password,
                                            const char* write_password) {
  return Drop(table, read_password, write_password, nx::log::DropWhat::kChanges);
}
