// Running a select after its preparation: the where clause, the placing of
// columns in joined rows, grouping, aggregates, the row count and sorting.
#include <algorithm>

#include "sql/code/opcodes.h"
#include "sql/query/bulk_add.h"
#include "sql/query/field_codec.h"
#include "sql/query/having.h"
#include "sql/query/query.h"
#include "sql/query/where.h"

namespace nx::sql {
namespace {

// These kinds fold to one value per result or per group; count(*) is not among them and is handled
// through column 0 or as a count over a group key.
bool IsAggregate(ColumnKind k) {
  return k == ColumnKind::kMax || k == ColumnKind::kMin || k == ColumnKind::kAvg ||
         k == ColumnKind::kSum || k == ColumnKind::kCount;
}

// The columns a fragment reads (COLUMN n instructions).
void ColumnsOf(const Fragment& f, std::vector<int>* out) {
  // Steps through the fragment using each opcode's length from FindOp. It stops at END, at an
  // unknown opcode or at an instruction that would run past the end, so a malformed fragment
  // yields only the columns before that point.
  for (size_t pc = 0; pc < f.size();) {
    const OpInfo* info = FindOp(f[pc]);
    if (info == nullptr || info->op == Op::kEnd || pc + info->length > f.size()) return;
    // The column number is the operand's two bytes, low byte first.
    if (info->op == Op::kColumn) out->push_back(f[pc + 1] | (f[pc + 2] << 8));
    pc += info->length;
  }
}

// Result types 3 and 6 carry joined rows; DescribeQuery applies the same test.
bool IsJoin(int32_t type) { return type == 3 || type == 6; }

}  // namespace

// True when a select item reads a field column through COLUMN n. Items made only of aggregates,
// count(*) and constants give false, and CountRows then reports a single row. Out-of-range column
// numbers are skipped.
bool Query::ItemsReadFields() const {
  std::vector<int> used;
  for (const Fragment& f : results_->items) ColumnsOf(f, &used);
  for (int c : used) {
    if (c >= 0 && static_cast<size_t>(c) < results_->columns.size() &&
        results_->columns[static_cast<size_t>(c)].kind == ColumnKind::kField) {
      return true;
    }
  }
  return false;
}

// For joined results, sets each table column's offset to where the engine places that field in the
// joined row. The table's join position is found by matching its private handle in the join order.
bool Query::PlaceJoinColumns() {
  int16_t handles[64] = {};
  int32_t n = NXTELLJOINORDER(result_.sab(), handles);
  // A negative count is an engine error code.
  if (n < 0) return EngineFailed(n, SqlErr::kNxJoinElement);
  for (QueryColumn& c : results_->columns) {
    if (c.table < 0) continue;
    int16_t handle = results_->tables[static_cast<size_t>(c.table)].handle;
    int position = -1;
    // The last match wins; a table absent from the join order leaves -1 and fails as unlinked.
    for (int32_t p = 0; p < n && p < 64; ++p) {
      if (handles[p] == handle) position = p;
    }
    if (position < 0) {
      cx_.RecordError(SqlErr::kUnlinkedTables);
      return false;
    }
    TNxElement e{};
    // The field number goes to the engine unchanged, including 0 for the record number.
    int32_t rc = NXJOINELEMENT(result_.sab(), static_cast<int16_t>(position),
                               static_cast<uint16_t>(c.field), &e, 0);
    if (rc < 0) return EngineFailed(rc, SqlErr::kNxJoinElement);
    c.offset = e.Offset;
  }
  return true;
}

// Replaces a joined result with the records of the one table that all the columns read. If the
// columns read two or more tables, or if a record is joined more than once, FinishJoinIntoTable
// copies the joined rows instead.
bool Query::FinishJoin() {
  // -2 means no table column has been seen yet and -1 means columns of different tables; e.g.
  // tables 1, 1 leave 1, while tables 0, 2 leave -1.
  int table = -2;
  for (const QueryColumn& c : results_->columns) {
    if (c.table < 0) continue;
    if (table == -2) table = c.table;
    else if (table != c.table) table = -1;
  }
  // With only count(*), which has no table, the first table stands in.
  if (table == -2) table = 0;
  if (table < 0) return FinishJoinIntoTable();
  int16_t handles[64] = {};
  int32_t n = NXTELLJOINORDER(result_.sab(), handles);
  int16_t handle = results_->tables[static_cast<size_t>(table)].handle;
  int position = -1;
  for (int32_t p = 0; p < n && p < 64; ++p) {
    if (handles[p] == handle) position = p;
  }
  if (position < 0) {
    cx_.RecordError(SqlErr::kUnlinkedTables);
    return false;
  }
  TSAB* stamp = nullptr;
  if (!StampSource(table, &stamp)) return false;
  SlotHolder slot = TakeSlot();
  if (!slot.valid()) return false;
  // A null return means failure; the error code is then read from the target slot's TSAB.
  if (NXJOINEDRECORDS(stamp, slot.sab(), result_.sab(), static_cast<int16_t>(position)) ==
      nullptr) {
    return EngineFailed(slot.sab()->Code, SqlErr::kNxJoinedRecords);
  }
  // The table's records stand for the joined rows only when each row has a
  // record of its own: a record joined twice would otherwise be counted,
  // summed and averaged once.
  if (slot.sab()->ItemCount != result_.sab()->ItemCount) return FinishJoinIntoTable();
  result_ = std::move(slot);
  for (QueryColumn& c : results_->columns) {
    if (c.table < 0) continue;
    const TableField& f = registered(c.table).fields[static_cast<size_t>(c.field)];
    // In a plain record row the record number sits at offset 0 and each field 4 bytes past its
    // record offset; e.g. a field at record offset 10 is read at 14.
    c.offset = c.field == 0 ? 0 : f.offset + 4;
  }
  return true;
}

// The joined rows are copied into a temporary table with one field per
// (table, field) the columns read, in one bulk add of the engine (the
// processor lays the records out: the engine's own copy would convert the
// joined text); its records become the result set and the columns are
// re-pointed to its fields. The table is registered for the rest
// of the query only, and is dropped with the results.
bool Query::FinishJoinIntoTable() {
  // Makes one temporary field for each distinct (table, field) pair, in first-seen order. field_of
  // maps each column to its 1-based temporary field, or to 0 when the column has no table; e.g.
  // columns reading (0,3), (1,2), (0,3) map to 1, 2, 1.
  std::vector<QueryColumn>& cols = results_->columns;
  std::vector<std::pair<int, int16_t>> sources;  // (table, field) of each new field
  std::vector<int> field_of(cols.size(), 0);
  std::vector<TempField> fields;
  for (size_t i = 0; i < cols.size(); ++i) {
    const QueryColumn& c = cols[i];
    if (c.table < 0) continue;
    std::pair<int, int16_t> source(c.table, c.field);
    auto at = std::find(sources.begin(), sources.end(), source);
    if (at == sources.end()) {
      const TableField& f = registered(c.table).fields[static_cast<size_t>(c.field)];
      sources.push_back(source);
      // The temporary field takes the source field's name and type, and the width from
      // StoredWidth.
      fields.push_back({f.name, f.type, StoredWidth(f.type, f.length)});
      at = sources.end() - 1;
    }
    field_of[i] = static_cast<int>(at - sources.begin()) + 1;
  }
  // With no table column at all, the table is still made with one 4-byte long field named F1, and
  // no column points at it.
  if (fields.empty()) fields.push_back({"F1", ValueType::kLong, 4});
  std::unique_ptr<TempTable> table = TempTable::Create(cx_, fields);
  if (table == nullptr) return false;
  // The value of each new field is read from the joined row as its first
  // column reads it (the type and width of the field it comes from).
  std::vector<QueryColumn> readers(sources.size());
  // All columns of one pair share the same table field and the same joined-row offset from
  // PlaceJoinColumns, so whichever column sets the reader last gives the same type, width and
  // offset.
  for (size_t i = 0; i < cols.size(); ++i) {
    if (field_of[i] == 0) continue;
    QueryColumn& r = readers[static_cast<size_t>(field_of[i] - 1)];
    const TableField& f = registered(cols[i].table).fields[static_cast<size_t>(cols[i].field)];
    r.type = f.type;
    r.length = StoredWidth(f.type, f.length);
    // Offset within the joined row, set earlier by PlaceJoinColumns.
    r.offset = cols[i].offset;
  }
  TSAB* join = result_.sab();
  // Once the join set is open, every exit below closes it, including the failures of the bulk add.
  int32_t rc = NXOPENRESULTS(join, 0, nullptr, 0);
  if (rc < 0) return EngineFailed(rc, SqlErr::kNxOpenResults);
  uint32_t length = 0;
  rc = NXRESULTSITEMLEN(join, &length);
  // A zero row length would make the chunk size divide by zero, so it is reported as an engine
  // failure with -5 as the code.
  if (rc < 0 || length == 0) {
    NXCLOSERESULTS(join);
    return EngineFailed(rc < 0 ? rc : -5, SqlErr::kNxResultsItemLen);
  }
  // The joined rows are read in chunks and their records added to the table
  // in batches, as one operation of the engine.
  constexpr uint32_t kChunk = 65536;
  // E.g. 100-byte rows give 655 rows per chunk and a 65500-byte buffer; a row wider than 65536
  // bytes still gets a chunk of one row.
  uint32_t rows_per_chunk = std::max<uint32_t>(1, kChunk / length);
  std::vector<uint8_t> chunk(static_cast<size_t>(rows_per_chunk) * length);
  std::vector<Value> values(readers.size());
  uint32_t have = 0, at = 0;
  NextRecord next = [&](uint8_t* record) -> int {
    // Refills the buffer once the next row would pass the bytes last read, and restarts at offset
    // 0.
    if (at + length > have) {
      int32_t got = NXREADRESULTS(join, chunk.data(), static_cast<uint32_t>(chunk.size()));
      if (got < 0) {
        EngineFailed(got, SqlErr::kNxReadResults);
        return -1;
      }
      // A read shorter than one row ends the records; 0 tells the bulk add there are no more.
      if (static_cast<uint32_t>(got) < length) return 0;
      have = static_cast<uint32_t>(got);
      at = 0;
    }
    for (size_t f = 0; f < readers.size(); ++f) {
      std::optional<Value> v = ReadColumn(readers[f], chunk.data() + at, length);
      // A value that cannot be read from the row is stored as long 0.
      values[f] = v ? std::move(*v) : Value::Long(0);
    }
    at += length;
    // 1 means a record was laid out; -1 stops the bulk add.
    return table->StoreValues(cx_, values, record) ? 1 : -1;
  };
  std::optional<BulkOutcome> out =
      AddMadeRecords(cx_, table->target(), join->ItemCount, next, BulkOptions{});
  NXCLOSERESULTS(join);
  if (!out) return false;
  // If the engine refuses any record, the whole join counts as failed, even though the other
  // records were added.
  if (out->denied > 0) {
    cx_.RecordError(SqlErr::kNxResultsToTable, ErrorArg::Int(out->denied));
    return false;
  }
  SlotHolder all = TakeSlot();
  if (!all.valid()) return false;
  int32_t zero = 0;
  // Searching for record numbers greater than or equal to 0 on the temporary table's handle
  // selects all its records as the new result set.
  if (NXSEARCH(nullptr, all.sab(), table->handle(), 0, GREAT_EQUAL, &zero, nullptr) == nullptr) {
    return EngineFailed(all.sab()->Code, SqlErr::kNxSearch);
  }
  // Register the table for the rest of the query and re-point the columns.
  auto reg = std::make_unique<RegisteredTable>();
  // The registration mirrors a table opened from the from list: field 0 is the record number,
  // followed by one field per engine element with its type, width and record offset.
  reg->base_name = table->base_name();
  reg->written = table->base_name();
  reg->canonical = table->path();
  reg->handle = table->handle();
  reg->field_count = static_cast<int32_t>(table->elements().size());
  int32_t record_length = 0;
  NXTABLERECORDLEN(table->handle(), &record_length);
  reg->record_length = record_length;
  reg->fields.push_back({"recno", ValueType::kLong, 4, 0});
  for (const TNxElement& e : table->elements()) {
    TableField f;
    f.name = e.Name;
    f.type = static_cast<ValueType>(e.Type);
    f.length = e.Width;
    f.offset = e.Offset;
    f.nullable = true;
    reg->fields.push_back(std::move(f));
  }
  // The temporary table goes after the from-list tables, so its position is the old count; e.g. a
  // two-table join puts it at 2.
  int position = static_cast<int>(results_->tables.size());
  QueryTable qt;
  qt.name = table->base_name();
  qt.handle = table->handle();
  qt.temporary = true;
  qt.field_count = reg->field_count;
  results_->tables.push_back(std::move(qt));
  // registered_ keeps only a raw pointer, and temp_registered_ keeps the object alive for the rest
  // of the query. The table itself moves into the results, so it is dropped with them.
  registered_.push_back(reg.get());
  temp_registered_ = std::move(reg);
  results_->temp = std::move(table);
  for (size_t i = 0; i < cols.size(); ++i) {
    if (field_of[i] == 0) continue;
    QueryColumn& c = cols[i];
    const TableField& f = temp_registered_->fields[static_cast<size_t>(field_of[i])];
    c.table = position;
    c.field = static_cast<int16_t>(field_of[i]);
    // Same layout as a plain record row: 4 bytes of record number, then the record.
    c.offset = f.offset + 4;
  }
  result_ = std::move(all);
  return true;
}

// For ungrouped queries, gives each aggregate column one fixed value that the engine computes over
// the whole result set. count(col) is simply the set's item count.
bool Query::ComputeAggregates() {
  TSAB* set = result_.sab();
  for (QueryColumn& c : results_->columns) {
    if (!IsAggregate(c.kind)) continue;
    if (c.kind == ColumnKind::kCount) {
      c.value = Value::Long(set->ItemCount);
      continue;
    }
    const TableField& f = registered(c.table).fields[static_cast<size_t>(c.field)];
    // Engine output lands in a 512-byte buffer and is decoded with the column's type and width.
    uint8_t out[512] = {};
    int32_t rc;
    SqlErr op;
    switch (c.kind) {
      case ColumnKind::kMax:
        rc = NXKEYMAXIMUM(set, c.field, out);
        op = SqlErr::kNxMaximumOfKey;
        break;
      case ColumnKind::kMin:
        rc = NXKEYMINIMUM(set, c.field, out);
        op = SqlErr::kNxMinimumOfKey;
        break;
      case ColumnKind::kAvg:
        rc = NXAVERAGEOFKEYVALUES(set, c.field, out);
        op = SqlErr::kNxAverageOfKey;
        break;
      default:
        rc = NXSUMOFKEYVALUES(set, c.field, out);
        op = SqlErr::kNxSumOfKey;
        break;
    }
    if (rc < 0) return EngineFailed(rc, op);
    if (c.kind == ColumnKind::kMax || c.kind == ColumnKind::kMin) {
      // Max and min return a field value, so a field wider than the buffer is refused.
      if (f.length > static_cast<int32_t>(sizeof out)) {
        cx_.RecordError(SqlErr::kBadFieldType, ErrorArg::Text(c.field_name));
        return false;
      }
      c.value = DecodeField(c.type, c.length, out);
    } else {
      c.value = DecodeField(c.type, c.length, out);
    }
  }
  return true;
}

// Groups the result set by the group columns, with the having clause, if any, evaluated by the
// engine through a callback. Each resulting row holds the group keys followed by the aggregate
// columns.
bool Query::Group() {
  // A raw join (type 3) is first reduced to one table's records or to a temporary table.
  if (NXRESULTSTYPE(result_.sab()) == 3 && !FinishJoin()) return false;
  std::vector<QueryColumn>& cols = results_->columns;
  // Group keys, with an order list that names the leading group columns
  // folded into them.
  std::vector<int16_t> keys;
  // The order list folds into the group keys only when it is a prefix of the group columns; e.g.
  // group by a, b with order by a desc folds, but order by b does not.
  bool fold = !order_.empty() && order_.size() <= group_columns_.size();
  for (size_t i = 0; fold && i < order_.size(); ++i) {
    fold = order_[i].column == group_columns_[i];
  }
  int32_t offset = 0;
  for (size_t i = 0; i < group_columns_.size(); ++i) {
    QueryColumn& c = cols[static_cast<size_t>(group_columns_[i])];
    int16_t key = c.field;
    // A negated key number asks for descending order on that key.
    if (fold && i < order_.size() && order_[i].desc) key = static_cast<int16_t>(-key);
    keys.push_back(key);
    // Keys are laid out back to back from offset 0; e.g. key widths 4 and 8 put them at 0 and 4.
    c.offset = offset;
    offset += c.length;
  }
  // A folded order is already met, and with an empty order list Sort does nothing.
  if (fold) order_.clear();
  // The aggregate list: aggregates, count(*), and plain fields used by the
  // items or the having clause without being grouped (their maximum).
  std::vector<GROUP> groups;
  std::vector<int> grouped_cols;
  for (size_t i = 0; i < cols.size(); ++i) {
    QueryColumn& c = cols[i];
    bool is_key = std::find(group_columns_.begin(), group_columns_.end(), static_cast<int>(i)) !=
                  group_columns_.end();
    if (is_key) continue;
    int16_t kind;
    int16_t element = c.field;
    switch (c.kind) {
      case ColumnKind::kAvg: kind = 0; break;
      case ColumnKind::kCount: kind = 1; break;
      case ColumnKind::kCountStar:
        kind = 1;
        // count(*) counts over the first group key's field, or over field 1 when there are no
        // keys.
        element = static_cast<int16_t>(keys.empty() ? 1 : std::abs(keys[0]));
        break;
      case ColumnKind::kMin: kind = 3; break;
      case ColumnKind::kSum: kind = 4; break;
      // Any other non-key column is a plain field, and it is kept as its maximum per group.
      default: kind = 2; break;
    }
    GROUP g{};
    g.Element = element;
    g.Kind = kind;
    groups.push_back(g);
    grouped_cols.push_back(static_cast<int>(i));
    c.offset = offset;
    // Values now vary by group, so any fixed value is cleared; this offset holds only if the
    // engine reports none.
    c.value.reset();
    offset += c.length;
  }
  HavingContext having{&cx_, &cursor_, &having_, &cols};
  SlotHolder slot = TakeSlot();
  if (!slot.valid()) return false;
  // The having callback and its context are passed only when the statement has a having clause.
  int32_t rc = NXGROUPBYHAVINGTO(slot.sab(), result_.sab(), keys.data(),
                                 static_cast<int16_t>(keys.size()), groups.data(),
                                 static_cast<int16_t>(groups.size()),
                                 has_having_ ? HavingCallback() : nullptr,
                                 has_having_ ? &having : nullptr);
  if (rc < 0) return EngineFailed(rc, SqlErr::kNxGroupByHavingTo);
  // The engine places the aggregate columns; take its offsets.
  for (size_t i = 0; i < groups.size(); ++i) {
    // Each aggregate's offset is read back from the first four Work bytes, little-endian; e.g. 0C
    // 00 00 00 gives 12. Zero keeps the offset computed above.
    uint32_t at = static_cast<uint32_t>(groups[i].Work[0]) | (groups[i].Work[1] << 8) |
                  (groups[i].Work[2] << 16) | (static_cast<uint32_t>(groups[i].Work[3]) << 24);
    if (at != 0) cols[static_cast<size_t>(grouped_cols[i])].offset = static_cast<int32_t>(at);
  }
  result_ = std::move(slot);
  grouped_ = true;
  return true;
}

// Grouped results, and items that read fields, give one row per set item. Otherwise the query has
// exactly one row, made of aggregates, count(*) and constants.
bool Query::CountRows() {
  TSAB* set = result_.sab();
  if (grouped_ || ItemsReadFields()) {
    results_->record_count = set->ItemCount;
    results_->one_row = false;
  } else {
    results_->record_count = 1;
    results_->one_row = true;
  }
  return true;
}

bool Query::Sort() {
  // Nothing to sort without an order list, or when the result is a single row.
  if (order_.empty() || results_->one_row) return true;
  int32_t type = NXRESULTSTYPE(result_.sab());
  std::vector<int16_t> keys;
  // For type 5 results, the order columns are kept and applied while the rows are read.
  if (type == 5) {
    // Grouped rows are put in order as they are read.
    for (const OrderItem& o : order_) results_->order_columns.push_back({o.column, o.desc});
    return true;
  }
  for (const OrderItem& o : order_) {
    const QueryColumn& c = results_->columns[static_cast<size_t>(o.column)];
    int32_t key = c.field;
    // In a joined row, keys number fields across the tables in join order: each earlier table adds
    // its field count plus one for its record number. E.g. a first table with 3 fields puts field
    // 2 of the second table at key 6.
    if (IsJoin(type)) {
      int16_t handles[64] = {};
      int32_t n = NXTELLJOINORDER(result_.sab(), handles);
      int32_t base = 0;
      for (int32_t p = 0; p < n && p < 64; ++p) {
        if (handles[p] == results_->tables[static_cast<size_t>(c.table)].handle) break;
        int table = -1;
        for (size_t t = 0; t < results_->tables.size(); ++t) {
          if (results_->tables[t].handle == handles[p]) table = static_cast<int>(t);
        }
        base += (table >= 0 ? registered(table).field_count : 0) + 1;
      }
      key += base;
    } else if (key == 0) {
      // Record sets are in record-number order already.
      if (order_.size() == 1 && !o.desc && type == 0) return true;
    }
    // A negative key sorts descending; a single ascending record-number order on a type 0 set has
    // already returned, since it needs no sort.
    keys.push_back(static_cast<int16_t>(o.desc ? -key : key));
  }
  SlotHolder slot = TakeSlot();
  if (!slot.valid()) return false;
  int32_t rc = NXSORTRESULTS(slot.sab(), result_.sab(), keys.data(),
                             static_cast<int16_t>(keys.size()));
  if (rc < 0) return EngineFailed(rc, SqlErr::kNxSortResults);
  result_ = std::move(slot);
  return true;
}

// Runs the prepared select in this order: tables, count(*), items, group and order columns,
// resolution, the where clause or all records, join placement, then grouping or aggregates, the
// row count and the sort. Any failure records an error and returns null.
std::unique_ptr<QueryResults> Query::Run(int16_t order_list, int16_t order_count) {
  if (!valid_desc_) {
    cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(0));
    return nullptr;
  }
  if (!OpenTables()) return nullptr;
  // Added before any other column, so count(*) is always column 0.
  AddColumn(ColumnKind::kCountStar, -1, std::string(), ColumnUse::kOther);
  if (!TranslateItems() || !AddGroupColumns() || !AddOrderColumns(order_list, order_count) ||
      !ResolveColumns()) {
    return nullptr;
  }
  if (desc_.where >= 0) {
    WhereEntry entry;
    WhereProgram where(*this);
    if (!where.Run(desc_.where, &entry)) return nullptr;
    // The where clause must end as a set of rows; any other outcome means it left tables unlinked.
    if (entry.kind != WhereEntry::Kind::kSet) {
      cx_.RecordError(SqlErr::kUnlinkedTables);
      return nullptr;
    }
    result_ = std::move(entry.set);
  } else {
    // Without a where clause only a single table can be read, and all of its records are taken.
    if (results_->tables.size() > 1) {
      cx_.RecordError(SqlErr::kUnlinkedTables);
      return nullptr;
    }
    if (!AllRecords(*this, 0, &result_)) return nullptr;
  }
  int32_t type = NXRESULTSTYPE(result_.sab());
  if (results_->tables.size() > 1 && !IsJoin(type)) {
    // A table the where clause leaves unlinked has no row to read from.
    cx_.RecordError(SqlErr::kUnlinkedTables);
    return nullptr;
  }
  if (IsJoin(type) && !PlaceJoinColumns()) return nullptr;
  bool has_aggregates = std::any_of(results_->columns.begin(), results_->columns.end(),
                                    [](const QueryColumn& c) { return IsAggregate(c.kind); });
  if (desc_.group_count > 0) {
    if (!Group()) return nullptr;
  } else {
    // Ungrouped aggregates need plain records, so a join is first finished into one table's
    // records or a temporary table.
    if (has_aggregates && IsJoin(type) && !FinishJoin()) return nullptr;
    if (has_aggregates && !ComputeAggregates()) return nullptr;
    // Column 0, count(*), takes the size of the set left by the where clause and any join
    // finishing.
    results_->columns[0].value = Value::Long(result_.sab()->ItemCount);
  }
  if (!CountRows() || !Sort()) return nullptr;
  // The slot passes from the holder to the results, which free it when they are destroyed.
  results_->slot = result_.Release();
  return std::move(results_);
}

// Runs a QUERY instruction. The cursor's earlier results are dropped first, and its last statement
// kind becomes a query even when the run fails.
bool RunSelect(SqlContext& cx, Cursor& cursor, int16_t descriptor, int16_t order_list,
               int16_t order_count) {
  cursor.results.reset();
  Query q(cx, cursor, descriptor);
  std::unique_ptr<QueryResults> r = q.Run(order_list, order_count);
  cursor.last_kind = OpByte(Op::kQuery);
  if (!r) {
    cursor.record_count = 0;
    return false;
  }
  // On success the record count is published on both the cursor and the context.
  cursor.record_count = r->record_count;
  cx.last_record_count = r->record_count;
  cursor.results = std::move(r);
  return true;
}

}  // namespace nx::sql
