#pragma once
// The description of a cursor's query (SQLCURSORINTERNALINFO; the layout is
// documented with TNlQueryHead in nxsql.h): 16-bit little-endian numbers,
// the same bytes on every platform.
//
//   head (6)             statement kind, result type, number of tables
//   per table (20)       private handle, name (9), alias (9)
//   join order           tables in a joined row and their handles; for
//                        other results 1 and the result set's table
//   item count (2)
//   per item (21)        table position, field number (-1 each when the
//                        item is neither a field nor a coder over a field),
//                        value type, length, offset in the packed row,
//                        coder name (9), column kind

#include <cstdint>
#include <optional>
#include <vector>

#include "sql/run/context.h"

namespace nx::sql {

// The description; for a cursor whose last statement was not a query only
// the head. nullopt when the cursor holds no results of a query run. With
// part_ends, the end offset of every part (the head, each table, the join
// order, the item count, each item), so a caller can cut at a whole part.
std::optional<std::vector<uint8_t>> DescribeQuery(SqlContext& cx, Cursor& cursor,
                                                  std::vector<size_t>* part_ends = nullptr);

}  // namespace nx::sql
