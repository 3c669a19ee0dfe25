#pragma once
// The wildcard pattern language of key searches and NXWILDCMP.
//
// `*` matches any sequence of bytes (empty included), `?` exactly one byte,
// every other byte itself; no escape. In searches `|` separates
// alternatives (empty ones are ignored). Each alternative is normalised until
// nothing changes: a run of `*` becomes one `*`, and `*?` becomes `?*`. An
// alternative without `*` must be exactly as long as the value; its trailing
// `?` are replaced by one `*`. The fixed prefix is the text before the first
// wildcard.
//
// Classes: exact (no wildcard, full length), all (only wildcards),
// impossible (no `*` and the wrong length), general otherwise.
//
// Thread rules: pure functions.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nx::query {

enum class PatternClass { kExact, kAll, kImpossible, kGeneral };

struct Alternative {
  std::string text;  // normalised
  PatternClass cls = PatternClass::kGeneral;
  std::string prefix;  // the fixed prefix
};

// Normalises one alternative against a value length.
Alternative NormaliseAlternative(std::string_view text, size_t value_length);

// Splits a search pattern at `|` and normalises each non-empty alternative.
std::vector<Alternative> ParsePattern(std::string_view pattern, size_t value_length);

// True when the value matches the normalised alternative.
bool MatchAlternative(const Alternative& alt, std::span<const uint8_t> value);

// Case modes of NXWILDCMP.
inline constexpr int kCaseNative = 0, kCaseAnsiUp = 1, kCaseOemUp = 2;

// The engine's OEM upper- and lower-casing (for tables kept in the OEM code page).
uint8_t OemUpper(uint8_t c);
uint8_t OemLower(uint8_t c);

// NXWILDCMP: 0 when the value (length bytes, or up to its first zero byte)
// matches the pattern, 1 otherwise; a pattern or value over 384 bytes never matches.
int WildCompare(const uint8_t* value, uint32_t length, const char* pattern, int case_mode);

}  // namespace nx::query
