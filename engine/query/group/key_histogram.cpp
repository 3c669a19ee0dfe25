/*
 * Builds a value list or histogram of a key over a record set: the distinct values in ascending
 * order, each kept when its member count lies within the bounds, with a histogram item adding that
 * count as 32 bits. Values arrive ordered from ForEachKeyValue. Runs of equal values are counted
 * per byte pattern, filtered and appended to a ContentWriter, and PlaceResult installs the
 * finished record.
 */
#include "engine/query/group/key_histogram.h"

#include <algorithm>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/group/key_values.h"
#include "engine/query/group/placed_result.h"
#include "engine/query/results/result_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

constexpr int64_t kMaxCount = 16777214;

}  // namespace

Status KeyHistogram(Context& cx, void* result, int key, void* source, bool histogram,
                    CountBounds bounds) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  const bool aliased = result == source;
  // Zeroed up front so that any later failure leaves a zeroed result; an aliased result must keep
  // the source's content until the answer is made.
  if (!aliased) ResultRecord(result).Zero();
  if (bounds.given && key <= 0) return Status(Code::kInvalidKeyNumber);
  NX_ASSIGN_OR_RETURN(MemberSource src, LoadMembers(cx, source));
  // Clamping the bounds turns a minimum of 0 into 1 and a maximum of 20,000,000 into 16,777,214,
  // so every kept count fits the 32-bit field.
  bounds.minimum = std::max<int64_t>(1, bounds.minimum);
  bounds.maximum = std::min<int64_t>(kMaxCount, bounds.maximum);
  if (bounds.maximum <= 0 || bounds.maximum < bounds.minimum) {
    uint8_t made[kSabSize] = {};
    NX_RETURN_IF_ERROR(CreateEmpty(cx, source, made, src.handle, key, histogram ? 2 : 1));
    if (aliased) ClearResult(cx, result);
    std::memcpy(result, made, kSabSize);
    return Status::Ok();
  }
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, src.handle, &src.stamp));
  NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(v.table->schema, v.table->crypto_token, key));
  NX_RETURN_IF_ERROR(CheckReadableKey(v, k));
  const uint32_t item_length = k.length + (histogram ? 4 : 0);

  ContentWriter out(cx);
  NX_RETURN_IF_ERROR(out.Begin(static_cast<uint64_t>(src.count) * item_length));
  // Values equal in value order may still differ in bytes (a NULL negative
  // zero beside a zero): each distinct byte pattern of a run of equal values
  // is a value of its own, written in byte order.
  std::vector<std::pair<std::vector<uint8_t>, int64_t>> run;
  std::vector<uint8_t> item(item_length);
  int64_t items = 0;
  auto close_run = [&]() -> Status {
    std::sort(run.begin(), run.end());
    for (const auto& [value, n] : run) {
      if (n < bounds.minimum || n > bounds.maximum) continue;
      std::copy(value.begin(), value.end(), item.begin());
      if (histogram) StoreLe32(item.data() + k.length, static_cast<uint32_t>(n));
      ++items;
      NX_RETURN_IF_ERROR(out.Append(item));
    }
    run.clear();
    return Status::Ok();
  };
  NX_RETURN_IF_ERROR(ForEachKeyValue(cx, v, k, src.members, true, [&](std::span<const uint8_t> x) {
    // A value that differs from the run in value order ends the run; within a run, each distinct
    // byte pattern keeps its own count, found by a linear scan.
    if (!run.empty() && CompareKeys(k, run.front().first, x) != 0) NX_RETURN_IF_ERROR(close_run());
    for (auto& [value, n] : run) {
      if (std::equal(value.begin(), value.end(), x.begin(), x.end())) {
        ++n;
        return Status::Ok();
      }
    }
    run.emplace_back(std::vector<uint8_t>(x.begin(), x.end()), 1);
    return Status::Ok();
  }));
  // Flushes the last run; with no values at all it writes nothing and items stays 0.
  NX_RETURN_IF_ERROR(close_run());
  ResultShape shape;
  shape.kind = histogram ? kKindHistogram : kKindValueList;
  shape.table = static_cast<int16_t>(src.handle);
  shape.key = static_cast<int16_t>(key);
  shape.stamp = src.stamp;
  shape.item_length = item_length;
  return PlaceResult(cx, result, aliased, shape, out, items);
}

}  // namespace nx::query
