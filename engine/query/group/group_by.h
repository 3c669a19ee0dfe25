#pragma once
// Group tables (NXGROUPBYHAVINGTO, NXGROUPBYUSER): the source's records
// grouped by a list of fields, one output row per group with the group's key
// values and one aggregate column per GROUP record, kept when the caller's
// having function says so.
//
// GROUP record, 40 bytes, caller-built:
//   OFFSET SIZE FIELD
//        0    2 element number (a field of the table)
//        2    2 aggregate kind (aggregate.h: 0 average .. 7 last)
//        4    4 written by the engine: offset of the column in the output row
//        8    4 written by the engine: width of the column
//       12   28 zero
//
// Output row: the group keys in key-list order, each in its field's width,
// then the aggregate columns in GROUP order: average and sum 8 bytes (double)
// for types 9 to 11, else 4 (32-bit integer); count and number of distinct
// values 4; maximum, minimum, first and last the field's width.
//
// Work: the source's records are read in record-number order as sort rows
// (group keys, aggregated fields, record number) and sorted by an external
// merge sort (row_sorter.h) -- by the group keys' value order, descending
// keys reversed, value-equal keys by their bytes so that a NULL key (whose
// encoding may equal another value in value order, like a negative zero)
// forms a group of its own, then by record number -- or by the caller's row
// comparison. Consecutive rows whose group-key bytes are equal (or for which
// the caller's group comparison gives 0) form a group. The answer is written
// a piece at a time and spills to a temporary file when large, so neither
// the source nor the answer needs to fit in the heap.
//
// Aggregates (aggregate.h): sum, average, maximum and minimum skip NULL
// values; a maximum or minimum of a group without a non-NULL value is the
// field's NULL; count counts the group's records; the number of distinct
// values counts distinct stored values, NULL being one; first and last take
// the value of the group's record with the lowest and the highest record
// number. An integer sum that the 32-bit column cannot hold fails with -5.
//
// The result is a group table (type 5) of the source's table and stamp; its
// count is the number of kept groups. The row length is kept in full in the
// record's item-length field; offset 10 holds it too when it fits in 16
// bits, else -1.
//
// Outcomes: -5 null result or source, no key list, a key count outside 1..64,
// a null GROUP array with a positive count, an integer sum that overflows;
// -6 a source that is no record set; -4 no content; -20 a key or GROUP
// element that is no field; -61 a group key or aggregated field over 384
// bytes, group keys over 2,000,000 bytes together, distinct-value columns
// over 65,536 bytes of working copies; -33 an aggregated field with an index
// on a table whose indexes are not valid; -19 a kind above 7; -18 a sum or
// average of text; temporary-file failures.
//
// Thread rules: owner thread of the context only; the callbacks are called on
// the caller's thread.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/sort/sort.h"

namespace nx::query {

inline constexpr size_t kGroupRecordSize = 40;
inline constexpr size_t kGroupOffElement = 0, kGroupOffKind = 2, kGroupOffColumn = 4,
                        kGroupOffWidth = 8, kGroupOffReserved = 12;
static_assert(kGroupOffReserved + 28 == kGroupRecordSize, "fields must cover the record exactly");

// The having function: (output row, user data); a nonzero low byte keeps the group.
using HavingCallback = int32_t (*)(const void* row, void* user);
// The group comparison: (previous sort row, current sort row, user data); 0: same group.
using GroupCompare = int32_t (*)(const void* previous, const void* current, void* user);

struct GroupRequest {
  const int16_t* keys = nullptr;  // element numbers, negative for descending
  int key_count = 0;
  void* groups = nullptr;  // GROUP records
  int group_count = 0;
  SortCompare row_compare = nullptr;
  GroupCompare group_compare = nullptr;
  HavingCallback having = nullptr;
  void* user = nullptr;
};

Status GroupBy(Context& cx, void* result, void* source, const GroupRequest& request);

}  // namespace nx::query
