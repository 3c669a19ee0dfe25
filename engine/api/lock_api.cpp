// Exports of record, result-set and table holds and the who-holds queries.
#include <cstring>
#include <span>

#include "engine/api/api_guard.h"
#include "engine/lock/holds.h"
#include "engine/lock/set_holds.h"
#include "engine/table/table_registry.h"
#include "nxcore.h"

using nx::Code;
using nx::Context;
using nx::Status;
using nx::StatusOr;

// These exports take and release holds on records, tables and result sets and answer who holds a
// record, a set or a table. Each forwards to nx::lock under the export guard. Calls on a result
// set also store their code in the set's Code field through NoteCode. Who-holds queries return 1
// when a holder is found and 0 when none is. They write the holder record only when one is found
// and the caller gave a buffer. The size check ties TNSLock to the record EncodeHolder fills, so
// the encoded holder fits the caller's struct exactly.
static_assert(sizeof(TNSLock) == nx::lock::kHolderRecordSize, "TNSLock is 11 bytes");

namespace {

// Stores the code of a call at offset 4 of its result set (when there is one).
int32_t NoteCode(struct TSAB* set, int32_t code) {
  // Only negative codes are stored, and any other result is stored as 0.
  if (set != nullptr) set->Code = static_cast<int16_t>(code < 0 ? code : 0);
  return code;
}

StatusOr<int32_t> Answer(StatusOr<bool> found, const nx::lock::Holder& who, TNSLock* out) {
  // A failed lookup passes its status on unchanged, so the caller sees the error instead of 0.
  if (!found.ok()) return found.status();
  // A null out is allowed: the answer is still 1 or 0, and just no holder is written.
  if (*found && out != nullptr) {
    nx::lock::EncodeHolder(who, std::span<uint8_t, nx::lock::kHolderRecordSize>(
                                    reinterpret_cast<uint8_t*>(out), sizeof(TNSLock)));
  }
  return *found ? 1 : 0;
}

}  // namespace

extern "C" NXAPI int32_t NXHOLDRECORD(int16_t table, int32_t record_number) {
  return nx::RunExport([&](Context& cx) {
    // The record number is reinterpreted as unsigned, so -1 reaches the hold code as 4294967295.
    return nx::lock::HoldRecord(cx, table, static_cast<uint32_t>(record_number));
  });
}

extern "C" NXAPI int32_t NXHOLDREADRECORD(int16_t table, int32_t record_number, void* buffer) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (buffer == nullptr) return Status(Code::kInvalidOperand);
    // The open table is looked up only to size the output span. The caller's buffer must hold
    // schema.record_length bytes, and a bad handle fails here before any hold is tried.
    NX_ASSIGN_OR_RETURN(nx::OpenTable * t, nx::table::TableRegistry::Find(cx, table));
    std::span<uint8_t> out(static_cast<uint8_t*>(buffer), t->schema.record_length);
    return nx::lock::HoldReadRecord(cx, table, static_cast<uint32_t>(record_number), out);
  });
}

extern "C" NXAPI int32_t NXRELEASERECORD(int16_t table, int32_t record_number) {
  return nx::RunExport([&](Context& cx) {
    return nx::lock::ReleaseRecord(cx, table, static_cast<uint32_t>(record_number));
  });
}

extern "C" NXAPI int32_t NXHOLDTABLE(int16_t table) {
  return nx::RunExport([&](Context& cx) { return nx::lock::HoldTable(cx, table); });
}

extern "C" NXAPI int32_t NXRELEASETABLE(int16_t table) {
  return nx::RunExport([&](Context& cx) { return nx::lock::ReleaseTable(cx, table); });
}

extern "C" NXAPI int32_t NXHOLDRESULTS(struct TSAB* result) {
  // The code goes both to result->Code and back to the caller.
  return NoteCode(result,
                  nx::RunExport([&](Context& cx) { return nx::lock::HoldResults(cx, result); }));
}

extern "C" NXAPI int32_t NXRELEASERESULTS(struct TSAB* result) {
  return NoteCode(result,
                  nx::RunExport([&](Context& cx) { return nx::lock::ReleaseResults(cx, result); }));
}

extern "C" NXAPI struct TSAB* NXHOLDFREERECORDS(int16_t table, struct TSAB* result) {
  int32_t code = NoteCode(result, nx::RunExport([&](Context& cx) {
                            return nx::lock::HoldFreeRecords(cx, table, result);
                          }));
  // With a null result this returns null on success too, since result itself is null.
  return code < 0 ? nullptr : result;
}

extern "C" NXAPI int32_t NXWHOLOCKRECORD(const char* table_name, int32_t record_number,
                                         TNSLock* holder) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    // A null name is refused before any lookup, so the holder record is left untouched.
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    nx::lock::Holder who;
    return Answer(nx::lock::WhoHoldsRecord(cx, table_name, static_cast<uint32_t>(record_number),
                                           &who),
                  who, holder);
  });
}

extern "C" NXAPI int32_t NXWHOLOCKSET(struct TSAB* result, TNSLock* holder) {
  return NoteCode(result, nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
                    nx::lock::Holder who;
                    // who is filled only when WhoHoldsSet reports a holder, and Answer copies it
                    // out only then.
                    return Answer(nx::lock::WhoHoldsSet(cx, result, &who), who, holder);
                  }));
}

extern "C" NXAPI int32_t NXWHOLOCKTABLE(const char* table_name, TNSLock* holder) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    if (table_name == nullptr) return Status(Code::kInvalidOperand);
    nx::lock::Holder who;
    return Answer(nx::lock::WhoHoldsTable(cx, table_name, &who), who, holder);
  });
}
