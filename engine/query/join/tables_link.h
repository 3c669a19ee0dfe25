#pragma once
// NXTABLESLINK: extends a join by a join of two tables that shares one of
// them.
//
// The common table is the second join's first table when the first join
// holds that handle, otherwise its second table when the first join holds
// that one; the first join's column is the first that holds the handle. Both
// joins' rows are sorted by their common-table references (stably, so rows
// with equal references keep their join's order) and merged: each pair of
// rows that refer to the same record gives the first join's references
// followed by the second join's other reference. Rows come in reference
// order, within equal references in the first join's order, then the
// second's. Flag bit 0 keeps first-join rows without a partner (the new
// column 0), bit 1 second-join rows without one (every first-join column 0
// but the common one). A reference 0 (no partner of an outer join) never
// matches. Bit 2 exchanges the sides of the merge; the pairs and their
// order are the same either way, so it changes nothing.
//
// Byte 48 of the result is the common table's position in the first join
// when the ordering option is 0, 255 otherwise.
//
// Outcomes: -5 the same join twice, a second join not of two tables or a
// first of fewer than two; -6 not joins, or sorted joins; -35 no common
// table; -66 more than 64 tables; -63, -64 the join limits; -2, -1.
//
// Thread rules: owner thread of the context only.

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

Status TablesLink(Context& cx, void* result, void* first, void* second, int ordering, int flags);

}  // namespace nx::query
