// Exports of value lists, histograms, group tables and key aggregates.
#include <cstring>
#include <utility>

#include "engine/api/api_guard.h"
#include "engine/query/group/group_by.h"
#include "engine/query/group/key_aggregates.h"
#include "engine/query/group/key_histogram.h"
#include "engine/query/group/values_from_group.h"
#include "nxcore.h"

namespace {

// Runs an operation that fills |result|: on failure the result is zero with
// the code at its offset 4, unless it is also the source, which a failure
// leaves as it was. The body is taken as it is, never wrapped in a
// std::function: wrapping may allocate outside the export guard and let
// std::bad_alloc leave the export.
template <typename Body>
int32_t Run(TSAB* result, const TSAB* source, Body&& body) {
  // These exports cover value lists, histograms, grouping and key aggregates. Each wraps an
  // nx::query call in the export guard and then records the outcome in a TSAB record's Code field.
  // Result-filling calls go through Run, which clears the result on failure unless it is the same
  // record as the source. Exports that return a pointer turn a negative code into null. Key
  // aggregates write a failing code into the source instead, since they have no result record. The
  // four value and histogram exports differ only in the histogram flag and in whether count bounds
  // are given.
  int32_t code = nx::RunExport([&](nx::Context& cx) { return body(cx); });
  if (result != nullptr) {
    // The clearing comes before Code is written, so the failure code survives it. When result and
    // source are the same record, the other fields are kept.
    if (code < 0 && result != source) std::memset(static_cast<void*>(result), 0, sizeof *result);
    // Code is written whenever result is non-null, including when it is the source. Only negative
    // codes are stored: a return of 12 stores 0 and returns 12, while -5 stores -5 and returns -5.
    result->Code = static_cast<int16_t>(code < 0 ? code : 0);
  }
  return code;
}

template <typename Body>
TSAB* RunForRecord(TSAB* result, const TSAB* source, Body&& body) {
  // With a null result the body never runs, so the query is not attempted at all.
  if (result == nullptr) return nullptr;
  return Run(result, source, std::forward<Body>(body)) < 0 ? nullptr : result;
}

int32_t Histogram(TSAB* result, int16_t key, TSAB* source, bool histogram,
                  nx::query::CountBounds bounds) {
  // With a null result the body still runs and only the writing of Code is skipped.
  return Run(result, source, [&](nx::Context& cx) {
    return nx::query::KeyHistogram(cx, result, key, source, histogram, bounds);
  });
}

// The bounds are marked as given, with minimum and maximum taken as they are. Nothing checks that
// minimum is at most maximum.
nx::query::CountBounds ByCount(int32_t minimum, int32_t maximum) {
  nx::query::CountBounds b;
  b.given = true;
  b.minimum = minimum;
  b.maximum = maximum;
  return b;
}

// A key aggregate: a failure leaves its code at the source's offset 4.
int32_t Aggregate(TSAB* source, int16_t key, void* output, nx::query::KeyAggregate what) {
  int32_t code = nx::RunExport([&](nx::Context& cx) {
    return nx::query::AggregateOfKey(cx, source, key, output, what);
  });
  // Only a failure touches source->Code. A success leaves whatever code the source already held.
  if (source != nullptr && code < 0) source->Code = static_cast<int16_t>(code);
  return code;
}

int32_t Group(TSAB* result, TSAB* source, const nx::query::GroupRequest& request) {
  return Run(result, source, [&](nx::Context& cx) {
    return nx::query::GroupBy(cx, result, source, request);
  });
}

}  // namespace

extern "C" NXAPI TSAB* NXVALUESOFKEY(TSAB* result, int16_t key, TSAB* source) {
  if (result == nullptr) return nullptr;
  // The null check comes first, as in RunForRecord, so no histogram is built for a null result.
  return Histogram(result, key, source, false, {}) < 0 ? nullptr : result;
}

extern "C" NXAPI TSAB* NXVALUESBYCOUNT(TSAB* result, int16_t key, TSAB* source, int32_t minimum,
                                       int32_t maximum) {
  if (result == nullptr) return nullptr;
  return Histogram(result, key, source, false, ByCount(minimum, maximum)) < 0 ? nullptr : result;
}

extern "C" NXAPI int32_t NXHISTOGRAMOFKEY(TSAB* result, int16_t key, TSAB* source) {
  // The histogram forms return the code itself, not the record, and an empty {} passes
  // default-constructed bounds.
  return Histogram(result, key, source, true, {});
}

extern "C" NXAPI int32_t NXHISTOGRAMBYCOUNT(TSAB* result, int16_t key, TSAB* source,
                                            int32_t minimum, int32_t maximum) {
  return Histogram(result, key, source, true, ByCount(minimum, maximum));
}

extern "C" NXAPI int32_t NXGROUPBYHAVINGTO(TSAB* result, TSAB* source, const int16_t* keys,
                                           int16_t key_count, GROUP* groups,
                                           int16_t group_count, TNXHAVINGFUNC having,
                                           void* user) {
  // row_compare and group_compare are not set here, so they keep GroupRequest's defaults. Only
  // NXGROUPBYUSER supplies them.
  nx::query::GroupRequest request;
  request.keys = keys;
  request.key_count = key_count;
  request.groups = groups;
  request.group_count = group_count;
  request.having = having;
  request.user = user;
  return Group(result, source, request);
}

extern "C" NXAPI int32_t NXGROUPBYUSER(TSAB* result, TSAB* source, const int16_t* keys,
                                       int16_t key_count, GROUP* groups, int16_t group_count,
                                       TNXSORTCOMPARE row_compare,
                                       TNXGROUPCOMPARE group_compare, TNXHAVINGFUNC having,
                                       void* user) {
  nx::query::GroupRequest request;
  request.keys = keys;
  request.key_count = key_count;
  request.groups = groups;
  request.group_count = group_count;
  request.row_compare = row_compare;
  request.group_compare = group_compare;
  request.having = having;
  request.user = user;
  return Group(result, source, request);
}

extern "C" NXAPI TSAB* NXVALUESFROMGROUP(TSAB* result, int16_t key, int16_t offset,
                                         TSAB* source) {
  // Returns result on success, and null when result is null or the call fails.
  return RunForRecord(result, source, [&](nx::Context& cx) {
    return nx::query::ValuesFromGroup(cx, result, key, offset, source);
  });
}

extern "C" NXAPI int32_t NXSUMOFKEYVALUES(TSAB* source, int16_t key, void* output) {
  // output is an untyped buffer. How much AggregateOfKey writes into it depends on the key and the
  // aggregate, not on anything checked here.
  return Aggregate(source, key, output, nx::query::KeyAggregate::kSum);
}

extern "C" NXAPI int32_t NXAVERAGEOFKEYVALUES(TSAB* source, int16_t key, void* output) {
  return Aggregate(source, key, output, nx::query::KeyAggregate::kAverage);
}

extern "C" NXAPI int32_t NXKEYMAXIMUM(TSAB* source, int16_t key, void* output) {
  return Aggregate(source, key, output, nx::query::KeyAggregate::kMaximum);
}

extern "C" NXAPI int32_t NXKEYMINIMUM(TSAB* source, int16_t key, void* output) {
  return Aggregate(source, key, output, nx::query::KeyAggregate::kMinimum);
}
