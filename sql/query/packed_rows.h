#pragma once
// Packed rows of query results (SQLHIGH...): the select items laid end to
// end, each in the type and length SQLRESULTSELEMENTLIST gives (a char item
// holds its text and a terminating zero byte), and the printed rows of
// `browse results`.

#include <cstdint>
#include <string>
#include <vector>

#include "sql/query/query_results.h"

namespace nx::sql {

struct PackedColumn {
  ValueType type = ValueType::kLong;
  int32_t length = 0;
  int32_t offset = 0;
};

// The packed layout of the items; false when an item cannot be typed.
bool PackedLayout(SqlContext& cx, Cursor& cursor, const QueryResults& r,
                  std::vector<PackedColumn>* out, int32_t* row_length);

// Reads rows from row `first` into buffer (at most size bytes of whole
// rows); the bytes written, or -1 after recording the error. `position`
// gets the row position reached.
int32_t ReadPackedRows(SqlContext& cx, Cursor& cursor, QueryResults& r, int32_t first,
                       uint8_t* buffer, int32_t size, int32_t* position);

// Prints the results' rows through the print callback, one line per row
// (every item's column text, then CR LF); gives the last error.
int32_t BrowseResults(SqlContext& cx, Cursor& cursor, QueryResults& r);

// Prints every record of a table on standard output, then the record count.
int32_t BrowseTable(SqlContext& cx, const std::string& name);

}  // namespace nx::sql
