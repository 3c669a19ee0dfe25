#pragma once
// Character classes of statement texts in code page 866 (DOS Cyrillic), and
// the small conversions the compiler and its tests need.
//
// Letters are A-Z, a-z and the Cyrillic bytes 128-175 and 224-239 (А-Я,
// а-п, р-я); Ё and ё (240, 241) are not letters. Case mapping covers Latin
// and those Cyrillic letters only; every other byte maps to itself.

#include <cstdint>
#include <string>
#include <string_view>

namespace nx::sql {

inline bool IsLetter866(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 175) ||
         (c >= 224 && c <= 239);
}
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsNameChar866(uint8_t c) { return IsLetter866(c) || IsDigit(c) || c == '_'; }
// Bytes 8-13, 26 (end-of-file mark) and the space.
inline bool IsWhite866(uint8_t c) { return (c >= 8 && c <= 13) || c == 26 || c == ' '; }

inline uint8_t ToUpper866(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  if (c >= 160 && c <= 175) return static_cast<uint8_t>(c - 32);
  if (c >= 224 && c <= 239) return static_cast<uint8_t>(c - 80);
  return c;
}
inline uint8_t ToLower866(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 32);
  if (c >= 128 && c <= 143) return static_cast<uint8_t>(c + 32);
  if (c >= 144 && c <= 159) return static_cast<uint8_t>(c + 80);
  return c;
}
inline bool IsLower866(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 160 && c <= 175) || (c >= 224 && c <= 239);
}
inline bool IsUpper866(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 128 && c <= 159); }

// UTF-8 to 866: ASCII and the Cyrillic letters (Ё/ё included) map to their
// bytes; any other character becomes '?'. Malformed sequences become '?'.
std::string Utf8To866(std::string_view utf8);
// 866 to UTF-8 for the same repertoire; other bytes above 127 become '?'.
std::string Cp866ToUtf8(std::string_view text);

}  // namespace nx::sql
