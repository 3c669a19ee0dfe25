#pragma once
// Code pages 1251 ("ANSI", Windows Cyrillic) and 866 ("OEM", DOS Cyrillic).
//
// Stored texts keep their bytes; these fixed 256-entry tables convert between
// the two pages and case each page. A character without a counterpart in the
// other page becomes '?'. 0xA0 in 1251 (no-break space) and 0xFF in 866 map to
// each other, so a NULL char value stays NULL across a conversion. Bytes below
// 0x80 are the same in both pages and convert to themselves.
//
// Casing covers ASCII letters and the Cyrillic letters of each page (Ё/ё
// included, and in 1251 also Ґ/ґ, Є/є, Ї/ї, І/і, Ў/ў, Ђ/ђ ... where the page has
// both cases); every other byte stays as it is.
//
// UTF-8 helpers serve the tools and the desk boundary only; nothing in the
// engine knows UTF-8. Decoding an invalid UTF-8 sequence gives '?' for it;
// a character the page lacks gives '?'.
//
// Thread rules: pure functions over constant tables.

#include <cstdint>
#include <string>
#include <string_view>

namespace nx::os {

uint8_t AnsiToOem(uint8_t c);
uint8_t OemToAnsi(uint8_t c);
uint8_t UpperAnsi(uint8_t c);
uint8_t LowerAnsi(uint8_t c);
uint8_t UpperOem(uint8_t c);
uint8_t LowerOem(uint8_t c);

// Whole-string forms (in place or as a copy).
void AnsiToOemInPlace(char* text, size_t length);
void OemToAnsiInPlace(char* text, size_t length);
std::string AnsiToOem(std::string_view text);
std::string OemToAnsi(std::string_view text);
std::string UpperAnsi(std::string_view text);
std::string UpperOem(std::string_view text);
std::string LowerAnsi(std::string_view text);
std::string LowerOem(std::string_view text);

// Unicode code point of a byte of each page (0 for a byte the page leaves
// undefined, 0x98 in 1251).
char32_t AnsiToUnicode(uint8_t c);
char32_t OemToUnicode(uint8_t c);

std::string AnsiToUtf8(std::string_view text);
std::string OemToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view utf8);
std::string Utf8ToOem(std::string_view utf8);

}  // namespace nx::os
