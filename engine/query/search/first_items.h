#pragma once
// A hash from values to one item each of a node-based ordered set, kept flat
// (open addressing, linear probing, at most half full) so that a look-up
// costs about two memory reads: the slot, then the item it names.
//
// Slots hold the value's 64-bit hash and the item's iterator; the value
// itself is the item's (ValueOf(item)), so an item must outlive its slot.
// Memory: 16 bytes per slot, two to four slots per value.
//
// Thread rules: those of the set it indexes.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace nx::query {

template <typename Iterator, typename ValueOf>
class FirstItems {
 public:
  // The item of |value|, or null.
  const Iterator* Find(std::string_view value) const {
    if (slots_.empty()) return nullptr;
    const uint64_t h = Hash(value);
    for (size_t i = h & Mask();; i = (i + 1) & Mask()) {
      const Slot& s = slots_[i];
      if (s.hash == 0) return nullptr;
      if (s.hash == h && ValueOf()(s.item) == value) return &s.item;
    }
  }
  // Sets the item of |value| (a value without one gets it).
  void Set(std::string_view value, Iterator item) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t h = Hash(value);
    size_t i = h & Mask();
    for (;; i = (i + 1) & Mask()) {
      Slot& s = slots_[i];
      if (s.hash == 0) break;
      if (s.hash == h && ValueOf()(s.item) == value) {
        s.item = item;
        return;
      }
    }
    slots_[i] = {h, item};
    ++count_;
  }
  // Forgets |value|'s item, if any.
  void Erase(std::string_view value) {
    if (slots_.empty()) return;
    const uint64_t h = Hash(value);
    size_t i = h & Mask();
    for (;; i = (i + 1) & Mask()) {
      if (slots_[i].hash == 0) return;
      if (slots_[i].hash == h && ValueOf()(slots_[i].item) == value) break;
    }
    // Backward shift: the slots after it that probed past it move up, so
    // that no probe meets a hole before its value.
    for (size_t j = (i + 1) & Mask();; j = (j + 1) & Mask()) {
      if (slots_[j].hash == 0) break;
      const size_t home = slots_[j].hash & Mask();
      // Slot j may fill hole i unless its home lies cyclically in (i, j].
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --count_;
  }
  size_t size() const { return count_; }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    Iterator item{};
  };

  static uint64_t Hash(std::string_view v) {
    const uint64_t h = std::hash<std::string_view>{}(v);
    return h == 0 ? 1 : h;
  }
  size_t Mask() const { return slots_.size() - 1; }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.hash == 0) continue;
      size_t i = s.hash & Mask();
      while (slots_[i].hash != 0) i = (i + 1) & Mask();
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace nx::query
