/*
 * Adds one record per query row to a target table in a single engine call, along one of two paths.
 * When the result set's own rows already have the layout the processor reads, EngineCopy stops the
 * processor's reading and lets NXRESULTSTOTABLESRV feed each row to the RowMaker through
 * MakeRowCallback. The maker is wrapped in TrackedMaker so that a maker failure keeps its own
 * error. Otherwise AddResultRows reads the rows itself, and AddMadeRecords drives NXADDRECORDSSRV,
 * whose SupplyRecords callback fills each batch from a NextRecord producer held in a Supply. Both
 * paths take the highest record number from the stamp before clearing it.
 */
#include "sql/query/bulk_add.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/base/byte_order.h"
#include "sql/query/query_results.h"
#include "sql/query/result_rows.h"
#include "sql/query/result_slots.h"

namespace nx::sql {
namespace {

// NXTABLEINFO: 150 bytes; the field count (16-bit) at 138, the flag byte
// with the Windows code page (0x40) at 148.
constexpr size_t kTableInfoSize = 150, kInfoFieldCount = 138, kInfoFlags = 148;
constexpr uint8_t kInfoAnsi = 0x40;
// The element list holds one entry per field plus the record number, so EngineRowsMatch refuses
// tables whose fields + 1 exceed this.
constexpr int kMaxListEntries = 4095;
// Returned by SupplyRecords after the producer or an exception failed; the error is already
// recorded in the context.
constexpr int32_t kSupplyFailed = -1;

// The result types EngineRowsMatch handles with a source table and a full element list.
bool IsRecordBased(int32_t type) { return type == 0 || type == 4; }
// A group result type, whose engine rows are used as they are, with an empty element list.
bool IsGroupTable(int32_t type) { return type == 5; }

// The table's highest record number from an engine stamp (its first field).
int32_t HighestOf(const TSAB& stamp) { return static_cast<int32_t>(LoadLe32(stamp.Stamp)); }

// The state of one NXADDRECORDS operation, its supply callback's user data.
struct Supply {
  SqlContext& cx;
  const NextRecord& next;
  // Records still allowed. It starts at `count` and is set to 0 when the producer reports its end,
  // so later calls place nothing.
  int32_t left;
  // Records made so far; AddMadeRecords subtracts the engine's denied count from it to get
  // `added`.
  int32_t taken = 0;
  // Once set, every later call returns 0 and AddMadeRecords returns nullopt whatever the engine
  // returned.
  bool failed = false;
};

// Fills the engine's buffer with as many whole records as both p->Size and `left` allow, and
// returns the bytes placed; 0 supplies nothing. Example: Size 1000, RecordLength 300 and left 5
// give three records, a return of 900 and left 2.
int32_t SupplyRecords(int32_t mode, APARM* p, void* user) noexcept {
  auto* s = static_cast<Supply*>(user);
  // The final call, an earlier failure, or a buffer with no record length supplies nothing.
  if (mode == ADD_LAST || s->failed || p == nullptr || p->RecordLength == 0) return 0;
  auto* buffer = static_cast<uint8_t*>(p->Buffer);
  const uint32_t length = p->RecordLength;
  uint32_t placed = 0;
  try {
    // The product is computed in 64 bits so that (placed + 1) * length cannot wrap before it is
    // compared with Size.
    while (s->left > 0 && (placed + 1) * static_cast<uint64_t>(length) <= p->Size) {
      uint8_t* record = buffer + static_cast<size_t>(placed) * length;
      // Each record starts zeroed, so bytes the producer does not write are zero.
      std::memset(record, 0, length);
      int got = s->next(record);
      if (got < 0) {
        s->failed = true;
        return kSupplyFailed;
      }
      // The producer's end: records already placed in this batch are still returned, and later
      // calls place none.
      if (got == 0) {
        s->left = 0;
        break;
      }
      --s->left;
      ++s->taken;
      ++placed;
    }
  } catch (const std::bad_alloc&) {
    s->cx.RecordError(SqlErr::kNoMemory);
    s->failed = true;
    return kSupplyFailed;
  } catch (...) {
    s->cx.RecordError(SqlErr::kError);
    s->failed = true;
    return kSupplyFailed;
  }
  return static_cast<int32_t>(placed * length);
}

// Rows of the results the engine hands over as the processor reads them;
// `list` gets the element list that makes them so (empty: none).
bool EngineRowsMatch(const QueryResults& r, TSAB* sab, const BulkTarget& target, bool exact,
                     std::vector<uint16_t>* list) {
  // One-row results and rows the processor orders are read by the processor, not copied by the
  // engine.
  if (r.one_row || !r.order_columns.empty()) return false;
  const int32_t type = NXRESULTSTYPE(sab);
  // An unordered group table is copied as the engine holds it, with an empty list.
  if (IsGroupTable(type)) return true;
  if (!IsRecordBased(type)) return false;
  int16_t source = -1;
  uint8_t info[kTableInfoSize] = {};
  if (NXRESULTSTABLE(sab, &source) < 0 || NXTABLEINFO(source, info) < 0) return false;
  const bool source_ansi = (info[kInfoFlags] & kInfoAnsi) != 0;
  // With `exact`, a code page mismatch sends the rows through the processor so their bytes are not
  // converted.
  if (exact && source_ansi != target.ansi) return false;
  // The record number and every field, back to back: the row the processor
  // reads without an element list.
  const int fields = LoadLe16(info + kInfoFieldCount);
  // Element numbers 0..fields. Example: 10 fields give the list 0, 1, …, 10, which has 11 entries.
  if (fields + 1 > kMaxListEntries) return false;
  for (int i = 0; i <= fields; ++i) list->push_back(static_cast<uint16_t>(i));
  return true;
}

// A maker whose failures are known: a failed or throwing maker stops the
// engine's copy with -1, and its own error is the one that stays.
class TrackedMaker : public RowMaker {
 public:
  // Takes the inner maker's span, so MakeRowCallback passes the same row length to it.
  TrackedMaker(SqlContext& cx, RowMaker& inner) : RowMaker(inner.span()), cx_(cx), inner_(inner) {}
  bool Make(const uint8_t* row, size_t size, uint8_t* record) override {
    try {
      if (inner_.Make(row, size, record)) return true;
    } catch (const std::bad_alloc&) {
      cx_.RecordError(SqlErr::kNoMemory);
    } catch (...) {
      cx_.RecordError(SqlErr::kError);
    }
    // Reached on a false return or any exception; EngineCopy then does not overwrite the maker's
    // error.
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  SqlContext& cx_;
  RowMaker& inner_;
  bool failed_ = false;
};

// Closes the processor's reading and the engine's open results, then lets the engine copy. rc is
// the denied count, so added = rows - rc. Example: 100 rows and rc 3 give added 97.
std::optional<BulkOutcome> EngineCopy(SqlContext& cx, QueryResults& r, TSAB* sab,
                                      const BulkTarget& target, RowMaker& maker,
                                      const BulkOptions& o, const std::vector<uint16_t>& list) {
  CloseRows(r);
  if (NXISRESULTOPEN(sab) > 0) NXCLOSERESULTS(sab);
  TSAB stamp;
  std::memset(&stamp, 0, sizeof stamp);
  const int32_t rows = sab->ItemCount;
  TrackedMaker tracked(cx, maker);
  RowMaker* user = &tracked;
  int32_t rc = NXRESULTSTOTABLESRV(
      sab, target.handle, MakeRowCallback, o.error, user, list.empty() ? nullptr : list.data(),
      static_cast<int16_t>(list.size()), 1, o.fresh_values ? 1 : 0, &stamp);
  // The highest record number is read before NXCLEARRESULTS clears the stamp.
  const int32_t highest = HighestOf(stamp);
  NXCLEARRESULTS(&stamp);
  if (rc < 0) {
    // If the maker failed, its recorded error stays; otherwise the engine's code is recorded under
    // `operation`.
    if (!tracked.failed()) cx.RecordEngineError(rc, o.operation);
    return std::nullopt;
  }
  cx.set_engine_code(0);
  return BulkOutcome{rows - rc, rc, highest};
}

}  // namespace

// The engine gives no row size, so the maker's span is passed as the size. A null argument or any
// exception returns 0, which stops the copy.
int32_t MakeRowCallback(const void* row, void* record, void* user) noexcept {
  if (row == nullptr || record == nullptr || user == nullptr) return 0;
  try {
    auto* maker = static_cast<RowMaker*>(user);
    return maker->Make(static_cast<const uint8_t*>(row), maker->span(),
                       static_cast<uint8_t*>(record))
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

// Ignores all its arguments.
int32_t DenyOnError(int16_t, void*, void*) noexcept { return ERROR_DELETE; }

// Gives false when NXTABLEINFO fails.
bool TableIsAnsi(int16_t handle) {
  uint8_t info[kTableInfoSize] = {};
  return NXTABLEINFO(handle, info) >= 0 && (info[kInfoFlags] & kInfoAnsi) != 0;
}

std::optional<BulkOutcome> AddMadeRecords(SqlContext& cx, const BulkTarget& target, int32_t count,
                                          const NextRecord& next, const BulkOptions& o) {
  // A count of zero or less makes no engine call and reports nothing added.
  if (count <= 0) return BulkOutcome{0, 0, 0};
  Supply s{cx, next, count};
  TSAB stamp;
  std::memset(&stamp, 0, sizeof stamp);
  int32_t rc = NXADDRECORDSSRV(target.handle, count, SupplyRecords, o.error, &s,
                               o.save_denied ? 1 : 0, &stamp);
  const int32_t highest = HighestOf(stamp);
  NXCLEARRESULTS(&stamp);
  // Even when the engine succeeds, a producer failure discards the outcome.
  if (rc < 0 || s.failed) {
    if (!s.failed) cx.RecordEngineError(rc, o.operation);  // else next() recorded it
    return std::nullopt;
  }
  cx.set_engine_code(0);
  return BulkOutcome{s.taken - rc, rc, highest};
}

std::optional<BulkOutcome> AddResultRows(SqlContext& cx, QueryResults& r, const BulkTarget& target,
                                         RowMaker& maker, const BulkOptions& o) {
  // Empty results give a zero outcome without opening or closing anything.
  if (r.record_count <= 0) return BulkOutcome{0, 0, 0};
  // One-row results have no engine slot considered; they always go through the processor.
  TSAB* sab = r.one_row ? nullptr : r.slots->Get(r.slot);
  std::vector<uint16_t> list;
  if (sab != nullptr && EngineRowsMatch(r, sab, target, o.exact, &list)) {
    return EngineCopy(cx, r, sab, target, maker, o, list);
  }
  // OpenRows records its own error on failure.
  if (!OpenRows(cx, r)) return std::nullopt;
  // ReadRow's 0 (end) or negative (error) passes through as is; a false from the maker becomes -1.
  NextRecord next = [&](uint8_t* record) {
    int got = ReadRow(cx, r);
    if (got <= 0) return got;
    return maker.Make(r.row.data(), r.row.size(), record) ? 1 : -1;
  };
  std::optional<BulkOutcome> out = AddMadeRecords(cx, target, r.record_count, next, o);
  // Rows are closed whether or not the add succeeded.
  CloseRows(r);
  return out;
}

}  // namespace nx::sql
