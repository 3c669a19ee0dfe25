#pragma once
// Ordering results: sorting record sets into record lists and value lists
// into value lists (NXSORTRESULTS, NXSORTRESULTSBYUSER), and keeping one row
// per distinct projection or the rows whose projection occurs a chosen
// number of times (NXDISTINCTRESULTS, NXDISTINCTRESULTSBYCOUNT).
//
// Sort keys: element numbers, negative for descending; at most 63 are used;
// the list is cut after the first unique or autoincrement key. A sort row is
// the keys' values in their stored widths followed by the 32-bit record
// reference (the log image's handle for a record whose latest version is in
// the log, else its record number). Rows compare key by key in the key's
// value order; equal rows by reference, in the direction of the last key.
//
// Two paths give the same order: the index path walks the sole key's index
// in value order (constant part) and merges the log's live records into it;
// the row path reads every member's sort row and sorts the rows with an
// external merge sort (row_sorter.h). The index path is taken for a sole
// group or substring key with an index, or a sole indexed field of at most
// 384 bytes when the source holds at least 301 records and more than a
// tenth of the table, without a caller's comparison and with valid indexes.
//
// Distinct: rows are a 24-bit record number and the projected fields; they
// are sorted by the projected bytes as unsigned bytes.
//
// Joins and sorted joins sort into sorted joins and are made distinct as
// joins (join_sort.h).
//
// Outcomes: -5, -6, -20, -61, -33, -2, -1 (temporary files).
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

using SortCompare = int32_t (*)(const void* first, const void* second, void* user);

enum class SortPath { kAuto, kIndex, kRows };

Status SortResults(Context& cx, void* result, void* source, const int16_t* keys, int count,
                   SortCompare compare, void* user, SortPath path = SortPath::kAuto);

// |by_count|: keep every row of runs of minimum..maximum rows, else one row per run.
Status DistinctResults(Context& cx, void* result, void* source, const uint16_t* elements,
                       int count, bool by_count, int64_t minimum, int64_t maximum);

}  // namespace nx::query
