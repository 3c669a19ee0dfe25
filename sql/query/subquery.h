#pragma once
// Subqueries inside a where clause or a select item: `in`, `exists`, scalar
// and count subqueries, and `cursno` (the results of another cursor).

#include <optional>

#include "sql/query/query.h"

namespace nx::sql {

// The records of outer table `table` whose field `field` has one of the
// values the subquery at `descriptor` selects.
bool InSubquery(Query& outer, int table, int16_t field, int16_t descriptor, SlotHolder* out);
// The subquery's result set (its records, whatever their table).
bool ExistsSubquery(Query& outer, int16_t descriptor, SlotHolder* out);
// The value of the subquery's one item on its first row (nullopt: error
// recorded; an empty result gives int 0).
std::optional<Value> ScalarSubquery(SqlContext& cx, Cursor& cursor, int16_t descriptor);
// The number of records of the subquery's result.
std::optional<Value> CountSubquery(SqlContext& cx, Cursor& cursor, int16_t descriptor);
// The results of cursor n, synchronised with query table `table`.
bool CursnoSet(Query& outer, int table, const Value& n, SlotHolder* out);

}  // namespace nx::sql
