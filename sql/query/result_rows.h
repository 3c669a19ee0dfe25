#pragma once
// Reading the rows of a cursor's query results: opening the result set,
// reading engine rows, evaluating the select items on them, and storing the
// values into host buffers or packed rows.

#include <cstdint>
#include <optional>

#include "sql/query/query_results.h"

namespace nx::sql {

// The cursor's query results, or nullptr after recording error 14 (the last
// statement run was not a select, or it left no results).
QueryResults* QueryResultsOf(SqlContext& cx, Cursor& cursor);

// Opens the result set for reading and makes the row buffer (errors 2008,
// 2013). Results with no records are left as they are.
bool OpenRows(SqlContext& cx, QueryResults& r);
// Closes the result set and frees the row buffer.
void CloseRows(QueryResults& r);
// Reads the next row into the row buffer: 1 read, 0 at the end, -1 failed
// (error 2010 or 15 recorded).
int ReadRow(SqlContext& cx, QueryResults& r);
// Moves the row position (NXSEEKRESULTS); the new position, or -1 after
// recording 2009.
int32_t SeekRows(SqlContext& cx, QueryResults& r, int32_t position, int32_t mode);

// Item i evaluated on a row (engine row layout).
std::optional<Value> EvaluateItem(SqlContext& cx, Cursor& cursor, const QueryResults& r, int item,
                                  const uint8_t* row, size_t size);
// The type and length of item i on a row: a field item has its field's type
// and stored length, any other the type and width of its value.
std::optional<std::pair<ValueType, int32_t>> ItemType(SqlContext& cx, Cursor& cursor,
                                                      const QueryResults& r, int item,
                                                      const uint8_t* row, size_t size);

// The bytes of an engine row that the columns read (a caller's row buffer
// is taken to be that long).
size_t RowSpan(const QueryResults& r);

// Stores every item of the current row into the bound host buffers.
bool StoreRow(SqlContext& cx, Cursor& cursor, QueryResults& r);

}  // namespace nx::sql
