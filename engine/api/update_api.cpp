// Export of the table update.
#include "engine/api/api_guard.h"
#include "engine/log/update.h"
#include "nxcore.h"

extern "C" NXAPI int32_t NXUPDATETABLE(const char* table, const char* read_password,
                                       const char* write_password, int16_t rebuild_indexes,
                                       int16_t check_space) {
  return nx::RunExport([&](nx::Context& cx) {
    return nx::log::UpdateTable(cx, table == nullptr ? std::string_view() : table, read_password,
                                write_password, rebuild_indexes != 0, check_space != 0);
  });
}
