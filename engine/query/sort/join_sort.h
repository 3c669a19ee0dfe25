#pragma once
// Sorting and distinct of joins and sorted joins (kind 4).
//
// Sort keys address the joined tables' fields in one numbering, each table
// taking its field count plus one numbers (the first for its record-number
// column), as OPEL numbers columns; negative numbers sort descending. A key
// on a record-number slot, on a group or substring, or beyond the last table
// gives -20; a key longer than 384 bytes or a sort row longer than 2,000,000
// bytes gives -61. A sort row is the keys' values in their stored widths
// followed by the row's references (4 bytes per table, join order). Rows
// compare key by key in the key's value order; rows equal in every key by
// their references, first table first, as unsigned numbers, in the direction
// of the last key. The result is a sorted join (kind 4, bit 7) of the
// source's tables, byte 48 = 255.
//
// Distinct: the element list projects each row as NXOPENRESULTS does for a
// join; without a list every field of every table (no record-number
// columns). Rows sort by their projected bytes as unsigned bytes; of each
// run of equal projections the first row is kept (or, by count, every row
// of a run whose length lies in range). The result is an unsorted join,
// byte 48 = 255.
//
// The source's references are read in pieces and the rows go through the
// external sort and a row spool, so neither the operand nor the answer has
// to fit in memory.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/results/result_record.h"
#include "engine/query/sort/sort.h"

namespace nx::query {

Status SortJoin(Context& cx, void* result, ResultRecord& src, const int16_t* keys, int count,
                SortCompare compare, void* user);

Status DistinctJoin(Context& cx, void* result, ResultRecord& src, const uint16_t* elements,
                    int count, bool by_count, int64_t minimum, int64_t maximum);

}  // namespace nx::query
