#pragma once
// The arithmetic of aggregates over one element's values: sums, averages,
// maxima and minima, and the counting of distinct values.
//
// NULL values (of a field that allows NULL) are skipped by sums, averages,
// maxima and minima; an average divides by the number of values it summed
// (0 when there were none). Integer values (element types 2 to 8 and the
// record number) are summed in 64 bits; the 32-bit output must hold the
// answer (unsigned for `dword`, signed otherwise), otherwise the operation
// fails with -5 rather than write a wrapped number. Floating-point values
// (`float`, `currency`, `double`, types 9 to 11) are summed as doubles and
// written as an 8-byte double.
//
// Averages: floating-point division for types 9 to 11, unsigned integer
// division for `dword`, signed integer division (towards zero) otherwise.
//
// Thread rules: values only; DistinctCounter belongs to its context's thread.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/index/key_info.h"
#include "engine/query/sort/row_sorter.h"

namespace nx::query {

// The aggregate kinds of a GROUP record.
enum class AggregateKind : int {
  kAverage = 0,
  kCount = 1,
  kMaximum = 2,
  kMinimum = 3,
  kSum = 4,
  kDistinct = 5,
  kFirst = 6,
  kLast = 7,
};
inline constexpr int kAggregateKinds = 8;

// Types 9 to 11.
bool IsFloatingType(int type);
// Sums and averages need a number: not `char`, `array`, a text key or a group.
bool IsSummable(const KeyInfo& key);
// Output width of a sum or an average of |key|: 8 for types 9 to 11, else 4.
uint32_t SumWidth(const KeyInfo& key);

class NumericSum {
 public:
  explicit NumericSum(const KeyInfo& key) : key_(&key) {}
  // Adds a value unless it is NULL. -5 when the 64-bit sum would overflow.
  Status Add(std::span<const uint8_t> value);
  uint64_t values() const { return values_; }
  // SumWidth bytes: the sum, or the average.
  Status WriteSum(uint8_t* out) const;
  Status WriteAverage(uint8_t* out) const;
  void Reset() { isum_ = 0, fsum_ = 0, values_ = 0; }

 private:
  const KeyInfo* key_;
  int64_t isum_ = 0;
  double fsum_ = 0;
  uint64_t values_ = 0;
};

// The largest (or smallest) non-NULL value seen, in the key's value order.
class Extreme {
 public:
  Extreme(const KeyInfo& key, bool maximum) : key_(&key), maximum_(maximum) {}
  void Add(std::span<const uint8_t> value);
  bool empty() const { return !have_; }
  std::span<const uint8_t> value() const { return best_; }
  void Reset() { have_ = false; }

 private:
  const KeyInfo* key_;
  bool maximum_;
  bool have_ = false;
  std::vector<uint8_t> best_;
};

// Counts the distinct byte patterns among values of one width. Values are
// kept in memory up to 64 KiB, beyond that they go through an external sort,
// so a group with many distinct values works in a small heap. NULL counts as
// a value.
class DistinctCounter {
 public:
  DistinctCounter(Context& cx, uint32_t width) : cx_(cx), width_(width) {}
  Status Add(std::span<const uint8_t> value);
  // The number of distinct values added since the last Take; starts over.
  StatusOr<uint32_t> Take();

 private:
  Context& cx_;
  uint32_t width_;
  std::vector<uint8_t> values_;
  std::unique_ptr<RowSorter> spilled_;
};

}  // namespace nx::query
