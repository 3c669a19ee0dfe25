#pragma once
// Running a select: the mapping of one query descriptor onto engine
// operations.
//
//   1. open the query tables (registry entry + private handle each);
//   2. build the column list (column 0 is count(*)), translate the select
//      items, the having fragment and the order list, add the where columns,
//      and resolve every column against its table (error 35);
//   3. run the where code as a set-algebra program (where.cpp): every
//      single-table predicate is one key search, and-groups are ANDed or
//      joined along their links, `or` and `not` are the engine's set
//      operations; without a where clause all records of the first table;
//   4. place the columns in the joined row when the result is a join;
//   5. group (NXGROUPBYHAVINGTO with the having callback) or compute the
//      aggregates over the whole set; count the rows; sort.
//
// Any failure records its error and frees what was built; the cursor keeps
// no results then.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nxcore.h"
#include "sql/query/query_context.h"
#include "sql/query/query_results.h"

namespace nx::sql {

// A link between two query tables (a value of kind 17 while the where code
// runs).
struct LinkRecord {
  int left_table = -1, right_table = -1;  // positions in the table list
  int16_t left_field = 0, right_field = 0;
  int left_class = 0, right_class = 0;  // key class 0 none, 1 key, 2 unique
  int kind = 101;  // 101 inner, 98 =*, 99 *=, 100 **
  // Engine outer bits of NXTABLESJOIN with the left side as left operand.
  int16_t OuterBits() const;
  void Swap();
};

// An entry of the where program's stack.
struct WhereEntry {
  enum class Kind { kSet, kNarrowed, kLink };
  Kind kind = Kind::kSet;
  SlotHolder set;   // kSet, kNarrowed
  int table = -1;   // table position of a record set, -1 for a join
  LinkRecord link;  // kLink
};

class Query {
 public:
  // `descriptor` is a constant-area offset of the cursor's statement.
  Query(SqlContext& cx, Cursor& cursor, int16_t descriptor);

  // Runs the whole select; the results, or nullptr (error recorded).
  std::unique_ptr<QueryResults> Run(int16_t order_list, int16_t order_count);
  // The records an update or delete changes (query_change.cpp): the where
  // clause over the descriptor's one table (all its records without one),
  // with `fragments` (the set values; none for a delete) translated as the
  // items and the aggregates they use computed over the selected set. The
  // result is a record set whose rows are the record number and the record.
  std::unique_ptr<QueryResults> SelectForChange(const std::vector<int16_t>& fragments);

  // The tables, columns and items once prepared.
  QueryResults& results() { return *results_; }
  SqlContext& cx() { return cx_; }
  Cursor& cursor() { return cursor_; }
  ResultSlots& slots() { return query_.slots; }
  RegisteredTable& registered(int table) { return *registered_[static_cast<size_t>(table)]; }
  const QueryDescriptor& descriptor() const { return desc_; }

  // The value of column c for a row buffer laid out as the query's rows.
  std::optional<Value> ColumnValue(int c, const uint8_t* row, size_t row_size) const;

  // Opens a table for the query (registry entry + private handle): its
  // position, or -1 after recording the error.
  int AddTable(const std::string& name, const std::string& alias);

  // Engine failure of an operation: records it and gives false.
  bool EngineFailed(int32_t code, SqlErr operation);
  // A new slot holder (invalid after recording 17).
  SlotHolder TakeSlot();
  // The stamp source for searches on table t (its photo), or nullptr.
  bool StampSource(int table, TSAB** out);

 private:
  friend class WhereProgram;
  friend class AndGroup;

  // ---- preparation (query_build.cpp) ----
  bool OpenTables();
  int AddColumn(ColumnKind kind, int table, std::string field, ColumnUse use);
  bool Translate(int16_t fragment, ColumnUse use, Fragment* out);
  bool TranslateItems();
  bool AddGroupColumns();
  bool AddOrderColumns(int16_t order_list, int16_t order_count);
  bool ResolveColumns();

  // ---- after the where clause (query_finish.cpp) ----
  bool PlaceJoinColumns();
  bool FinishJoin();
  bool FinishJoinIntoTable();
  bool ComputeAggregates();
  bool Group();
  bool CountRows();
  bool Sort();
  bool ItemsReadFields() const;

  SqlContext& cx_;
  Cursor& cursor_;
  QueryContext& query_;
  QueryDescriptor desc_;
  bool valid_desc_ = false;
  std::unique_ptr<QueryResults> results_;
  std::vector<RegisteredTable*> registered_;
  // The registry entry of a temporary table that finished a join.
  std::unique_ptr<RegisteredTable> temp_registered_;
  SlotHolder result_;  // the result set while it is being built
  struct OrderItem {
    int column;
    bool desc;
  };
  std::vector<OrderItem> order_;
  std::vector<int> group_columns_;
  Fragment having_;
  bool has_having_ = false;
  bool grouped_ = false;
};

// Runs the select of instruction 71 and stores its results in the cursor
// (record count, last record count); false when it failed.
bool RunSelect(SqlContext& cx, Cursor& cursor, int16_t descriptor, int16_t order_list,
               int16_t order_count);

}  // namespace nx::sql
