/*
 * Implements a coder's lookups over its flat item block, where item i starts at i times the item
 * length and holds the code, then the expansion. Expand bisects in the key type's order and
 * remembers the hit, while CodeOf and Dump only read the block.
 */
#include "engine/query/coder/coder.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace nx::query {

Coder::Coder(KeyInfo key, uint32_t expansion_length, std::vector<uint8_t> items)
    : key_(std::move(key)), expansion_length_(expansion_length), items_(std::move(items)) {
  // Dividing by at least 1 avoids a division by zero, and trailing bytes short of a whole item are
  // not counted.
  count_ = static_cast<uint32_t>(items_.size() / std::max<uint32_t>(1, item_length()));
}

bool Coder::Expand(std::span<const uint8_t> code, std::span<uint8_t> out) {
  auto found = [&](uint32_t i) {
    std::memcpy(out.data(), items_.data() + size_t{i} * item_length() + key_.length,
                expansion_length_);
    last_ = i;
    return true;
  };
  // The remembered item is tried first; last_ starts at UINT32_MAX, so the first lookup always
  // bisects.
  if (last_ < count_ && CompareKeys(key_, code_at(last_), code) == 0) return found(last_);
  uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int c = CompareKeys(key_, code_at(mid), code);
    if (c == 0) return found(mid);
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  // On a miss only expansion_length_ bytes are blanked, not the rest of out.
  std::memset(out.data(), ' ', expansion_length_);
  return false;
}

bool Coder::CodeOf(std::span<const uint8_t> expansion, std::span<uint8_t> out) const {
  for (uint32_t i = 0; i < count_; ++i) {
    const uint8_t* item = items_.data() + size_t{i} * item_length();
    if (std::memcmp(item + key_.length, expansion.data(), expansion_length_) == 0) {
      std::memcpy(out.data(), item, key_.length);
      return true;
    }
  }
  return false;
}

void Coder::Dump(bool reverse, uint8_t* out) const {
  const uint32_t len = item_length();
  if (!reverse) {
    std::memcpy(out, items_.data(), size_t{count_} * len);
    return;
  }
  // Sorts indices rather than items, so items_ stays in code order; stable, so equal expansions
  // keep their code order.
  std::vector<uint32_t> order(count_);
  std::iota(order.begin(), order.end(), 0u);
  auto expansion = [&](uint32_t i) { return items_.data() + size_t{i} * len + key_.length; };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::memcmp(expansion(a), expansion(b), expansion_length_) < 0;
  });
  for (uint32_t i = 0; i < count_; ++i) {
    const uint8_t* item = items_.data() + size_t{order[i]} * len;
    std::memcpy(out + size_t{i} * len, item + key_.length, expansion_length_);
    std::memcpy(out + size_t{i} * len + expansion_length_, item, key_.length);
  }
}

}  // namespace nx::query
