#pragma once
// What a cursor keeps after a successful select: the result-set slot with the
// final result, the translated select items, the query's tables and columns,
// the record count and the row buffer that rows are read into.
//
// Ownership: the results own their slot and the tables' private handles;
// destroying them closes and clears the result set, frees the slot and closes
// the private handles (the tables stay open in the context). The slot table
// outlives every cursor of its context.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/query/temp_table.h"
#include "sql/run/context.h"
#include "sql/value/value.h"

namespace nx::sql {

class ResultSlots;

// One table of the from list.
struct QueryTable {
  std::string name;   // as written in the from list
  std::string alias;  // empty when none
  int16_t shared_handle = -1;  // the context's handle of the open table
  int16_t handle = -1;         // private handle, closed with the results
                               // (a temporary table's is the TempTable's)
  bool temporary = false;      // the results' temporary table (`temp`)
  int32_t field_count = 0;
  bool photo = false;  // searches see the table's photo
};

// Column kinds: the opcodes of what the column computes.
enum class ColumnKind : uint8_t {
  kField = 2,
  kMax = 65,
  kMin = 66,
  kAvg = 67,
  kSum = 68,
  kCount = 69,
  kCountStar = 72,
};

// Widest use of a column (higher wins).
enum class ColumnUse : uint8_t { kWhere = 1, kGroup = 2, kHaving = 3, kSelect = 5, kOther = 6 };

// One column the query needs. Column 0 is always count(*).
struct QueryColumn {
  ColumnKind kind = ColumnKind::kField;
  int table = -1;          // position in the table list (-1 for count(*))
  std::string field_name;  // as written
  ColumnUse use = ColumnUse::kOther;
  // Resolved against the table:
  int16_t field = 0;        // field number, 0 = the record number
  ValueType type = ValueType::kLong;
  int32_t length = 4;       // stored width
  int32_t offset = 0;       // offset in the row buffer
  // The column's value for every row, when it is not read from the row
  // (count(*), aggregates without group by).
  std::optional<Value> value;
};

// A translated fragment: instruction bytes ending with END, field references
// and aggregates replaced by COLUMN n; strings and descriptors refer to the
// cursor's statement.
using Fragment = std::vector<uint8_t>;

// A host buffer bound to a select item.
struct HostBuffer {
  void* address = nullptr;
  int16_t type = 0;
  int16_t length = 0;
};

struct QueryResults : CursorResults {
  ~QueryResults() override;

  ResultSlots* slots = nullptr;  // the context's slot table
  int32_t slot = -1;             // result-set slot of the final result
  int32_t kind = 71;             // statement kind
  std::vector<Fragment> items;   // select items in order
  std::vector<QueryTable> tables;
  std::vector<QueryColumn> columns;
  int32_t record_count = 0;  // rows of the query
  bool one_row = false;      // items hold only aggregates, count(*), constants
  // Reading:
  bool open = false;
  std::vector<uint8_t> row;  // one engine row (record number + record, or joined row)
  int32_t row_length = 0;
  int32_t row_position = 0;
  std::vector<HostBuffer> buffers;
  bool high_open = false;  // opened by the packed-row reader
  // Grouped rows ordered by the processor (the engine does not sort group
  // tables): the columns and directions, and the row order once read.
  struct OrderColumn {
    int column;
    bool desc;
  };
  std::vector<OrderColumn> order_columns;
  std::vector<int32_t> row_order;
  // The temporary table the rows are read from (a union's, or a join's
  // needed columns); dropped after the result set and the handles.
  std::unique_ptr<TempTable> temp;
  // A union whose parts are still being added to `temp` (no result set yet).
  bool union_open = false;
};

}  // namespace nx::sql

namespace nx::sql {

// The value of a column for a row buffer: its fixed value when it has one,
// else the field decoded at its offset; nullopt when the row is too short.
std::optional<Value> ReadColumn(const QueryColumn& c, const uint8_t* row, size_t row_size);

}  // namespace nx::sql
