/*
 * Converts text between UTF-8 and code page 866 for ASCII, the Cyrillic А-я range and Ё/ё; any
 * other character or byte becomes '?'. Utf8To866 decodes each UTF-8 sequence to a code point and
 * maps it by range, and Cp866ToUtf8 reverses the mapping byte by byte.
 */
#include "sql/lex/cp866.h"

namespace nx::sql {

std::string Utf8To866(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = 0;
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back('?');
      ++i;
      continue;
    }
    // A sequence cut off by the end of input, or holding a byte outside 0x80-0xBF, yields one '?'
    // and consumes only the lead byte, so the following bytes are tried again as new starts.
    bool ok = i + len <= utf8.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<uint8_t>(utf8[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    i += len;
    // Example: Я is U+042F, so 0x80 + 0x1F gives 0x9F; я is U+044F, giving 0xE0 + 0x0F = 0xEF.
    if (cp >= 0x410 && cp <= 0x43F) {
      out.push_back(static_cast<char>(0x80 + (cp - 0x410)));
    } else if (cp >= 0x440 && cp <= 0x44F) {
      out.push_back(static_cast<char>(0xE0 + (cp - 0x440)));
    } else if (cp == 0x401) {
      out.push_back(static_cast<char>(0xF0));
    } else if (cp == 0x451) {
      out.push_back(static_cast<char>(0xF1));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

std::string Cp866ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    uint32_t cp;
    if (c < 0x80) {
      out.push_back(ch);
      continue;
    } else if (c <= 0xAF) {
      cp = 0x410 + (c - 0x80u);
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = 0x440 + (c - 0xE0u);
    } else if (c == 0xF0) {
      cp = 0x401;
    } else if (c == 0xF1) {
      cp = 0x451;
    } else {
      out.push_back('?');
      continue;
    }
    // Every mapped code point lies between 0x401 and 0x451, below 0x800, so the two-byte form
    // always suffices: А (0x410) becomes 0xD0 0x90.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

}  // namespace nx::sql
