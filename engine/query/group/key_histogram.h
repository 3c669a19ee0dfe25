#pragma once
// Value lists and histograms of a key over a record set (NXVALUESOFKEY,
// NXVALUESBYCOUNT, NXHISTOGRAMOFKEY, NXHISTOGRAMBYCOUNT).
//
// The distinct values of the key among the source's records, ascending in
// the key's value order, each kept when the number of records holding it lies
// from |minimum| to |maximum|; a histogram item is the value followed by
// that number (32-bit). NULL is a value of its own, sorted where its encoding
// sorts. Values come from the key's index merged with the log, or from the
// records (key_values.h); the answer is written a piece at a time and spills
// to a temporary file when large.
//
// The result (value list, type 1, or histogram, type 2) takes the source's
// table, stamp and the key number. BYCOUNT bounds: a minimum of 0 or less is
// 1, a maximum above 16,777,214 is 16,777,214; a maximum of 0 or less or below
// the minimum gives an empty result of the kind asked for.
//
// Outcomes: -5 null result or source, -6 a source that is no record set, -4
// no content, -20 a key number outside the elements (0 or less in the BYCOUNT
// forms), -36, -33 (key_values.h), temporary-file failures. A failure leaves
// the result zeroed (unless it is the source, which stays as it was).
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

struct CountBounds {
  bool given = false;  // the BYCOUNT forms
  int64_t minimum = 1;
  int64_t maximum = 16777214;
};

Status KeyHistogram(Context& cx, void* result, int key, void* source, bool histogram,
                    CountBounds bounds);

}  // namespace nx::query
