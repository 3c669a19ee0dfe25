/*
 * Implements the wildcard language. Each alternative is normalised once into a text, a fixed
 * prefix and a class. Matching then needs only a length-and-bytes check for exact texts, or a
 * prefix comparison followed by a single-star backtracking glob over the rest. ParsePattern splits
 * search patterns at bars. WildCompare serves NXWILDCMP: it pads the value with spaces, optionally
 * upper-cases value and pattern, and treats the whole pattern as one alternative.
 */
#include "engine/query/search/wildcard.h"

#include <cstring>

#include "engine/os/code_page.h"

namespace nx::query {

namespace {

// WildCompare's limit on both value length and pattern length; its stack buffer has exactly this
// size.
constexpr size_t kMaxLength = 384;

// The glob matcher for the rest of a pattern after its fixed part.
bool GlobMatch(const char* p, const char* pe, const uint8_t* v, const uint8_t* ve) {
  // Only the last star is remembered: on a mismatch the pattern restarts just after it and the
  // star swallows one more value byte. Matching "*AB?" against "ABCABD", the first try leaves
  // "ABD" unconsumed, and the retry from the fourth byte succeeds.
  const char* star = nullptr;
  const uint8_t* resume = nullptr;
  while (v < ve) {
    if (p < pe && *p == '*') {
      star = ++p;
      resume = v;
      continue;
    }
    if (p < pe && (*p == '?' || static_cast<uint8_t>(*p) == *v)) {
      ++p;
      ++v;
      continue;
    }
    if (star == nullptr) return false;
    p = star;
    v = ++resume;
  }
  while (p < pe && *p == '*') ++p;
  return p == pe;
}

}  // namespace

uint8_t OemUpper(uint8_t c) {
  if (c >= 0x61 && c <= 0x7A) return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);
  if (c == 0xF1) return 0xF0;
  return c;
}

uint8_t OemLower(uint8_t c) {
  if (c >= 0x41 && c <= 0x5A) return static_cast<uint8_t>(c + 0x20);
  if (c >= 0x80 && c <= 0x8F) return static_cast<uint8_t>(c + 0x20);
  if (c >= 0x90 && c <= 0x9F) return static_cast<uint8_t>(c + 0x50);
  if (c == 0xF0) return 0xF1;
  return c;
}

Alternative NormaliseAlternative(std::string_view text, size_t value_length) {
  std::string s(text);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i] == '*' && s[i + 1] == '*') {
        s.erase(i, 1);
        changed = true;
        break;
      }
      if (s[i] == '*' && s[i + 1] == '?') {
        s[i] = '?';
        s[i + 1] = '*';
        changed = true;
        break;
      }
    }
  }
  Alternative a;
  bool has_star = s.find('*') != std::string::npos;
  bool has_wild = s.find_first_of("*?") != std::string::npos;
  if (!has_star) {
    // Without a star the pattern matches byte for byte, so a wrong length can never match.
    if (s.size() != value_length) {
      a.text = s;
      a.cls = PatternClass::kImpossible;
      return a;
    }
    size_t end = s.size();
    while (end > 0 && s[end - 1] == '?') --end;
    if (end < s.size()) {
      s.resize(end);
      s += '*';
    }
  }
  a.text = s;
  // With no wildcard, find_first_of gives npos and the prefix is the whole text.
  a.prefix = s.substr(0, s.find_first_of("*?"));
  if (!has_wild) {
    a.cls = PatternClass::kExact;
  } else if (s.find_first_not_of("*?") == std::string::npos) {
    a.cls = PatternClass::kAll;
  } else {
    a.cls = PatternClass::kGeneral;
  }
  return a;
}

std::vector<Alternative> ParsePattern(std::string_view pattern, size_t value_length) {
  std::vector<Alternative> out;
  size_t start = 0;
  // The <= lets the piece after the final bar be taken. Empty pieces, such as between "||", are
  // skipped, and an empty pattern gives no alternatives.
  while (start <= pattern.size()) {
    size_t bar = pattern.find('|', start);
    if (bar == std::string_view::npos) bar = pattern.size();
    if (bar > start) out.push_back(NormaliseAlternative(pattern.substr(start, bar - start), value_length));
    start = bar + 1;
  }
  return out;
}

bool MatchAlternative(const Alternative& alt, std::span<const uint8_t> value) {
  switch (alt.cls) {
    case PatternClass::kImpossible: return false;
    case PatternClass::kExact:
      return alt.text.size() == value.size() &&
             std::memcmp(alt.text.data(), value.data(), value.size()) == 0;
    default: break;
  }
  // The prefix is compared once with memcmp, so GlobMatch sees only what follows it; for the all
  // class the prefix is empty.
  if (alt.prefix.size() > value.size() ||
      std::memcmp(alt.prefix.data(), value.data(), alt.prefix.size()) != 0)
    return false;
  const char* p = alt.text.data() + alt.prefix.size();
  const char* pe = alt.text.data() + alt.text.size();
  const uint8_t* v = value.data() + alt.prefix.size();
  return GlobMatch(p, pe, v, value.data() + value.size());
}

int WildCompare(const uint8_t* value, uint32_t length, const char* pattern, int case_mode) {
  if (value == nullptr || pattern == nullptr || length > kMaxLength) return 1;
  size_t plen = std::strlen(pattern);
  if (plen > kMaxLength) return 1;
  uint8_t buf[kMaxLength];
  // Space padding makes a value shorter than length, or cut at its first zero byte, compare as if
  // space-filled: "AB" at length 5 matches "AB   ".
  std::memset(buf, ' ', sizeof buf);
  for (uint32_t i = 0; i < length && value[i] != 0; ++i) buf[i] = value[i];
  std::string pat(pattern, plen);
  if (case_mode == kCaseAnsiUp || case_mode == kCaseOemUp) {
    auto up = [&](uint8_t c) {
      return case_mode == kCaseAnsiUp ? os::UpperAnsi(c) : OemUpper(c);
    };
    for (uint32_t i = 0; i < length; ++i) buf[i] = up(buf[i]);
    for (char& c : pat) c = static_cast<char>(up(static_cast<uint8_t>(c)));
  }
  // The whole pattern is one alternative here, not split at bars, so a bar is an ordinary byte.
  Alternative alt = NormaliseAlternative(pat, length);
  return MatchAlternative(alt, std::span<const uint8_t>(buf, length)) ? 0 : 1;
}

}  // namespace nx::query
