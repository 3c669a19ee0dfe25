#pragma once
// Adding many records to a table in one operation (NXADDRECORDS,
// NXPUREADDRECORDS and their ...SRV forms; NXRESULTSTOTABLE and the importers
// add through the same engine).
//
// The records come in batches from a RecordSupply. Each batch is checked and
// completed record by record, in buffer order, with consecutive record
// numbers:
//   - the fields' domains (-13; a field wider than 384 bytes is not checked):
//     a refused record goes to the error callback, whose answer 0 ends the
//     operation with the code, 1 checks the record again as it now stands,
//     any other value denies it;
//   - the record is canonised (NULLs, `char` tails), the surrogate field gets
//     the next surrogate value and each counted field the current maximum +
//     1 (with fresh values; otherwise the values brought are kept and the
//     surrogate counter follows the highest one brought);
//   - the unique keys: a record that repeats a unique value of the table (as
//     it was when the operation began) or of an earlier record of the
//     operation is denied.
// Every batch is appended to the log as added records as it comes; a denied
// record is logged as added and then as deleted, so it keeps its record
// number and never becomes visible. Everything is one unit of the log
// (record::LogBatch): the header lock is held from the start to the commit,
// the log header written last; any failure cuts the log back and leaves the
// table exactly as it was.
//
// Deviations kept on purpose: the denied records are written to `PROBLEM`
// after the commit; when that save fails the added records stand, the
// `PROBLEM` files are removed and the save's failure is reported through the
// completion-code callback, while the result stays the number of denied
// records. Unique values of the operation's own records are compared byte
// for byte after canonising (the table's own unique check compares the same
// way). With kept values (assign mode 0) the counted fields are unique-checked
// as the caller brought them.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

// The callback types of the bulk operations (the public header's TNXERRFUNC,
// TNXMODIFYFUNC and TNXROWFUNC; the API layer pins them equal).
using ErrorFn = int32_t (*)(int16_t code, void* record, void* user);
using ModifyFn = int32_t (*)(int32_t record_number, void* record, void* user);
using RowFn = int32_t (*)(const void* row, void* record, void* user);

// A counted field as a supply sees it (the public header's APCOUNTED).
struct CountedField {
  uint16_t element = 0;  // from 1
  uint16_t type = 0;
  uint32_t offset = 0;
  uint32_t width = 0;
};

inline constexpr int kProgressAppending = 4;  // "Table %s appending . . ."
inline constexpr int kProgressOutToTable = 9;  // "Out to table %s . . ."

// What a supply sees of the operation before each batch.
struct SupplyState {
  uint32_t record_length = 0;
  uint32_t first_record = 0;  // the number the batch's first record receives
  int32_t surrogate = 0;      // the table's current surrogate counter
  std::span<const CountedField> counted;
  std::span<const int64_t> counted_maxima;
};

class RecordSupply {
 public:
  virtual ~RecordSupply() = default;
  // Fills |buffer| (a whole number of records) with record images back to
  // back: the number of bytes placed. A negative value ends the operation
  // with that code; fewer bytes than one record end the supply.
  virtual StatusOr<int64_t> Fill(bool first, std::span<uint8_t> buffer,
                                 const SupplyState& state) = 0;
  // The closing call after the last batch (also after a failure that ended
  // the supply early, but not after a failure of the supply itself).
  virtual void Last() {}
  // Record i (from 0) of the last batch filled as the supply judged it: a
  // record whose conversion failed (a value out of its type's range) comes
  // with that failure, which goes to the error callback before any check
  // (with the domain check on): 0 ends the operation with the code, 1 has
  // the record checked as it now stands, any other answer denies it before
  // it gets a record number, so nothing of it reaches the table or its log.
  virtual Status Refusal(size_t /*i*/) const { return Status::Ok(); }
};

// The engine's default error callback: ERROR_ABORT.
int32_t AbortOnError(int16_t code, void* record, void* user);

struct AddOptions {
  bool check_domains = true;   // false: no domain check, no error callback
  ErrorFn error = nullptr;  // null: AbortOnError
  void* user = nullptr;
  bool deny_fails = false;     // any denied record fails the whole add with -25
  bool fresh_values = true;    // counted and surrogate fields get fresh values
  bool save_denied = false;    // denied records to `PROBLEM` after the commit
  // When given, receives the images of the denied records after the commit
  // (a caller that saves them itself, with records it denied on its own).
  std::vector<std::vector<uint8_t>>* denied_images = nullptr;
  int progress_kind = kProgressAppending;
  std::string progress_name;  // the progress title's name; empty: the table's
  // Allowed while the table is marked busy (the caller marked it itself).
  bool caller_marked_busy = false;
  // Called under the header lock after the last batch and before the
  // commit, with the denied records as they stood before their denial: a
  // failure ends the add with its code and nothing of it remains.
  std::function<Status(const std::vector<std::vector<uint8_t>>& denied)> before_commit;
};

struct AddOutcome {
  uint32_t taken = 0;   // records taken from the supply
  uint32_t denied = 0;  // of them denied (logged as deleted)
};

// Adds up to |count| records to open table |handle|. A count of 0 or less
// does nothing (no supply call). Codes: -7, -43 (read-only, constant part
// only, closed to adding, busy), -58, -26, -13 (or another code the error
// callback aborted with), -25 (deny_fails), -82, a supply's negative answer,
// -1.
StatusOr<AddOutcome> AddRecords(Context& cx, int handle, int64_t count, RecordSupply& supply,
                                const AddOptions& options);

// NXADDRECORDS (pure: NXPUREADDRECORDS) with the optional stamp of the ...SRV
// forms (a TSAB): |stamp| is cleared first and, on success, becomes an empty
// record list stamped with the table's state after the operation. -5 without
// a supply.
StatusOr<int32_t> AddRecordsExport(Context& cx, int16_t table, int32_t count,
                                   RecordSupply* supply, ErrorFn error, void* user,
                                   bool save_denied, bool pure, void* stamp);

// Writes record images of table |handle|'s layout, as they stood before they
// were denied, into a denied-records table: a fresh `PROBLEM` (replacing an
// earlier one) laid out as the index builder makes it. The images are
// written as they are (a record denied for its domains keeps its values):
// no domain or key checks. On failure the table's files are deleted.
Status SaveDenied(Context& cx, int handle, const std::vector<std::vector<uint8_t>>& records);

// Adds one record image to an open denied-records table, unchecked.
Status AddDeniedRecord(Context& cx, int problem, std::span<const uint8_t> record);

// Clears |stamp| (when given) and makes it an empty record list of table
// |handle| stamped with the table's current state.
Status StampPhoto(Context& cx, int handle, void* stamp);

}  // namespace nx::query
