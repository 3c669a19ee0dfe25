// UPDATE (instruction 42) and the change of one record it makes.
//
// The records are selected by the where clause first. One or two records
// are each held, read as it stands under the hold, changed, written and
// released; the release happens on every path. A change another user made
// between the selection and the hold is therefore the base of the new
// values and is never overwritten with values computed from an older image.
//
// More records are changed by the engine in one call (NXMODIFYRECORDS with
// the callback MDFFUNC exports), all or nothing: on a network table the whole selection is held
// first (a record another user holds fails the update before anything is
// changed); the engine reads each record's current image for MDFFUNC and
// writes the new images only when the table is still in the state the
// selection was brought to, so a selection overtaken by another change is
// brought up to date and changed again.
#include "nxcore.h"
#include "sql/modify/modify.h"
#include "sql/modify/modify_state.h"
#include "sql/query/query.h"
#include "sql/query/result_rows.h"

namespace nx::sql {

class RowChanger {
 public:
  RowChanger(SqlContext& cx, Cursor& cursor, const RegisteredTable& table,
             const QueryResults& results, std::vector<int> targets)
      : cx_(cx), cursor_(cursor), table_(table), results_(results), targets_(std::move(targets)) {}

  bool Apply(int32_t record_number, uint8_t* record) {
    failed_ = true;
    // The row the values are evaluated on: record number, then the record.
    size_t length = static_cast<size_t>(table_.record_length);
    row_.assign(4 + length, 0);
    StoreLe32(row_.data(), static_cast<uint32_t>(record_number));
    std::copy(record, record + length, row_.begin() + 4);
    values_.clear();
    for (size_t i = 0; i < targets_.size(); ++i) {
      std::optional<Value> v =
          EvaluateItem(cx_, cursor_, results_, static_cast<int>(i), row_.data(), row_.size());
      if (!v) return false;
      if (!v->is_element()) {
        cx_.RecordError(SqlErr::kBadOperandType, ErrorArg::Int(ToCode(v->type)));
        return false;
      }
      values_.push_back(std::move(*v));
    }
    for (size_t i = targets_.size(); i-- > 0;) {
      if (!StoreField(cx_, table_, targets_[i], values_[i], record)) return false;
    }
    failed_ = false;
    return true;
  }
  // The last change failed (its error is recorded).
  bool failed() const { return failed_; }

