/*
 * Holds the per-group accumulators. NumericSum adds integer values into a 64-bit sum with overflow
 * checks, adds floating values into a double, and writes a 4- or 8-byte sum or average. Extreme
 * keeps a copy of the best non-NULL value by CompareKeys. DistinctCounter buffers fixed-width
 * values in memory and moves them to a RowSorter once kDistinctMemory bytes are held; both paths
 * count distinct byte patterns by sorting. Callers reset Sum and Extreme between groups, while
 * Take itself starts a distinct count over.
 */
#include "engine/query/group/aggregate.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "engine/base/byte_order.h"
#include "engine/table/element_types.h"

namespace nx::query {

namespace {

// Buffered bytes, not values. With width 10 the spill happens on the 6554th Add, when the buffer
// first reaches 65540 bytes.
constexpr size_t kDistinctMemory = 65536;

using table::ElementType;

}  // namespace

bool IsFloatingType(int type) { return type >= 9 && type <= 11; }

bool IsSummable(const KeyInfo& key) {
  return key.type >= static_cast<int>(ElementType::kByte) && key.type <= 11;
}

uint32_t SumWidth(const KeyInfo& key) { return IsFloatingType(key.type) ? 8 : 4; }

Status NumericSum::Add(std::span<const uint8_t> value) {
  // A NULL leaves both the sum and the count alone, so averages divide by the non-NULL values
  // only.
  if (key_->IsNullValue(value)) return Status::Ok();
  const auto type = static_cast<ElementType>(key_->type);
  switch (type) {
    case ElementType::kFloat: fsum_ += LoadLeFloat(value.data()); break;
    case ElementType::kCurrency:
    // Currency values are read as 8-byte doubles, like double.
    case ElementType::kDouble: fsum_ += LoadLeDouble(value.data()); break;
    default:
      // On overflow the call fails with -5 and the value is not counted.
      if (__builtin_add_overflow(isum_, table::LoadCounter(type, value), &isum_))
        return Status(Code::kInvalidOperand);
  }
  ++values_;
  return Status::Ok();
}

Status NumericSum::WriteSum(uint8_t* out) const {
  if (IsFloatingType(key_->type)) {
    StoreLeDouble(out, fsum_);
    return Status::Ok();
  }
  // A dword sum is written unsigned. For example, two values of 3000000000 sum to 6000000000 and
  // fail with -5.
  if (key_->type == static_cast<int>(ElementType::kDword)) {
    if (isum_ < 0 || isum_ > int64_t{std::numeric_limits<uint32_t>::max()})
      return Status(Code::kInvalidOperand);
    StoreLe32(out, static_cast<uint32_t>(isum_));
    return Status::Ok();
  }
  if (isum_ < std::numeric_limits<int32_t>::min() || isum_ > std::numeric_limits<int32_t>::max())
    return Status(Code::kInvalidOperand);
  StoreLe32(out, static_cast<uint32_t>(static_cast<int32_t>(isum_)));
  return Status::Ok();
}

Status NumericSum::WriteAverage(uint8_t* out) const {
  if (IsFloatingType(key_->type)) {
    // With no values this writes 0.0 rather than dividing by zero.
    StoreLeDouble(out, values_ == 0 ? 0.0 : fsum_ / static_cast<double>(values_));
    return Status::Ok();
  }
  if (values_ == 0) {
    StoreLe32(out, 0);
    return Status::Ok();
  }
  if (key_->type == static_cast<int>(ElementType::kDword)) {
    // Dword values are unsigned, so the sum is never negative and unsigned division gives the same
    // quotient.
    StoreLe32(out, static_cast<uint32_t>(static_cast<uint64_t>(isum_) / values_));
    return Status::Ok();
  }
  // |isum_| / values_ lies within the values' range, which a 32-bit integer holds.
  int64_t avg = isum_ / static_cast<int64_t>(values_);
  StoreLe32(out, static_cast<uint32_t>(static_cast<int32_t>(avg)));
  return Status::Ok();
}

void Extreme::Add(std::span<const uint8_t> value) {
  if (key_->IsNullValue(value)) return;
  if (have_) {
    int c = CompareKeys(*key_, value, best_);
    // Only a strictly better value replaces the kept one, so among equal values the first seen is
    // kept.
    if (maximum_ ? c <= 0 : c >= 0) return;
  }
  best_.assign(value.begin(), value.end());
  have_ = true;
}

Status DistinctCounter::Add(std::span<const uint8_t> value) {
  if (spilled_ != nullptr) return spilled_->Add(value);
  values_.insert(values_.end(), value.begin(), value.end());
  if (values_.size() < kDistinctMemory) return Status::Ok();
  const uint32_t w = width_;
  // The sorter orders raw bytes, so equal patterns come out adjacent. The buffered values are fed
  // to it and the buffer is freed.
  spilled_ = std::make_unique<RowSorter>(
      cx_, w, [w](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, w) < 0; });
  for (size_t at = 0; at < values_.size(); at += w)
    NX_RETURN_IF_ERROR(spilled_->Add(std::span<const uint8_t>(values_.data() + at, w)));
  values_.clear();
  values_.shrink_to_fit();
  return Status::Ok();
}

StatusOr<uint32_t> DistinctCounter::Take() {
  const uint32_t w = width_;
  uint32_t distinct = 0;
  if (spilled_ != nullptr) {
    std::vector<uint8_t> previous;
    // Moving the sorter out leaves spilled_ null, so the next values are buffered in memory again.
    std::unique_ptr<RowSorter> sorter = std::move(spilled_);
    NX_RETURN_IF_ERROR(sorter->Finish([&](const uint8_t* x) {
      if (previous.empty() || std::memcmp(previous.data(), x, w) != 0) {
        ++distinct;
        previous.assign(x, x + w);
      }
      return Status::Ok();
    }));
    return distinct;
  }
  // A width of 0 gives a count of 0.
  const size_t n = w == 0 ? 0 : values_.size() / w;
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  auto at = [&](uint32_t i) { return values_.data() + size_t{i} * w; };
  // Indices are sorted instead of the fixed-width values themselves; equal neighbours then count
  // once.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return std::memcmp(at(a), at(b), w) < 0; });
  for (size_t i = 0; i < n; ++i)
    if (i == 0 || std::memcmp(at(order[i - 1]), at(order[i]), w) != 0) ++distinct;
  values_.clear();
  return distinct;
}

}  // namespace nx::query
