#pragma once
// A hash from values to one item each of a node-based ordered set, kept flat
// (engine/base/flat_table.h) so that a look-up costs about two
// memory reads: the slot, then the item it names.
//
// Slots hold the value's 64-bit hash and the item's iterator; the value
// itself is the item's (ValueOf(item)), so an item must outlive its slot.
// Memory: 16 bytes per slot, two to four slots per value.
//
// Thread rules: those of the set it indexes.

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/base/flat_table.h"

namespace nx::query {

template <typename Iterator, typename ValueOf>
class FirstItems {
 public:
  // The item of |value|, or null.
  const Iterator* Find(std::string_view value) const {
    const Slot* s = table_.Find(Hash(value), Is(value));
    return s != nullptr ? &s->item : nullptr;
  }
  // Sets the item of |value| (a value without one gets it).
  void Set(std::string_view value, Iterator item) {
    bool added = false;
    const uint64_t h = Hash(value);
    Slot& s = table_.Place(h, Is(value), &added);
    s = {h, item};
  }
  // Forgets |value|'s item, if any.
  void Erase(std::string_view value) { table_.Erase(Hash(value), Is(value)); }
  size_t size() const { return table_.size(); }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    Iterator item{};
  };
  struct Traits {
    static bool Empty(const Slot& s) { return s.hash == 0; }
    static uint64_t HashOf(const Slot& s) { return s.hash; }
  };

  static uint64_t Hash(std::string_view v) {
    const uint64_t h = std::hash<std::string_view>{}(v);
    return h == 0 ? 1 : h;
  }
  static auto Is(std::string_view value) {
    const uint64_t h = Hash(value);
    return [h, value](const Slot& s) { return s.hash == h && ValueOf()(s.item) == value; };
  }

  nx::FlatTable<Slot, Traits> table_;
};

// A hash from record numbers (from 1) to entries kept elsewhere.
// Memory: 16 bytes per slot, two to four slots per record.
template <typename T>
class RecordIndex {
 public:
  T* Find(uint32_t r) const {
    const Slot* s = table_.Find(Hash(r), [r](const Slot& x) { return x.record == r; });
    return s != nullptr ? s->entry : nullptr;
  }
  void Set(uint32_t r, T* entry) {
    bool added = false;
    table_.Place(Hash(r), [r](const Slot& x) { return x.record == r; }, &added) = {r, entry};
  }
  void Erase(uint32_t r) { table_.Erase(Hash(r), [r](const Slot& x) { return x.record == r; }); }
  size_t size() const { return table_.size(); }

 private:
  struct Slot {
    uint32_t record = 0;  // 0: empty
    T* entry = nullptr;
  };
  static uint64_t Hash(uint32_t r) { return (uint64_t{r} * 0x9E3779B97F4A7C15ull) >> 32; }
  struct Traits {
    static bool Empty(const Slot& s) { return s.record == 0; }
    static uint64_t HashOf(const Slot& s) { return Hash(s.record); }
  };

  nx::FlatTable<Slot, Traits> table_;
};

}  // namespace nx::query
