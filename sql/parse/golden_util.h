#pragma once
// Test helpers: expected statement areas written out by hand.
//   Enc({71, W(29), W(-1), W(0), 30, 0}) -> bytes (ints are single bytes,
//   W is a signed 16-bit little-endian value, R an 8-byte double).
//   Strs({"Summa", "statist"}) -> a string area (UTF-8 texts stored in 866).

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sql/lex/cp866.h"

namespace nx::sql::testing {

struct W {
  int value;
};
struct R {
  double value;
};

struct ByteItem {
  std::vector<uint8_t> bytes;
  ByteItem(int b) : bytes{static_cast<uint8_t>(b)} {}  // NOLINT: implicit by design
  ByteItem(W w) {                                      // NOLINT
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(w.value));
    bytes = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
  }
  ByteItem(R r) {  // NOLINT
    const auto v = std::bit_cast<uint64_t>(r.value);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

inline std::vector<uint8_t> Enc(std::initializer_list<ByteItem> items) {
  std::vector<uint8_t> out;
  for (const ByteItem& item : items) out.insert(out.end(), item.bytes.begin(), item.bytes.end());
  return out;
}

inline std::vector<uint8_t> Strs(std::initializer_list<const char*> texts) {
  std::vector<uint8_t> out;
  for (const char* utf8 : texts) {
    const std::string text = Utf8To866(utf8);
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  return out;
}

}  // namespace nx::sql::testing
