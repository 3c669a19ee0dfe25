#pragma once
// A coder: an in-memory dictionary from short codes to their expansions,
// loaded from a table (coder_registry.h) and a snapshot of it.
//
// Items are (code, expansion) pairs of key length + expansion length bytes,
// sorted by code in the key type's value order (key_info.h), all in one
// block of at most 65,536 bytes. A lookup by code bisects the items and
// remembers the item found, since consecutive rows often carry the same
// code; a lookup by expansion walks the items from the first.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/query/index/key_info.h"

namespace nx::query {

inline constexpr uint32_t kMaxCoderKeyLength = 16;
inline constexpr uint32_t kMaxCoderBytes = 65536;

class Coder {
 public:
  // |items|: count pairs, already sorted by code.
  Coder(KeyInfo key, uint32_t expansion_length, std::vector<uint8_t> items);

  uint32_t count() const { return count_; }
  uint32_t key_length() const { return key_.length; }
  uint32_t expansion_length() const { return expansion_length_; }
  uint32_t item_length() const { return key_.length + expansion_length_; }
  int key_type() const { return key_.type; }
  const uint8_t* items() const { return items_.data(); }

  // The expansion of |code| (key length bytes) into |out| (expansion length
  // bytes): true when found; otherwise |out| is filled with blanks.
  bool Expand(std::span<const uint8_t> code, std::span<uint8_t> out);
  // The code of the first item whose expansion equals |expansion| byte for
  // byte, into |out| (key length bytes): true when found, |out| untouched otherwise.
  bool CodeOf(std::span<const uint8_t> expansion, std::span<uint8_t> out) const;
  // Every item as it is, or with |reverse| as (expansion, code) sorted by the
  // expansion's bytes (unsigned): count x item length bytes into |out|.
  void Dump(bool reverse, uint8_t* out) const;

 private:
  std::span<const uint8_t> code_at(uint32_t i) const {
    return std::span<const uint8_t>(items_.data() + size_t{i} * item_length(), key_.length);
  }

  KeyInfo key_;
  uint32_t expansion_length_;
  std::vector<uint8_t> items_;
  uint32_t count_;
  uint32_t last_ = UINT32_MAX;  // the item found last
};

}  // namespace nx::query
