// Exports of the repairs and the verification of a table.
#include "engine/api/api_guard.h"
#include "engine/log/repair.h"
#include "engine/log/verify.h"
#include "nxcore.h"

using nx::Code;
using nx::Context;
using nx::Status;
using nx::StatusOr;

// Runs the repair under the export guard. A null table name fails with kInvalidOperand before
// RepairTable is reached. On success, the unsigned count that RepairTable yields is returned cast
// to int32_t.
extern "C" NXAPI int32_t NXREPAIRTABLE(const char* table_name, const char* read_password,
                                       const char* write_password) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(uint32_t lost,
                        nx::log::RepairTable(cx, table_name, read_password, write_password));
    return static_cast<int32_t>(lost);
  });
}

// Follows the same pattern as NXREPAIRTABLE. The caller's limit is passed unchanged to
// RepairTableLog, and the unsigned count it yields becomes the return value.
extern "C" NXAPI int32_t NXREPAIRTABLELOG(const char* table_name, const char* read_password,
                                          const char* write_password, int32_t limit) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(uint32_t dropped, nx::log::RepairTableLog(cx, table_name, read_password,
                                                                  write_password, limit));
    return static_cast<int32_t>(dropped);
  });
}

extern "C" NXAPI int32_t NXTABLEVERIFY(const char* table_name, const char* read_password,
                                       const char* write_password, int32_t flags) {
  // Uses RunExport rather than RunExportValue because verification yields only a Status. flags is
  // reinterpreted as unsigned, so a negative value keeps its bit pattern: -1 reaches VerifyTable
  // as 0xFFFFFFFF.
  return nx::RunExport([&](Context& cx) -> Status {
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    return nx::log::VerifyTable(cx, table_name, read_password, write_password,
                                static_cast<uint32_t>(flags));
  });
}
