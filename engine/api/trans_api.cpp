// Exports of transactions.
#include <algorithm>
#include <span>

#include "engine/api/api_guard.h"
#include "engine/trans/transactions.h"
#include "nxcore.h"

using nx::Code;
using nx::Context;
using nx::Status;
using nx::StatusOr;
using nx::trans::Mark;

namespace {

// Copies exactly Mark::kSize bytes, so the caller's buffer must hold at least that many.
Mark MarkFrom(const uint8_t* bytes) {
  Mark m;
  std::copy_n(bytes, Mark::kSize, m.bytes.begin());
  return m;
}

}  // namespace

extern "C" NXAPI int32_t NXSTARTTRANSACTION(const int16_t* handles, int16_t count,
                                            uint8_t* mark) {
  return nx::RunExport([&](Context& cx) -> Status {
    // The mark is cleared before the checks, so any failure leaves a zeroed mark behind.
    if (mark != nullptr) std::fill_n(mark, Mark::kSize, uint8_t{0});
    // Between 1 and 96 handles are accepted, and the mark is filled only after the transaction has
    // started.
    if (handles == nullptr || mark == nullptr || count < 1 || count > 96)
      return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(Mark m, nx::trans::StartTransaction(
                                    cx, std::span<const int16_t>(handles, static_cast<size_t>(count))));
    std::copy(m.bytes.begin(), m.bytes.end(), mark);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXCOMMITTRANSACTION(const uint8_t* mark) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (mark == nullptr) return Status(Code::kInvalidOperand);
    return nx::trans::CommitTransaction(cx, MarkFrom(mark));
  });
}

extern "C" NXAPI int32_t NXROLLBACKTRANSACTION(const uint8_t* mark) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (mark == nullptr) return Status(Code::kInvalidOperand);
    return nx::trans::RollbackTransaction(cx, MarkFrom(mark));
  });
}

// Returns 1 or 0, or a negative completion code when the query fails. The mark is copied out only
// when a roll is needed and the caller gave a buffer, and is left untouched otherwise.
extern "C" NXAPI int32_t NXISNEEDTOROLL(int16_t table, uint8_t* mark) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    Mark m;
    NX_ASSIGN_OR_RETURN(bool need, nx::trans::IsNeedToRoll(cx, table, &m));
    if (need && mark != nullptr) std::copy(m.bytes.begin(), m.bytes.end(), mark);
    return need ? 1 : 0;
  });
}