 private:
  SqlContext& cx_;
  Cursor& cursor_;
  const RegisteredTable& table_;
  const QueryResults& results_;
  std::vector<int> targets_;
  std::vector<uint8_t> row_;
  std::vector<Value> values_;
  bool failed_ = false;
};

bool ApplyChange(RowChanger& changer, int32_t record_number, uint8_t* record) {
  return changer.Apply(record_number, record);
}

int32_t ChangeRowCallback(int32_t record_number, void* record, void* user) noexcept {
  if (record == nullptr || user == nullptr) return 0;
  try {
    return ApplyChange(*static_cast<RowChanger*>(user), record_number,
                       static_cast<uint8_t*>(record))
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

std::optional<std::vector<int32_t>> SelectedRecords(SqlContext& cx, QueryResults& r) {
  std::vector<int32_t> numbers;
  if (r.record_count == 0) return numbers;
  if (!OpenRows(cx, r)) return std::nullopt;
  int read;
  while ((read = ReadRow(cx, r)) > 0) {
    if (r.row.size() < 4) break;
    numbers.push_back(static_cast<int32_t>(LoadLe32(r.row.data())));
  }
  CloseRows(r);
  if (read < 0) return std::nullopt;
  return numbers;
}

namespace {

// Holds the record, changes it on the held image, writes it and releases
// it (also when a step fails). False after recording the error.
bool ChangeOne(SqlContext& cx, const RegisteredTable& t, RowChanger& changer, int32_t number,
               std::vector<uint8_t>& image) {
  int32_t rc = NXHOLDREADRECORD(t.handle, number, image.data());
  if (rc < 0) return EngineFailed(cx, rc, SqlErr::kNxHoldRecord);
  bool ok = changer.Apply(number, image.data());
  if (ok) {
    rc = NXRECORDMODIFY(t.handle, number, image.data());
    if (rc < 0) ok = EngineFailed(cx, rc, SqlErr::kNxRecordModify);
  }
  int32_t released = NXRELEASERECORD(t.handle, number);
  if (ok && released < 0) ok = EngineFailed(cx, released, SqlErr::kNxReleaseRecord);
  return ok;
}

// How often a selection overtaken by another user's change is brought up to
// date and changed again before the update gives up with the engine's -42.
constexpr int kModifyAttempts = 64;

// Points `target` at the selection as of the table's present state: the
// selection itself when the table has not changed since it was made, else
// an up-to-date copy in `fresh` (deleted records dropped out). False after
// recording the error.
bool BringUpToDate(SqlContext& cx, QueryResults& r, TSAB* selection, SlotHolder& fresh,
                   TSAB*& target) {
  int32_t obsolete = NXISRESULTOBSOLETE(target);
  if (obsolete < 0) return EngineFailed(cx, obsolete, SqlErr::kNxTouchResults);
  if (obsolete == 0) return true;
  SlotHolder next(r.slots, r.slots->Take(cx));
  if (!next.valid()) return false;
  if (NXTOUCHRESULTS(next.sab(), selection) == nullptr) {
    return EngineFailed(cx, next.sab()->Code, SqlErr::kNxTouchResults);
  }
  fresh = std::move(next);
  target = fresh.sab();
  return true;
}

// Changes every record of a selection in one engine call; `written` gets
// the number of records written. False after recording the error; the
// records are then as they were unless the engine refused some of them by a
// unique key (error 2046 with their number; the others are written).
bool ChangeAll(SqlContext& cx, const RegisteredTable& t, QueryResults& r, RowChanger& changer,
               int32_t* written) {
  *written = 0;
  TSAB* selection = r.slots->At(cx, r.slot);
  if (selection == nullptr) return false;
  SlotHolder fresh;
  TSAB* target = selection;
  if (!BringUpToDate(cx, r, selection, fresh, target)) return false;
  // Held records stay members of every later up-to-date copy (nobody else
  // can delete them), so holding this set covers the records changed.
  TSAB* held = nullptr;
  SlotHolder held_slot;
  if (t.network) {
    int32_t rc = NXHOLDRESULTS(target);
    if (rc < 0) return EngineFailed(cx, rc, SqlErr::kNxHoldResults);
    held = target;
    held_slot = std::move(fresh);  // kept until released
  }
  int16_t save_denied = (cx.flags & kFlagProblem) != 0 ? 1 : 0;
  bool ok = true;
  for (int attempt = 1;; ++attempt) {
    int32_t size = target->ItemCount;
    int32_t rc = NXMODIFYRECORDS(target, ChangeRowCallback, nullptr, &changer, save_denied);
    if (rc > 0) {
      // Records a unique key refused: the others are written.
      *written = size - rc;
      cx.RecordError(SqlErr::kNxModifyRecord, ErrorArg::Int(rc));
      ok = false;
    } else if (rc == 0) {
      *written = size;
    } else if (changer.failed()) {
      ok = false;  // a value failed; its own error is recorded
    } else if (rc == -42 && attempt < kModifyAttempts) {
      // Another user changed the table after the selection was brought up
      // to date; nothing was written. Bring it up to date again.
      target = selection;
      if (BringUpToDate(cx, r, selection, fresh, target)) continue;
      ok = false;
    } else {
      ok = EngineFailed(cx, rc, SqlErr::kNxModifyRecord);
    }
    break;
  }
  if (held != nullptr) {
    int32_t released = NXRELEASERESULTS(held);
    if (ok && released < 0) ok = EngineFailed(cx, released, SqlErr::kNxReleaseResults);
  }
  return ok;
}

}  // namespace

// UPDATE table entry, set list, set count, descriptor. The set list holds
// per item the field-name string and the value fragment.
bool Update(SqlContext& cx, Cursor& cursor, const uint8_t* ins) {
  SetResult(cx, cursor, Op::kUpdate, 0);
  const CompiledStatement& st = cursor.statement;
  int16_t entry = OperandOf(ins, 0), set_list = OperandOf(ins, 1), set_count = OperandOf(ins, 2),
          descriptor = OperandOf(ins, 3);
  std::optional<int16_t> name_at = st.ConstantAt(entry);
  if (!name_at || set_count < 0) {
    cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(entry));
    return false;
  }
  std::optional<std::string> name = StringOperand(cx, cursor, *name_at);
  if (!name) return false;
  RegisteredTable* t = ReachTable(cx, *name);
  if (t == nullptr) return false;

  std::vector<int> targets;
  std::vector<int16_t> fragments;
  for (int i = 0; i < set_count; ++i) {
    std::optional<int16_t> field_at = st.ConstantAt(set_list + 4 * i);
    std::optional<int16_t> fragment = st.ConstantAt(set_list + 4 * i + 2);
    if (!field_at || !fragment) {
      cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(set_list));
      return false;
    }
    std::optional<std::string> field = StringOperand(cx, cursor, *field_at);
    if (!field) return false;
    int element = TargetField(cx, *t, *field);
    if (element < 0) return false;
    targets.push_back(element);
    fragments.push_back(*fragment);
  }

  Query q(cx, cursor, descriptor);
  std::unique_ptr<QueryResults> r = q.SelectForChange(fragments);
  if (!r) return false;
  RowChanger changer(cx, cursor, *t, *r, targets);
  if (r->record_count > 2) {
    int32_t written = 0;
    bool ok = ChangeAll(cx, *t, *r, changer, &written);
    SetResult(cx, cursor, Op::kUpdate, written);
    return ok;
  }
  std::optional<std::vector<int32_t>> numbers = SelectedRecords(cx, *r);
  if (!numbers) return false;

  std::vector<uint8_t> image(static_cast<size_t>(std::max(t->record_length, 1)), 0);
  int32_t written = 0;
  for (int32_t number : *numbers) {
    if (!ChangeOne(cx, *t, changer, number, image)) {
      SetResult(cx, cursor, Op::kUpdate, written);
      return false;
    }
    ++written;
  }
  SetResult(cx, cursor, Op::kUpdate, written);
  return true;
}

}  // namespace nx::sql
