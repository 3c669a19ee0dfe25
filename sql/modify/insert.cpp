// INSERT VALUES (instruction 41): one record from the values on the stack.
// INSERT from a query (instruction 52): one record per row of the query.
//
// The rows of an insert from a query reach the target as one engine
// operation (bulk_add.h): each record is made as ADDINSFUNC makes it,
// zero-filled, every item evaluated on the source row and stored last item
// first. A row whose values fail to evaluate or convert stops the statement
// with its error and adds nothing. Records the engine refuses, a domain
// failure or a unique key, are left out (the unique refusals also go to
// `PROBLEM`), and the statement then records error 2014 with their number as
// its argument: the record count is the number of records actually added.
// Counted and autoincrement fields get fresh values when the auto-increment
// flag is set or when no item is stored into one of them (the zeros the
// record was filled with are no values); otherwise the values the rows bring
// are kept, so a copy keeps its numbers.
#include <algorithm>

#include "nxcore.h"
#include "sql/modify/modify.h"
#include "sql/modify/modify_state.h"
#include "sql/query/field_codec.h"
#include "sql/query/query.h"
#include "sql/query/result_rows.h"
#include "sql/run/variable_io.h"

namespace nx::sql {

// The element a value may be written to: a field other than `recno`.
// -1 after recording 35 (no such field), 56 (the record number) or 58 (a
// group or substring).
int TargetField(SqlContext& cx, const RegisteredTable& t, const std::string& name) {
  int element = t.FindField(name);
  if (element < 0) {
    cx.RecordError(SqlErr::kFieldNotFound, ErrorArg::Text(name));
    return -1;
  }
  if (element == 0) {
    cx.RecordError(SqlErr::kRecnoModified, ErrorArg::Text(name));
    return -1;
  }
  if (t.fields[static_cast<size_t>(element)].kind != 0) {
    cx.RecordError(SqlErr::kBadFieldType, ErrorArg::Text(name));
    return -1;
  }
  return element;
}

namespace {

// The elements an insert writes: those of the field-name list (`list` >= 0,
// `listed` names), else every field in order. nullopt after recording the
// error of a name that is no writable field.
std::optional<std::vector<int>> TargetFields(SqlContext& cx, Cursor& cursor,
                                             const RegisteredTable& t, int16_t list,
                                             int16_t listed) {
  std::vector<int> targets;
  if (list < 0) {
    for (int i = 1; i <= t.field_count; ++i) targets.push_back(i);
    return targets;
  }
  std::optional<std::vector<std::string>> names = NameList(cx, cursor, list, listed);
  if (!names) return std::nullopt;
  for (const std::string& field : *names) {
    int element = TargetField(cx, t, field);
    if (element < 0) return std::nullopt;
    targets.push_back(element);
  }
  return targets;
}

}  // namespace

// Writes a value into its field of a record buffer: converted to the field's
// type and width (char padded with blanks, no terminator; array with zero
// bytes). False after recording 59, with the record buffer's field left as
// it was, when it does not convert or is a number the field cannot hold (a
// narrowed number would be another value).
bool StoreField(SqlContext& cx, const RegisteredTable& t, int element, const Value& v,
                uint8_t* record) {
  const TableField& f = t.fields[static_cast<size_t>(element)];
  int32_t width = StoredWidth(f.type, f.length);
  if (f.offset < 0 || f.offset + width > t.record_length || !FitsIntegerField(v, f.type) ||
      !StoreConverted(v, f.type, width, record + f.offset, false)) {
    cx.RecordError(SqlErr::kBadStoredValue, ErrorArg::Text(f.name));
    return false;
  }
  return true;
}

// INSERTVALUES table, field-name list (-1: none), field count, value count:
// the values are the top `value count` entries of the stack (the first one
// deepest); they stay there for the POPN that follows.
bool InsertValues(SqlContext& cx, Cursor& cursor, const uint8_t* ins, std::vector<Value>* stack) {
  SetResult(cx, cursor, Op::kInsertValues, 0);
  std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
  if (!name) return false;
  int16_t list = OperandOf(ins, 1);
  int16_t listed = OperandOf(ins, 2);
  int16_t value_count = OperandOf(ins, 3);
  if (value_count < 0 || static_cast<size_t>(value_count) > stack->size()) {
    cx.RecordError(SqlErr::kStackUnderflow);
    return false;
  }
  RegisteredTable* t = ReachTable(cx, *name);
  if (t == nullptr) return false;

  std::optional<std::vector<int>> targets = TargetFields(cx, cursor, *t, list, listed);
  if (!targets) return false;
  size_t stored = std::min(static_cast<size_t>(value_count), targets->size());
  size_t base = stack->size() - static_cast<size_t>(value_count);

  std::vector<uint8_t> record(static_cast<size_t>(std::max(t->record_length, 1)), 0);
  for (size_t i = 0; i < stored; ++i) {
    std::optional<Value> v = Dereference(cx, (*stack)[base + i]);
    if (!v) return false;
    if (!v->is_element()) {
      cx.RecordError(SqlErr::kBadOperandType, ErrorArg::Int(ToCode(v->type)));
      return false;
    }
    if (!StoreField(cx, *t, (*targets)[i], *v, record.data())) return false;
  }
  int32_t rc = NXRECORDADD(t->handle, record.data());
  if (rc < 0) return EngineFailed(cx, rc, SqlErr::kNxRecordAdd);
  cx.last_insert_record = rc;
  int32_t surrogate = 0;
  if (NXLASTSURROGATE(t->handle, &surrogate) >= 0) cx.last_surrogate = surrogate;
  SetResult(cx, cursor, Op::kInsertValues, 1);
  return true;
}

RowCopier::RowCopier(SqlContext& cx, Cursor& cursor, const QueryResults& r,
                     const RegisteredTable& t, std::vector<int> targets)
    : RowMaker(RowSpan(r)),
      cx_(cx),
      cursor_(cursor),
      results_(r),
      table_(t),
      targets_(std::move(targets)) {
  if (targets_.size() > r.items.size()) targets_.resize(r.items.size());
}

bool RowCopier::Copy(const uint8_t* row, size_t size, uint8_t* record) {
  std::fill(record, record + std::max(table_.record_length, 0), 0);
  values_.clear();
  for (size_t i = 0; i < targets_.size(); ++i) {
    std::optional<Value> v = EvaluateItem(cx_, cursor_, results_, static_cast<int>(i), row, size);
    if (!v) return false;
    if (!v->is_element()) {
      cx_.RecordError(SqlErr::kBadOperandType, ErrorArg::Int(ToCode(v->type)));
      return false;
    }
    values_.push_back(std::move(*v));
  }
  for (size_t i = values_.size(); i-- > 0;) {
    if (!StoreField(cx_, table_, targets_[i], values_[i], record)) return false;
  }
  return true;
}

bool RowCopier::WritesCounted() const {
  for (int element : targets_) {
    const TableField& f = table_.fields[static_cast<size_t>(element)];
    if (f.counted || f.key == 3) return true;
  }
  return false;
}

// INSERTQUERY table, field-name list (-1: none), field count, descriptor.
bool InsertFromQuery(SqlContext& cx, Cursor& cursor, const uint8_t* ins) {
  SetResult(cx, cursor, Op::kInsertValues, 0);
  std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
  if (!name) return false;
  int16_t list = OperandOf(ins, 1);
  int16_t listed = OperandOf(ins, 2);
  int16_t descriptor = OperandOf(ins, 3);
  RegisteredTable* t = ReachTable(cx, *name);
  if (t == nullptr) return false;

  std::optional<std::vector<int>> targets = TargetFields(cx, cursor, *t, list, listed);
  if (!targets) return false;

  Query q(cx, cursor, descriptor);
  std::unique_ptr<QueryResults> r = q.Run(-1, 0);
  if (!r) return false;
  // The query may have opened more tables: the target is found again.
  t = ReachTable(cx, *name);
  if (t == nullptr) return false;
  RowCopier copier(cx, cursor, *r, *t, std::move(*targets));

  BulkOptions o;
  o.fresh_values = (cx.flags & kFlagAutoInc) != 0 || !copier.WritesCounted();
  o.error = DenyOnError;
  o.save_denied = true;
  o.operation = SqlErr::kNxResultsToTable;
  std::optional<BulkOutcome> out =
      AddResultRows(cx, *r, {t->handle, t->record_length, TableIsAnsi(t->handle)}, copier, o);
  if (!out) return false;
  SetResult(cx, cursor, Op::kInsertValues, out->added);
  if (out->denied > 0) {
    cx.RecordError(SqlErr::kNxResultsToTable, ErrorArg::Int(out->denied));
    return false;
  }
  if (out->added > 0) cx.last_insert_record = out->highest;
  return true;
}

}  // namespace nx::sql
