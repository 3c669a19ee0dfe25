/*
 * Converts text between the two single-byte code pages, cases it, and moves it to and from UTF-8,
 * all through constant 256-entry tables indexed by byte. Byte-to-byte work indexes one table per
 * byte; encoding looks up each byte's code point and writes its UTF-8 form. Decoding reads one
 * code point at a time and finds its byte through a ReverseMap that scans a page's code point
 * table. The two reverse maps are built once at static initialization and are only read
 * afterwards.
 */
#include "engine/os/code_page.h"

#include <array>

namespace nx::os {
namespace {

#include "engine/os/code_page_tables.inc"

// Byte of a page for a Unicode code point ('?' when the page lacks it).
// Bytes below 0x80 are ASCII in both pages.
class ReverseMap {
 public:
  explicit ReverseMap(const char32_t (&unicode)[256]) : unicode_(unicode) {}
  // A linear scan of the upper 128 entries; the lowest matching byte wins, and a code point that
  // no entry holds, U+FFFD included, gives '?'.
  uint8_t Find(char32_t cp) const {
    if (cp < 0x80) return static_cast<uint8_t>(cp);
    for (int b = 0x80; b < 256; ++b) {
      if (unicode_[b] == cp) return static_cast<uint8_t>(b);
    }
    return '?';
  }

 private:
  // A reference, so the table must outlive the map; both reverse maps refer to namespace-scope
  // tables.
  const char32_t (&unicode_)[256];
};

// Copies the text first, then rewrites each byte through the table, so the length is kept.
std::string MapBytes(std::string_view text, const uint8_t (&table)[256]) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes for up to 11 bits: U+0401 gives 0xC0 | 0x10 = 0xD0, then 0x80 | 0x01 = 0x81.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ToUtf8(std::string_view text, const char32_t (&unicode)[256]) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    char32_t cp = unicode[static_cast<uint8_t>(c)];
    // A zero code point marks an undefined byte and becomes '?', while a real NUL byte stays NUL.
    AppendUtf8(out, cp == 0 && c != 0 ? U'?' : cp);
  }
  return out;
}

// Decodes one UTF-8 sequence at text[i]; advances i. Invalid input gives
// U+FFFD for one byte.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  uint8_t b = static_cast<uint8_t>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // Requires all extra bytes after i: with i = 0 and extra = 1 the text must be at least 2 long; a
  // cut sequence consumes only its lead byte.
  if (i + static_cast<size_t>(extra) >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    uint8_t c = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the offending byte is decoded again as a sequence of
      // its own.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  // Overlong forms, values past U+10FFFF and surrogates consume their whole sequence but still
  // give U+FFFD; C0 80 decodes to 0, which is below min 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

std::string FromUtf8(std::string_view utf8, const ReverseMap& map) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) out += static_cast<char>(map.Find(DecodeUtf8(utf8, i)));
  return out;
}

const ReverseMap kAnsiReverse(kAnsiUnicode);
const ReverseMap kOemReverse(kOemUnicode);

}  // namespace

uint8_t AnsiToOem(uint8_t c) { return kAnsiToOem[c]; }
uint8_t OemToAnsi(uint8_t c) { return kOemToAnsi[c]; }
uint8_t UpperAnsi(uint8_t c) { return kUpperAnsi[c]; }
uint8_t LowerAnsi(uint8_t c) { return kLowerAnsi[c]; }
uint8_t UpperOem(uint8_t c) { return kUpperOem[c]; }
uint8_t LowerOem(uint8_t c) { return kLowerOem[c]; }

void AnsiToOemInPlace(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(kAnsiToOem[static_cast<uint8_t>(text[i])]);
  }
}

void OemToAnsiInPlace(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(kOemToAnsi[static_cast<uint8_t>(text[i])]);
  }
}

std::string AnsiToOem(std::string_view text) { return MapBytes(text, kAnsiToOem); }
std::string OemToAnsi(std::string_view text) { return MapBytes(text, kOemToAnsi); }
std::string UpperAnsi(std::string_view text) { return MapBytes(text, kUpperAnsi); }
std::string UpperOem(std::string_view text) { return MapBytes(text, kUpperOem); }
std::string LowerAnsi(std::string_view text) { return MapBytes(text, kLowerAnsi); }
std::string LowerOem(std::string_view text) { return MapBytes(text, kLowerOem); }

char32_t AnsiToUnicode(uint8_t c) { return kAnsiUnicode[c]; }
char32_t OemToUnicode(uint8_t c) { return kOemUnicode[c]; }

std::string AnsiToUtf8(std::string_view text) { return ToUtf8(text, kAnsiUnicode); }
std::string OemToUtf8(std::string_view text) { return ToUtf8(text, kOemUnicode); }
std::string Utf8ToAnsi(std::string_view utf8) { return FromUtf8(utf8, kAnsiReverse); }
std::string Utf8ToOem(std::string_view utf8) { return FromUtf8(utf8, kOemReverse); }

}  // namespace nx::os
