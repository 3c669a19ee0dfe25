/*
 * Runs a union by copying rows into a temporary table. StartUnion must follow a finished select on
 * the cursor. It derives one temporary field per select item, copies the first select's rows, and
 * replaces the cursor's results with new results over the temporary table. AddUnionPart appends
 * the rows of each later part, and EndUnion turns the whole table into the cursor's result set.
 * The steps share the union in progress through the cursor's results, marked by union_open. Any
 * failure resets those results, so later steps fail with kNoSelectResults.
 */
#include "sql/query/union.h"

#include <memory>
#include <string>
#include <vector>

#include "sql/code/opcodes.h"
#include "sql/query/query.h"
#include "sql/query/query_context.h"
#include "sql/query/result_rows.h"
#include "sql/query/result_slots.h"

namespace nx::sql {
namespace {

// The column an item shows when it is a plain field column, else -1.
int PlainColumn(const Fragment& f) {
  // The fragment must be exactly four bytes, a column opcode with a zero last byte; bytes 1 and 2
  // give the column, low byte first.
  if (f.size() == 4 && f[0] == OpByte(Op::kColumn) && f[3] == 0) return f[1] | (f[2] << 8);
  return -1;
}

// One field per select item: its type and width, a plain field's name.
bool FieldsOf(SqlContext& cx, Cursor& cursor, const QueryResults& r,
              std::vector<TempField>* out) {
  for (size_t i = 0; i < r.items.size(); ++i) {
    std::optional<std::pair<ValueType, int32_t>> t =
        ItemType(cx, cursor, r, static_cast<int>(i), nullptr, 0);
    if (!t || !IsElementType(t->first)) {
      // kBadOperandType, carrying the item's index, is recorded only when ItemType left no error
      // of its own.
      if (cx.last_error() == 0) cx.RecordError(SqlErr::kBadOperandType, ErrorArg::Int(static_cast<int32_t>(i)));
      return false;
    }
    TempField f;
    f.type = t->first;
    f.width = t->second;
    int c = PlainColumn(r.items[i]);
    // Column 0 is never used as a name source; items left without a name become F<n> when the
    // table is created.
    if (c > 0 && static_cast<size_t>(c) < r.columns.size() &&
        r.columns[static_cast<size_t>(c)].kind == ColumnKind::kField) {
      f.name = r.columns[static_cast<size_t>(c)].field_name;
    }
    out->push_back(std::move(f));
  }
  return true;
}

// The union in progress of the cursor, or nullptr after recording 14 (when
// no earlier step of the statement left its own error).
QueryResults* UnionOf(SqlContext& cx, Cursor& cursor) {
  auto* r = dynamic_cast<QueryResults*>(cursor.results.get());
  // Results that are not a union in progress, or that have lost their temporary table, mean an
  // earlier step failed or none began.
  if (r == nullptr || !r->union_open || r->temp == nullptr) {
    if (cx.last_error() == 0) cx.RecordError(SqlErr::kNoSelectResults);
    return nullptr;
  }
  return r;
}

}  // namespace

namespace {

// The record of a row: the select items evaluated on it, stored into the
// temporary table's fields.
class UnionRowMaker : public RowMaker {
 public:
  UnionRowMaker(SqlContext& cx, Cursor& cursor, const QueryResults& r, const TempTable& table)
      : RowMaker(RowSpan(r)), cx_(cx), cursor_(cursor), r_(r), table_(table),
        values_(r.items.size()) {}

  // values_ is reused across rows, and the first item that fails to evaluate stops the row with
  // false.
  bool Make(const uint8_t* row, size_t size, uint8_t* record) override {
    for (size_t i = 0; i < r_.items.size(); ++i) {
      std::optional<Value> v = EvaluateItem(cx_, cursor_, r_, static_cast<int>(i), row, size);
      if (!v) return false;
      values_[i] = std::move(*v);
    }
    return table_.StoreValues(cx_, values_, record);
  }

