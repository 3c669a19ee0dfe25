/*
 * Implements cursor operations on engine result sets: set algebra, touch, copy, sort, histograms,
 * key values, filters, substitution, moving results between cursors through slots, deleting
 * records, key aggregates, raw reading and description. Operations that build a new set go through
 * FromSource or CursorCombine into Produce, which takes a fresh slot, lets the engine fill it and
 * passes it to Install. Install either swaps the new set into the cursor's existing QueryResults,
 * when the layout matches and the description can be reused, or builds bare results over
 * duplicated table handles. Target refuses unknown cursors and the running one; Content requires a
 * cursor that holds a result set.
 */
#include "sql/query/cursor_ops.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "sql/code/opcodes.h"
#include "sql/query/query_context.h"
#include "sql/query/query_description.h"
#include "sql/query/query_results.h"
#include "sql/query/result_rows.h"
#include "sql/query/result_slots.h"

namespace nx::sql {
namespace {

// Size of the join order buffer; HandlesOf ignores any count past it.
constexpr int32_t kMaxJoinTables = 64;
// NXTABLEINFO: 150 bytes, the base name (9) at offset 129.
constexpr size_t kTableInfoSize = 150, kTableInfoName = 129;

// Records the error and returns the context's resulting last error.
int32_t Fail(SqlContext& cx, SqlErr e) {
  cx.RecordError(e);
  return cx.last_error();
}

// Gives nullptr for a null cursor or for results that are not QueryResults.
QueryResults* ResultsOf(Cursor* c) {
  return c != nullptr ? dynamic_cast<QueryResults*>(c->results.get()) : nullptr;
}

// The cursor's engine result set when it holds content, else nullptr.
TSAB* ContentOf(Cursor* c) {
  QueryResults* r = ResultsOf(c);
  if (r == nullptr || r->slots == nullptr) return nullptr;
  TSAB* sab = r->slots->Get(r->slot);
  // A negative type counts as no content.
  return sab != nullptr && NXRESULTSTYPE(sab) >= 0 ? sab : nullptr;
}

// The table handles a result set refers to, in join order for joins.
std::vector<int16_t> HandlesOf(TSAB* sab) {
  std::vector<int16_t> out;
  int32_t type = NXRESULTSTYPE(sab);
  // For these join types the handles come in join order. For other types there is one table, or
  // none when NXRESULTSTABLE fails.
  if (type == 3 || type == 6) {
    int16_t handles[kMaxJoinTables] = {};
    int32_t n = NXTELLJOINORDER(sab, handles);
    for (int32_t i = 0; i < n && i < kMaxJoinTables; ++i) out.push_back(handles[i]);
  } else {
    int16_t h = -1;
    if (NXRESULTSTABLE(sab, &h) >= 0) out.push_back(h);
  }
  return out;
}

bool IsRecordBased(int32_t type) { return type == 0 || type == 4; }
bool IsJoinType(int32_t type) { return type == 3 || type == 6; }

// Rows of `made` are laid out as rows of `old` (see the header).
bool SameLayout(TSAB* old, TSAB* made, bool from_itself) {
  // Either both sets are record-based, both are joins, or, when the set was made from the cursor
  // itself, both have the same type.
  int32_t a = NXRESULTSTYPE(old), b = NXRESULTSTYPE(made);
  bool same_class = (IsRecordBased(a) && IsRecordBased(b)) || (IsJoinType(a) && IsJoinType(b)) ||
                    (from_itself && a == b);
  if (!same_class) return false;
  std::vector<int16_t> ha = HandlesOf(old), hb = HandlesOf(made);
  // An empty handle list never matches, so sets with no known tables are never reused in place.
  if (ha.empty() || ha.size() != hb.size()) return false;
  for (size_t i = 0; i < ha.size(); ++i) {
    // Tables must compare equal position by position.
    if (NXCOMPARETABHANDLES(ha[i], hb[i]) != 0) return false;
  }
  return true;
}

// The query's items may be read on rows of another set of the same layout:
// no aggregate column holds a value computed over the old set.
bool DescriptionTravels(const QueryResults& r) {
  if (r.one_row) return false;
  // Column 0 is skipped, because Install rewrites it with the new count.
  for (size_t i = 1; i < r.columns.size(); ++i) {
    if (r.columns[i].value) return false;
  }
  return true;
}

// Points every table of the result at the handle of `handles` in its place.
bool Repoint(SqlContext& cx, TSAB* sab, const std::vector<int16_t>& handles) {
  int32_t type = NXRESULTSTYPE(sab);
  for (size_t p = 0; p < handles.size(); ++p) {
    // For joins each handle goes to its join position; for other types to position 0.
    int32_t rc = NXREPLACERESULTSTABLE(sab, handles[p], IsJoinType(type) ? static_cast<int16_t>(p) : 0);
    if (rc < 0) {
      cx.RecordEngineError(rc, SqlErr::kNxReplaceResultsTable);
      return false;
    }
  }
  return true;
}

void SetCount(SqlContext& cx, Cursor& cursor, int32_t count) {
  cursor.record_count = count;
  cx.last_record_count = count;
}

// Installs the result in `made` as the cursor's results (see the header).
bool Install(SqlContext& cx, Cursor& cursor, SlotHolder made, bool from_itself) {
  TSAB* sab = made.sab();
  // Any open read on the new set is closed before it is installed.
  if (NXISRESULTOPEN(sab) > 0) NXCLOSERESULTS(sab);
  QueryResults* old = ResultsOf(&cursor);
  TSAB* old_sab = ContentOf(&cursor);
  if (old != nullptr && old_sab != nullptr && DescriptionTravels(*old) &&
      SameLayout(old_sab, sab, from_itself)) {
    // Reuse path: the new set is pointed at the handles the old results already use, so their
    // description stays valid.
    if (!Repoint(cx, sab, HandlesOf(old_sab))) return false;
    CloseRows(*old);
    // The old slot is freed and the holder's slot released into the results, so exactly one slot
    // stays attached.
    old->slots->Free(old->slot);
    old->slot = made.Release();
    old->record_count = sab->ItemCount;
    // Reading restarts at the first row of the new set.
    old->row_position = 0;
    // If column 0 holds a value, it is refreshed with the new count.
    if (!old->columns.empty() && old->columns[0].value) {
      old->columns[0].value = Value::Long(sab->ItemCount);
    }
    SetCount(cx, cursor, sab->ItemCount);
    return true;
  }
  // Otherwise fresh bare results are built, holding a duplicate of every table handle.
  auto bare = std::make_unique<QueryResults>();
  bare->slots = &QueryOf(cx).slots;
  std::vector<int16_t> own;
  for (int16_t h : HandlesOf(sab)) {
    QueryTable t;
    int16_t dup = -1;
    // A duplicate failure records an error and returns false, leaving the cursor's results
    // unchanged.
    int32_t rc = NXDUPTABLEHANDLE(h, &dup);
    if (rc < 0) {
      cx.RecordEngineError(rc, SqlErr::kNxReplaceResultsTable);
      return false;
    }
    t.handle = dup;
    uint8_t info[kTableInfoSize] = {};
    if (NXTABLEINFO(dup, info) >= 0) {
      const char* name = reinterpret_cast<const char*>(info + kTableInfoName);
      // The base name is taken up to its first NUL, at most 8 bytes.
      t.name.assign(name, strnlen(name, 8));
    }
    bare->tables.push_back(std::move(t));
    own.push_back(dup);
  }
  if (!Repoint(cx, sab, own)) return false;  // the bare results close the duplicates
  bare->record_count = sab->ItemCount;
  bare->slot = made.Release();
  int32_t count = bare->record_count;
  cursor.results = std::move(bare);
  // Marks the cursor's last statement kind as a query, because its results are now bare query
  // results.
  cursor.last_kind = OpByte(Op::kQuery);
  SetCount(cx, cursor, count);
  return true;
}

// Finds a cursor the family may change: nullptr after recording 44 (unknown)
// or 5 (its statement is running).
Cursor* Target(SqlContext& cx, int32_t number) {
  // Used by the operations that change a cursor; the cursor whose statement is running is refused
  // with kReentered.
  Cursor* c = cx.FindCursor(number);
  if (c == nullptr) {
    cx.RecordError(SqlErr::kBadOperands, ErrorArg::Int(number));
    return nullptr;
  }
  if (number == cx.running_cursor()) {
    cx.RecordError(SqlErr::kReentered);
    return nullptr;
  }
  return c;
}

// The result set of a cursor that must hold one, or nullptr after recording 44.
TSAB* Content(SqlContext& cx, int32_t number, Cursor** cursor = nullptr) {
  // Does not check the running cursor, so a read is allowed on it. An unknown cursor and a cursor
  // without content record the same error.
  Cursor* c = cx.FindCursor(number);
  TSAB* sab = ContentOf(c);
  if (sab == nullptr) {
    cx.RecordError(SqlErr::kBadOperands, ErrorArg::Int(number));
    return nullptr;
  }
  if (cursor) *cursor = c;
  return sab;
}

// An engine call that makes a result into the given record: 0 or its code.
using Maker = std::function<int32_t(TSAB* out)>;

// These engine calls return the out pointer on success and null on failure, with the engine code
// left in out->Code.
int32_t FromResult(TSAB* made, TSAB* out) { return made != nullptr ? 0 : out->Code; }

// Makes a new result into a fresh slot and installs it as target's results.
// `quiet`: an engine failure records no SQL error and gives its code.
int32_t Produce(SqlContext& cx, Cursor& target, bool from_itself, const Maker& make,
                SqlErr operation, bool quiet = false) {
  QueryContext& q = QueryOf(cx);
  SlotHolder slot(&q.slots, q.slots.Take(cx));
  // The failed Take has already recorded its error.
  if (!slot.valid()) return cx.last_error();
  int32_t rc = make(slot.sab());
  if (rc < 0) {
    // Quiet mode stores the engine code, narrowed to 16 bits, and returns it without recording an
    // SQL error.
    if (quiet) {
      cx.set_engine_code(static_cast<int16_t>(rc));
      return static_cast<int16_t>(rc);
    }
    cx.RecordEngineError(rc, operation);
    return cx.last_error();
  }
  cx.set_engine_code(0);
  // Install's own errors reach the caller through last_error.
  Install(cx, target, std::move(slot), from_itself);
  return cx.last_error();
}

// target := make(source) for the operations with a target and a source.
int32_t FromSource(SqlContext& cx, int32_t target, int32_t source,
                   const std::function<int32_t(TSAB* out, TSAB* src)>& make, SqlErr operation,
                   bool quiet = false) {
  // A target equal to the source is passed as from_itself, which lets Install reuse results of the
  // same type.
  cx.ClearError();
  Cursor* t = Target(cx, target);
  if (t == nullptr) return cx.last_error();
  TSAB* src = Content(cx, source);
  if (src == nullptr) return cx.last_error();
  return Produce(cx, *t, target == source, [&](TSAB* out) { return make(out, src); }, operation,
                 quiet);
}

}  // namespace

int32_t CursorCombine(SqlContext& cx, int32_t target, int32_t other, CursorSetOp op) {
  cx.ClearError();
  Cursor* t = Target(cx, target);
  if (t == nullptr) return cx.last_error();
  TSAB* a = Content(cx, target);
  // The second operand is looked up only if the first exists, so only the first missing cursor's
  // error is recorded.
  TSAB* b = a != nullptr ? Content(cx, other) : nullptr;
  if (b == nullptr) return cx.last_error();
  // The error recorded for each set operation, indexed by the enum value of `op`.
  static constexpr SqlErr kErrors[] = {SqlErr::kNxAndResults, SqlErr::kNxOrResults,
                                       SqlErr::kNxXorResults};
  return Produce(
      cx, *t, true,
      [&](TSAB* out) {
        switch (op) {
          case CursorSetOp::kAnd:
            return FromResult(NXANDRESULTS(out, a, b), out);
          case CursorSetOp::kOr:
            return FromResult(NXORRESULTS(out, a, b), out);
          case CursorSetOp::kXor:
            // kXor leaves the switch and uses the shared return below.
            break;
        }
        return FromResult(NXXORRESULTS(out, a, b), out);
      },
      kErrors[static_cast<int>(op)]);
}

// Replaces the cursor's set with its complement, working in place.
int32_t CursorComplement(SqlContext& cx, int32_t cursor) {
  return FromSource(
      cx, cursor, cursor, [](TSAB* out, TSAB* src) { return FromResult(NXNOTRESULTS(out, src), out); },
      SqlErr::kNxNotResults);
}

int32_t CursorTouch(SqlContext& cx, int32_t target, int32_t source) {
  return FromSource(
      cx, target, source,
      [](TSAB* out, TSAB* src) { return FromResult(NXTOUCHRESULTS(out, src), out); },
      SqlErr::kNxTouchResults);
}

int32_t CursorCopy(SqlContext& cx, int32_t target, int32_t source) {
  return FromSource(
      cx, target, source, [](TSAB* out, TSAB* src) { return NXCOPYRESULTS(out, src); },
      SqlErr::kNxError);
}

int32_t CursorOrder(SqlContext& cx, int32_t target, int32_t source, int32_t count,
                    const int16_t* keys) {
  // A null key array with a positive count is refused before any lookup.
  if (keys == nullptr && count > 0) {
    cx.ClearError();
    return Fail(cx, SqlErr::kBadOperands);
  }
  return FromSource(
      cx, target, source,
      [&](TSAB* out, TSAB* src) {
        // The count is clamped to the 16-bit range. Example: 40000 becomes 32767, and anything
        // below -1 becomes -1.
        return NXSORTRESULTS(out, src, keys, static_cast<int16_t>(std::clamp(count, -1, 32767)));
      },
      SqlErr::kNxSortResults);
}

// Quiet: an engine failure returns its code without recording an SQL error. A positive maximum
// selects the by-count histogram.
int32_t CursorHistogram(SqlContext& cx, int32_t target, int32_t source, int32_t key,
                        int32_t minimum, int32_t maximum) {
  return FromSource(
      cx, target, source,
      [&](TSAB* out, TSAB* src) {
        int16_t k = static_cast<int16_t>(key);
        return maximum > 0 ? NXHISTOGRAMBYCOUNT(out, k, src, minimum, maximum)
                           : NXHISTOGRAMOFKEY(out, k, src);
      },
      SqlErr::kNxError, true);
}

int32_t CursorValuesOfKey(SqlContext& cx, int32_t target, int32_t source, int32_t key) {
  return FromSource(
      cx, target, source,
      [&](TSAB* out, TSAB* src) {
        return FromResult(NXVALUESOFKEY(out, static_cast<int16_t>(key), src), out);
      },
      SqlErr::kNxValuesOfKey);
}

int32_t CursorFilter(SqlContext& cx, int32_t target, int32_t source, int32_t count,
                     const uint16_t* elements, TNXFILTERFUNC callback, void* user) {
  // A null element array with a positive count is refused before any lookup.
  if (elements == nullptr && count > 0) {
    cx.ClearError();
    return Fail(cx, SqlErr::kBadOperands);
  }
  return FromSource(
      cx, target, source,
      [&](TSAB* out, TSAB* src) {
        return FromResult(NXFILTERRECORDS(out, src, elements,
                                          static_cast<int16_t>(std::clamp(count, -1, 32767)),
                                          callback, user),
                          out);
      },
      SqlErr::kNxSearch);
}

// An unknown cursor returns Negative(kCursorNotOpen) without going through Fail. The given TSAB
// moves into a fresh slot.
int32_t CursorSubstitute(SqlContext& cx, int32_t cursor, TSAB* sab) {
  cx.ClearError();
  Cursor* c = cx.FindCursor(cursor);
  if (c == nullptr) return Negative(SqlErr::kCursorNotOpen);
  if (cursor == cx.running_cursor()) return Fail(cx, SqlErr::kReentered);
  if (sab == nullptr) return Fail(cx, SqlErr::kBadOperands);
  int32_t rc = Produce(
      cx, *c, false,
      [&](TSAB* out) {
        // The caller's TSAB is zeroed after the copy, so only the slot holds the result.
        std::memcpy(out, sab, sizeof(TSAB));
        std::memset(sab, 0, sizeof(TSAB));
        return 0;
      },
      SqlErr::kNxError);
  return rc;
}

namespace {

// The cursor's results are being read by the host or by an item of them.
bool BeingRead(Cursor& c) {
  QueryResults* r = ResultsOf(&c);
  return r != nullptr && (r->open || r->high_open);
}

}  // namespace

// has_results is true whenever the cursor has QueryResults, even when they hold no result set.
TSAB* CursorResultSet(SqlContext& cx, int32_t cursor, bool* has_results) {
  Cursor* c = cx.FindCursor(cursor);
  *has_results = ResultsOf(c) != nullptr;
  return ContentOf(c);
}

namespace {

// What a slot taken from a cursor carries: the cursor's results and the
// statement their select items belong to.
struct TakenResults : CursorResults {
  // The cursor's own results, moved out whole, description included.
  std::unique_ptr<CursorResults> results;
  // Compared by CursorGiveSlot to decide whether results can return whole to a cursor.
  std::vector<uint8_t> statement;  // the statement's three areas
};

}  // namespace

// Moves the cursor's results into their own slot and returns the slot number. It returns -1 when
// the cursor has no content or is being read.
int32_t CursorTakeSlot(SqlContext& cx, int32_t cursor) {
  Cursor* c = cx.FindCursor(cursor);
  if (ContentOf(c) == nullptr || BeingRead(*c)) return -1;
  auto taken = std::make_unique<TakenResults>();
  taken->results = std::move(c->results);
  taken->statement = c->statement.Joined();
  auto* r = static_cast<QueryResults*>(taken->results.get());
  ResultSlots* slots = r->slots;
  int32_t slot = r->slot;
  r->slot = -1;  // the slot now owns the results, not the other way round
  slots->Attach(slot, std::move(taken));
  // Marked loose so that CursorGiveSlot accepts it.
  slots->MarkLoose(slot);
  // The cursor is left without results and with a count of 0.
  c->record_count = 0;
  return slot;
}

// Returns 0 on success. It returns -1 for an unknown, running or being-read cursor, or for a slot
// that is not loose.
int32_t CursorGiveSlot(SqlContext& cx, int32_t cursor, int32_t slot) {
  Cursor* c = cx.FindCursor(cursor);
  QueryContext& q = QueryOf(cx);
  if (c == nullptr || cursor == cx.running_cursor() || BeingRead(*c) || !q.slots.IsLoose(slot)) {
    return -1;
  }
  // Adopt removes the slot's attached results; they are reattached when they cannot be given.
  std::unique_ptr<CursorResults> kept = q.slots.Adopt(slot);
  auto* taken = dynamic_cast<TakenResults*>(kept.get());
  auto* r = taken != nullptr ? static_cast<QueryResults*>(taken->results.get()) : nullptr;
  // A non-empty cursor whose joined statement bytes equal the stored ones takes the results back
  // unchanged, reading from the start.
  if (r != nullptr && c->state != Cursor::State::kEmpty &&
      taken->statement == c->statement.Joined()) {
    // Back to a cursor of the same statement: the query comes back whole.
    r->slot = slot;
    r->row_position = 0;
    int32_t count = r->record_count;
    c->results = std::move(taken->results);
    c->last_kind = r->kind;
    SetCount(cx, *c, count);
    return 0;
  }
  // Results backed by a temporary table are reattached and marked loose again, and -1 is returned.
  if (r != nullptr && r->temp != nullptr) {
    // The rows live in the results' temporary table, which goes with their
    // select items: they stay in the slot.
    q.slots.Attach(slot, std::move(kept));
    q.slots.MarkLoose(slot);
    return -1;
  }
  // Any other result set is installed as the family's operations install
  // theirs; what it rested on goes once the cursor holds handles of its own.
  return Install(cx, *c, SlotHolder(&q.slots, slot), false) ? 0 : -1;
}

// A cursor number of 0 or less, an unknown cursor, the running cursor or a cursor being read gives
// -1 without recording an error.
int32_t CursorClearResults(SqlContext& cx, int32_t cursor) {
  Cursor* c = cursor > 0 ? cx.FindCursor(cursor) : nullptr;
  if (c == nullptr || cursor == cx.running_cursor() || BeingRead(*c)) return -1;
  c->results.reset();
  c->record_count = 0;
  return 0;
}

int32_t CursorDeleteResults(SqlContext& cx, int32_t cursor) {
  cx.ClearError();
  Cursor* c = Target(cx, cursor);
  if (c == nullptr) return cx.last_error();
  TSAB* sab = Content(cx, cursor);
  if (sab == nullptr) return cx.last_error();
  // On success the engine returns the number deleted, which becomes the cursor's record count.
  int32_t deleted = NXDELETERECORDS(sab);
  if (deleted < 0) {
    cx.RecordEngineError(deleted, SqlErr::kNxDeleteRecords);
    return cx.last_error();
  }
  cx.set_engine_code(0);
  SetCount(cx, *c, deleted);
  return cx.last_error();
}

int32_t CursorKeyValue(SqlContext& cx, int32_t cursor, int32_t key, void* out,
                       CursorAggregate which) {
  cx.ClearError();
  TSAB* sab = Content(cx, cursor);
  if (sab == nullptr) return cx.last_error();
  if (out == nullptr) return Fail(cx, SqlErr::kBadOperands);
  int16_t k = static_cast<int16_t>(key);
  int32_t rc = 0;
  // Defaults to the maximum's error, so only the other cases set their own.
  SqlErr e = SqlErr::kNxMaximumOfKey;
  switch (which) {
    case CursorAggregate::kMax:
      rc = NXKEYMAXIMUM(sab, k, out);
      break;
    case CursorAggregate::kMin:
      rc = NXKEYMINIMUM(sab, k, out);
      e = SqlErr::kNxMinimumOfKey;
      break;
    case CursorAggregate::kSum:
      rc = NXSUMOFKEYVALUES(sab, k, out);
      e = SqlErr::kNxSumOfKey;
      break;
    case CursorAggregate::kAvg:
      rc = NXAVERAGEOFKEYVALUES(sab, k, out);
      e = SqlErr::kNxAverageOfKey;
      break;
  }
  if (rc < 0) {
    cx.RecordEngineError(rc, e);
    return cx.last_error();
  }
  cx.set_engine_code(0);
  return 0;
}

int32_t CursorOpenRaw(SqlContext& cx, int32_t cursor, int32_t mode, int32_t* item_length,
                      int32_t* type) {
  cx.ClearError();
  Cursor* c = nullptr;
  TSAB* sab = Content(cx, cursor, &c);
  if (sab == nullptr) return cx.last_error();
  // The processor's own reading is closed first, so the raw open starts fresh.
  CloseRows(*ResultsOf(c));
  // The mode is narrowed to a byte.
  int32_t rc = NXOPENRESULTS(sab, static_cast<uint8_t>(mode), nullptr, 0);
  if (rc < 0) {
    cx.RecordEngineError(rc, SqlErr::kNxOpenResults);
    return cx.last_error();
  }
  uint32_t length = 0;
  rc = NXRESULTSITEMLEN(sab, &length);
  if (rc < 0) {
    // A failed length query closes the results opened just above.
    NXCLOSERESULTS(sab);
    cx.RecordEngineError(rc, SqlErr::kNxResultsItemLen);
    return cx.last_error();
  }
  cx.set_engine_code(0);
  if (item_length) *item_length = static_cast<int32_t>(length);
  if (type) *type = NXRESULTSTYPE(sab);
  return 0;
}

int32_t CursorReadRaw(SqlContext& cx, int32_t cursor, void* buffer, int32_t length) {
  cx.ClearError();
  TSAB* sab = Content(cx, cursor);
  if (sab == nullptr) return cx.last_error();
  // A negative length is refused, so the unsigned cast below never wraps.
  if (buffer == nullptr || length < 0) return Fail(cx, SqlErr::kBadOperands);
  int32_t got = NXREADRESULTS(sab, buffer, static_cast<uint32_t>(length));
  if (got < 0) {
    cx.RecordEngineError(got, SqlErr::kNxReadResults);
    return cx.last_error();
  }
  cx.set_engine_code(0);
  return got;
}

int32_t CursorSeekRaw(SqlContext& cx, int32_t cursor, int32_t position, int32_t mode) {
  cx.ClearError();
  TSAB* sab = Content(cx, cursor);
  if (sab == nullptr) return cx.last_error();
  int32_t at = NXSEEKRESULTS(sab, position, mode);
  if (at < 0) {
    cx.RecordEngineError(at, SqlErr::kNxSeekResults);
    return cx.last_error();
  }
  cx.set_engine_code(0);
  // Returns the position the engine reports.
  return at;
}

int32_t CursorCloseRaw(SqlContext& cx, int32_t cursor) {
  cx.ClearError();
  Cursor* c = nullptr;
  TSAB* sab = Content(cx, cursor, &c);
  if (sab == nullptr) return cx.last_error();
  QueryResults* r = ResultsOf(c);
  // A processor read is closed through CloseRows; otherwise the engine's results are closed
  // directly. Both ways return 0.
  if (r->open) {
    CloseRows(*r);
  } else {
    NXCLOSERESULTS(sab);
  }
  return 0;
}

// Copies the description only up to the last end in `ends` not above `size`, while `length` gets
// the full size. Example: ends 10, 25 and 40 with size 30 copy 25 bytes and set length to 40.
int32_t CursorDescribe(SqlContext& cx, int32_t cursor, void* buffer, int32_t size,
                       int32_t* length) {
  cx.ClearError();
  Cursor* c = cx.FindCursor(cursor);
  if (c == nullptr) return -1;
  std::vector<size_t> ends;
  std::optional<std::vector<uint8_t>> d = DescribeQuery(cx, *c, &ends);
  if (!d) return -1;
  if (length) *length = static_cast<int32_t>(d->size());
  size_t fits = 0;
  for (size_t end : ends) {
    if (size >= 0 && end <= static_cast<size_t>(size)) fits = end;
  }
  // Nothing is copied when no end fits, yet 0 is still returned.
  if (buffer != nullptr && fits > 0) std::memcpy(buffer, d->data(), fits);
  return 0;
}

}  // namespace nx::sql
