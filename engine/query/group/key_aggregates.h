#pragma once
// Single-value aggregates of one key over a record set (NXSUMOFKEYVALUES,
// NXAVERAGEOFKEYVALUES, NXKEYMAXIMUM, NXKEYMINIMUM).
//
// The values are taken as for value lists (key_values.h: the index and the
// log, or the records) and accumulated by the rules of aggregate.h: NULL
// values are skipped, integer sums are 64-bit and must fit the 32-bit output
// (-5 otherwise). Output: maximum and minimum write a value in the key's
// width; sum and average write a double (8 bytes) for types 9 to 11 and a
// 32-bit integer otherwise. Without any value (an empty source, or only
// NULLs) sum and average write 0 and maximum and minimum zero bytes. Key 0,
// the record number: the values are the members' record numbers (the
// maximum is the last member, the minimum the first), read from the bitmap.
//
// Outcomes: -5 null source or output, -6 a source that is no record set or
// a sum or average of a key that holds no number, -4 no content, -20, -36,
// -33, and read failures. Nothing is written on failure.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

enum class KeyAggregate { kSum, kAverage, kMaximum, kMinimum };

Status AggregateOfKey(Context& cx, void* source, int key, void* out, KeyAggregate what);

}  // namespace nx::query