 private:
  SqlContext& cx_;
  Cursor& cursor_;
  const QueryResults& r_;
  const TempTable& table_;
  std::vector<Value> values_;
};

}  // namespace

bool CopyRowsInto(SqlContext& cx, Cursor& cursor, QueryResults& r, TempTable& table) {
  UnionRowMaker maker(cx, cursor, r, table);
  BulkOptions o;
  o.exact = true;  // the union reads the bytes its parts read
  std::optional<BulkOutcome> out = AddResultRows(cx, r, table.target(), maker, o);
  if (!out) return false;
  // If the engine refused any record, the copy fails and the error reports how many.
  if (out->denied > 0) {
    cx.RecordError(SqlErr::kNxResultsToTable, ErrorArg::Int(out->denied));
    return false;
  }
  return true;
}

bool StartUnion(SqlContext& cx, Cursor& cursor) {
  auto* first = dynamic_cast<QueryResults*>(cursor.results.get());
  // The cursor's last step must have been a plain query, not a union already open; otherwise the
  // cursor loses its results.
  if (first == nullptr || cursor.last_kind != OpByte(Op::kQuery) || first->union_open) {
    if (cx.last_error() == 0) cx.RecordError(SqlErr::kNoSelectResults);
    cursor.results.reset();
    return false;
  }
  std::vector<TempField> fields;
  std::unique_ptr<TempTable> table;
  // The three steps run in order and stop at the first failure. Each one records its own error,
  // and the cursor's results are then dropped.
  if (!FieldsOf(cx, cursor, *first, &fields) ||
      (table = TempTable::Create(cx, fields)) == nullptr ||
      !CopyRowsInto(cx, cursor, *first, *table)) {
    cursor.results.reset();
    return false;
  }
  // In the new results, column 0 is count(*) and columns 1..n are the temporary fields, each
  // selected by an item that is a plain column fragment.
  auto u = std::make_unique<QueryResults>();
  u->slots = &QueryOf(cx).slots;
  QueryTable t;
  t.name = table->base_name();
  t.handle = table->handle();
  t.temporary = true;
  t.field_count = static_cast<int32_t>(table->elements().size());
  u->tables.push_back(std::move(t));
  QueryColumn count_star;
  count_star.kind = ColumnKind::kCountStar;
  u->columns.push_back(std::move(count_star));
  for (size_t i = 0; i < table->elements().size(); ++i) {
    const TNxElement& e = table->elements()[i];
    QueryColumn c;
    c.kind = ColumnKind::kField;
    c.table = 0;
    c.field_name = e.Name;
    c.use = ColumnUse::kSelect;
    c.field = static_cast<int16_t>(i + 1);
    c.type = static_cast<ValueType>(e.Type);
    c.length = e.Width;
    c.offset = e.Offset + 4;  // a row starts with the record number
    u->columns.push_back(std::move(c));
    int column = static_cast<int>(i + 1);
    u->items.push_back({OpByte(Op::kColumn), static_cast<uint8_t>(column & 0xFF),
                        static_cast<uint8_t>(column >> 8), OpByte(Op::kEnd)});
  }
  // The table is moved last, after its handle, name and elements were read. From here the results
  // own it and drop it along with themselves.
  u->temp = std::move(table);
  u->union_open = true;
  cursor.results = std::move(u);
  return true;
}

bool AddUnionPart(SqlContext& cx, Cursor& cursor, int16_t descriptor) {
  QueryResults* u = UnionOf(cx, cursor);
  if (u == nullptr) return false;
  Query q(cx, cursor, descriptor);
  // The part's own results are discarded when this returns; only the rows copied into the
  // temporary table remain.
  std::unique_ptr<QueryResults> part = q.Run(-1, 0);
  if (part == nullptr || !CopyRowsInto(cx, cursor, *part, *u->temp)) {
    // Resetting drops the whole union together with its temporary table.
    cursor.results.reset();
    return false;
  }
  return true;
}

bool EndUnion(SqlContext& cx, Cursor& cursor) {
  QueryResults* u = UnionOf(cx, cursor);
  if (u == nullptr) return false;
  SlotHolder slot(u->slots, u->slots->Take(cx));
  if (!slot.valid()) {
    cursor.results.reset();
    return false;
  }
  int32_t zero = 0;
  // A GREAT_EQUAL search from zero on the temporary table's handle collects its records into the
  // new slot.
  if (NXSEARCH(nullptr, slot.sab(), u->temp->handle(), 0, GREAT_EQUAL, &zero, nullptr) ==
      nullptr) {
    cx.RecordEngineError(slot.sab()->Code, SqlErr::kNxSearch);
    cursor.results.reset();
    return false;
  }
  // A set that stays in memory when no file can be made reads the same.
  (void)NXRESULTSTOHARD(slot.sab());
  u->record_count = slot.sab()->ItemCount;
  // The record count is stored as the count(*) column's value and also in the results, the cursor
  // and the context.
  u->columns[0].value = Value::Long(u->record_count);
  // Release hands the slot to the results, which now own the set. Setting union_open to false
  // makes any later UNIONPART or ENDUNION step fail in UnionOf.
  u->slot = slot.Release();
  u->union_open = false;
  cursor.last_kind = OpByte(Op::kQuery);
  cursor.record_count = u->record_count;
  cx.last_record_count = u->record_count;
  return true;
}

}  // namespace nx::sql
