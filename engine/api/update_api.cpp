// Exports of the table update and the crypto key change.
#include "engine/api/api_guard.h"
#include "engine/log/update.h"
#include "nxcore.h"

// A null table name fails with kInvalidOperand. Nonzero flag values become true, and the passwords
// are passed on as given.
extern "C" NXAPI int32_t NXUPDATETABLE(const char* table, const char* read_password,
                                       const char* write_password, int16_t rebuild_indexes,
                                       int16_t check_space) {
  return nx::RunExport([&](nx::Context& cx) -> nx::Status {
    if (table == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    return nx::log::UpdateTable(cx, table, read_password, write_password, rebuild_indexes != 0,
                                check_space != 0);
  });
}

// As with the table update: the table name must not be null, and the passwords and both keys go to
// ChangeCryptoKey as given.
extern "C" NXAPI int32_t NXCHANGECRYPTOKEY(const char* table, const char* read_password,
                                           const char* write_password, const char* old_key,
                                           const char* new_key, int16_t check_space) {
  return nx::RunExport([&](nx::Context& cx) -> nx::Status {
    if (table == nullptr) return nx::Status(nx::Code::kInvalidOperand);
    return nx::log::ChangeCryptoKey(cx, table, read_password, write_password, old_key, new_key,
                                    check_space != 0);
  });
}
