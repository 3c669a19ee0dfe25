// UPDATE (instruction 42) and the change of one record it makes.
//
// The records are selected by the where clause first. Each record is then
// held, read as it stands under the hold, changed, written and released;
// the release happens on every path. A change another user made between
// the selection and the hold is therefore the base of the new values and is
// never overwritten with values computed from an older image.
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
    return true;
  }

 private:
  SqlContext& cx_;
  Cursor& cursor_;
  const RegisteredTable& table_;
  const QueryResults& results_;
  std::vector<int> targets_;
  std::vector<uint8_t> row_;
  std::vector<Value> values_;
};

bool ApplyChange(RowChanger& changer, int32_t record_number, uint8_t* record) {
  return changer.Apply(record_number, record);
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
  std::optional<std::vector<int32_t>> numbers = SelectedRecords(cx, *r);
  if (!numbers) return false;

  RowChanger changer(cx, cursor, *t, *r, targets);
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
