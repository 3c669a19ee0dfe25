/*
 * Runs a nested select through a fresh Query on the outer statement's cursor and turns its outcome
 * into what the outer statement needs. For `in` that is a record set of an outer table; for
 * `exists` and for another cursor's results it is a bare result set; for scalar and count
 * subqueries it is a single value. Result sets move between owners as SlotHolder objects taken out
 * of the finished QueryResults, so the inner results can be destroyed without taking the set with
 * them. Every failing path records an error, directly or through EngineFailed, before returning
 * false or nullopt.
 */
#include "sql/query/subquery.h"

#include "sql/code/opcodes.h"
#include "sql/query/result_rows.h"
#include "sql/query/where.h"
#include "sql/value/convert.h"

namespace nx::sql {
namespace {

// The subquery runs against the outer statement's cursor; callers return at once on nullptr
// without recording anything more.
std::unique_ptr<QueryResults> RunSubquery(SqlContext& cx, Cursor& cursor, int16_t descriptor) {
  Query q(cx, cursor, descriptor);
  return q.Run(-1, 0);
}

// Takes the result set out of finished results: the holder owns it.
SlotHolder TakeSet(QueryResults& r) {
  SlotHolder h(r.slots, r.slot);
  // Clearing the slot leaves the results naming no set, so the holder alone is responsible for it
  // from here.
  r.slot = -1;
  return h;
}

// The one plain column item 0 shows, or nullptr.
const QueryColumn* ItemColumn(const QueryResults& r) {
  if (r.items.size() != 1) return nullptr;
  const Fragment& f = r.items[0];
  // Item 0 must be exactly a four-byte column fragment; bytes 1 and 2 are the column number, low
  // byte first, so {kColumn, 3, 1, ...} names column 259.
  if (f.size() != 4 || f[0] != OpByte(Op::kColumn)) return nullptr;
  size_t c = static_cast<size_t>(f[1] | (f[2] << 8));
  // A number beyond the columns, or a column of any kind other than a plain field, gives nullptr.
  if (c >= r.columns.size() || r.columns[c].kind != ColumnKind::kField) return nullptr;
  return &r.columns[c];
}

}  // namespace

bool InSubquery(Query& outer, int table, int16_t field, int16_t descriptor, SlotHolder* out) {
  SqlContext& cx = outer.cx();
  std::unique_ptr<QueryResults> r = RunSubquery(cx, outer.cursor(), descriptor);
  if (!r) return false;
  const QueryColumn* col = ItemColumn(*r);
  // An `in` subquery must select one plain field from exactly one table.
  if (col == nullptr || r->tables.size() != 1) {
    cx.RecordError(SqlErr::kFieldExpected);
    return false;
  }
  int16_t outer_handle = outer.results().tables[static_cast<size_t>(table)].handle;
  int16_t inner_handle = r->tables[0].handle;
  // Record-number path: field 0 is recno, so the subquery's set already holds the wanted records,
  // provided both sides use recno and name the same table.
  if (col->field == 0 || field == 0) {
    if (col->field != field) {
      cx.RecordError(SqlErr::kRecnoPair);
      return false;
    }
    if (NXCOMPARETABHANDLES(outer_handle, inner_handle) != 0) {
      cx.RecordError(SqlErr::kRecnoTables);
      return false;
    }
    SlotHolder set = TakeSet(*r);
    SlotHolder plain;
    // A set of results type 4 is first copied into a plain set with NXSORTEDRECORDS, and the copy
    // takes the original's place in `set`.
    if (NXRESULTSTYPE(set.sab()) == 4) {
      plain = outer.TakeSlot();
      if (!plain.valid()) return false;
      if (NXSORTEDRECORDS(plain.sab(), set.sab()) == nullptr) {
        return outer.EngineFailed(plain.sab()->Code, SqlErr::kNxRecordsByKey);
      }
      set = std::move(plain);
    }
    // The set is re-pointed at the outer query's handle so that it reads as records of the outer
    // table.
    int32_t rc = NXREPLACERESULTSTABLE(set.sab(), outer_handle, 0);
    if (rc < 0) return outer.EngineFailed(rc, SqlErr::kNxReplaceResultsTable);
    *out = std::move(set);
    return true;
  }
  // Key path: the inner set yields a value list of its selected field, which is then matched
  // against the outer field's key.
  SlotHolder values = outer.TakeSlot();
  if (!values.valid()) return false;
  SlotHolder source = TakeSet(*r);
  if (NXVALUESOFKEY(values.sab(), col->field, source.sab()) == nullptr) {
    return outer.EngineFailed(values.sab()->Code, SqlErr::kNxValuesOfKey);
  }
  // The value list is re-targeted to the outer field's key: as of the outer
  // table's photo when it has one (and then pointed at the query's own
  // handle), else as of the table's current state.
  TSAB* photo = nullptr;
  if (!outer.StampSource(table, &photo)) return false;
  if (photo != nullptr) {
    if (NXTRANSFERTOPHOTO(values.sab(), photo, field) == nullptr) {
      return outer.EngineFailed(values.sab()->Code, SqlErr::kNxTransferToTable);
    }
    int32_t rc = NXREPLACERESULTSTABLE(values.sab(), outer_handle, 0);
    if (rc < 0) return outer.EngineFailed(rc, SqlErr::kNxTransferToTable);
  } else if (NXTRANSFERTOTABLE(values.sab(), outer_handle, field) == nullptr) {
    return outer.EngineFailed(values.sab()->Code, SqlErr::kNxTransferToTable);
  }
  // The result is the records of the outer table whose key `field` holds one of the listed values.
  SlotHolder records = outer.TakeSlot();
  if (!records.valid()) return false;
  if (NXRECORDSBYKEY(records.sab(), values.sab()) == nullptr) {
    return outer.EngineFailed(records.sab()->Code, SqlErr::kNxRecordsByKey);
  }
  *out = std::move(records);
  return true;
}

bool ExistsSubquery(Query& outer, int16_t descriptor, SlotHolder* out) {
  // No column or table check is made here: whatever set the subquery produced is the outcome.
  std::unique_ptr<QueryResults> r = RunSubquery(outer.cx(), outer.cursor(), descriptor);
  if (!r) return false;
  *out = TakeSet(*r);
  return true;
}

std::optional<Value> ScalarSubquery(SqlContext& cx, Cursor& cursor, int16_t descriptor) {
  std::unique_ptr<QueryResults> r = RunSubquery(cx, cursor, descriptor);
  if (!r) return std::nullopt;
  // A subquery without select items has no value to give.
  if (r->items.empty()) {
    cx.RecordError(SqlErr::kQueryExpected);
    return std::nullopt;
  }
  // An empty result gives int 0 without opening any rows.
  if (r->record_count == 0) return Value::Int(0);
  if (!OpenRows(cx, *r)) return std::nullopt;
  int got = ReadRow(cx, *r);
  std::optional<Value> v;
  // A `got` of 1 evaluates item 0 on the row just read, and 0 gives int 0. Any other result leaves
  // nullopt. CloseRows runs in every case once OpenRows has succeeded.
  if (got == 1) v = EvaluateItem(cx, cursor, *r, 0, r->row.data(), r->row.size());
  else if (got == 0) v = Value::Int(0);
  CloseRows(*r);
  return v;
}

std::optional<Value> CountSubquery(SqlContext& cx, Cursor& cursor, int16_t descriptor) {
  std::unique_ptr<QueryResults> r = RunSubquery(cx, cursor, descriptor);
  if (!r) return std::nullopt;
  // The count is the set's ItemCount; a slot that holds no set counts as 0.
  TSAB* sab = r->slots->Get(r->slot);
  return Value::Long(sab != nullptr ? sab->ItemCount : 0);
}

bool CursnoSet(Query& outer, int table, const Value& n, SlotHolder* out) {
  SqlContext& cx = outer.cx();
  // Each of these fails with kBadSearchOperand: a value that is not an integer, an unknown cursor,
  // results that are not query results, or results without a set. The error reports -1 when there
  // is no number.
  std::optional<int32_t> number = ToInt(n);
  Cursor* other = number ? cx.FindCursor(*number) : nullptr;
  auto* r = other != nullptr ? dynamic_cast<QueryResults*>(other->results.get()) : nullptr;
  TSAB* source = r != nullptr ? r->slots->Get(r->slot) : nullptr;
  if (source == nullptr) {
    cx.RecordError(SqlErr::kBadSearchOperand, ErrorArg::Int(number ? *number : -1));
    return false;
  }
  SlotHolder plain;
  // A type 4 set is copied into a plain one held by `plain`. That holder stays in scope to the
  // end, so `source` remains valid.
  if (NXRESULTSTYPE(source) == 4) {
    plain = outer.TakeSlot();
    if (!plain.valid()) return false;
    if (NXSORTEDRECORDS(plain.sab(), source) == nullptr) {
      return outer.EngineFailed(plain.sab()->Code, SqlErr::kNxSyncResults);
    }
    source = plain.sab();
  }
  SlotHolder reference;
  if (!AllRecords(outer, table, &reference)) return false;
  // The reference was made through the query's handle; the source through
  // the other cursor's: both name the same table.
  int16_t handle = outer.results().tables[static_cast<size_t>(table)].handle;
  // When no copy was made, this re-points the other cursor's own set at the outer handle.
  int32_t rc = NXREPLACERESULTSTABLE(source, handle, 0);
  if (rc < 0) return outer.EngineFailed(rc, SqlErr::kNxReplaceResultsTable);
  SlotHolder synced = outer.TakeSlot();
  if (!synced.valid()) return false;
  // The new slot receives the source set combined with the reference of all outer records.
  if (NXSYNCRESULTS(synced.sab(), reference.sab(), source) == nullptr) {
    return outer.EngineFailed(synced.sab()->Code, SqlErr::kNxSyncResults);
  }
  *out = std::move(synced);
  return true;
}

}  // namespace nx::sql
