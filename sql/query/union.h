#pragma once
// Unions (selects joined by `union`), run through a temporary table:
//
//   QUERY d1            the first select runs normally;
//   RESULTS -1, -1, 0   StartUnion: a temporary table gets one field per
//                       select item (the item's type and width; a plain
//                       field item keeps its field's name) and the first
//                       select's rows, its items evaluated per row; the
//                       cursor's results become the union in progress;
//   UNIONPART -1,-1,0,d AddUnionPart: the part's select runs over its own
//                       tables and its rows are added the same way, each
//                       value converted to the field's type (items beyond
//                       the fields are left out, missing ones stay zero);
//                       duplicates are kept;
//   ENDUNION            EndUnion: all records of the temporary table, in the
//                       order they were added, become the cursor's results
//                       with one column per field, and the set is moved to
//                       a file (NXRESULTSTOHARD).
//
// The temporary table lives as long as the cursor's results and is dropped
// with them. A failed step records its error and leaves the cursor without
// results; the later steps of that union then record 14.

#include <cstdint>

#include "sql/query/query_results.h"
#include "sql/query/temp_table.h"
#include "sql/run/context.h"

namespace nx::sql {

bool StartUnion(SqlContext& cx, Cursor& cursor);
bool AddUnionPart(SqlContext& cx, Cursor& cursor, int16_t descriptor);
bool EndUnion(SqlContext& cx, Cursor& cursor);

// Adds a record to `table` for every row of the results, the select items
// evaluated on it, in the rows' order and as one operation of the engine
// (bulk_add.h); false after recording the error, nothing added.
bool CopyRowsInto(SqlContext& cx, Cursor& cursor, QueryResults& r, TempTable& table);

}  // namespace nx::sql
