#pragma once
// A flat hash table (open addressing, linear probing, at most half full): a
// look-up costs about one memory read for the slot, where a walk down a tree
// or a node-based hash costs one per level or node. Slots are Entry values; Traits says
// which slot is empty and what a slot's hash is:
//   static bool Empty(const Entry&);        // a value-initialised Entry is empty
//   static uint64_t HashOf(const Entry&);   // of a full slot
// Look-ups take the key's hash and a predicate that tells the key's slot.
//
// Thread rules: owner's thread only.

#include <cstdint>
#include <vector>

namespace nx {

template <typename Entry, typename Traits>
class FlatTable {
 public:
  // The full slot the predicate accepts among those of |hash|, or null.
  template <typename Is>
  const Entry* Find(uint64_t hash, Is is) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      if (Traits::Empty(slots_[i])) return nullptr;
      if (is(slots_[i])) return &slots_[i];
    }
  }
  // The slot the predicate accepts, or a fresh empty one to be filled at once
  // with an entry of that hash (*added is then true).
  template <typename Is>
  Entry& Place(uint64_t hash, Is is, bool* added) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = hash & Mask();
    while (!Traits::Empty(slots_[i]) && !is(slots_[i])) i = (i + 1) & Mask();
    *added = Traits::Empty(slots_[i]);
    if (*added) ++count_;
    return slots_[i];
  }
  // Empties the slot the predicate accepts, if any.
  template <typename Is>
  void Erase(uint64_t hash, Is is) {
    if (slots_.empty()) return;
    size_t i = hash & Mask();
    for (;; i = (i + 1) & Mask()) {
      if (Traits::Empty(slots_[i])) return;
      if (is(slots_[i])) break;
    }
    // Backward shift: the slots after it that probed past it move up, so
    // that no probe meets a hole before its entry.
    for (size_t j = (i + 1) & Mask(); !Traits::Empty(slots_[j]); j = (j + 1) & Mask()) {
      const size_t home = Traits::HashOf(slots_[j]) & Mask();
      // Slot j may fill hole i unless its home lies cyclically in (i, j].
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Entry{};
    --count_;
  }
  size_t size() const { return count_; }

 private:
  size_t Mask() const { return slots_.size() - 1; }
  void Grow() {
    std::vector<Entry> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    for (const Entry& e : old) {
      if (Traits::Empty(e)) continue;
      size_t i = Traits::HashOf(e) & Mask();
      while (!Traits::Empty(slots_[i])) i = (i + 1) & Mask();
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;
  size_t count_ = 0;
};

}  // namespace nx
