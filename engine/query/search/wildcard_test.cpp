// The pattern language: normalisation, classes, matching, NXWILDCMP's rules.
#include "engine/query/search/wildcard.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nx::query {
namespace {

TEST(WildcardTest, NormalisationAndClasses) {
  struct Case {
    const char* pattern;
    size_t length;
    const char* text;
    PatternClass cls;
    const char* prefix;
  } cases[] = {
      {"A**B", 4, "A*B", PatternClass::kGeneral, "A"},
      {"A*??", 10, "A??*", PatternClass::kGeneral, "A"},
      {"A?", 10, "A?", PatternClass::kImpossible, ""},
      {"AB??", 4, "AB*", PatternClass::kGeneral, "AB"},
      {"ABCD", 4, "ABCD", PatternClass::kExact, "ABCD"},
      {"*?*", 3, "?*", PatternClass::kAll, ""},
      {"????", 4, "*", PatternClass::kAll, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Alternative a = NormaliseAlternative(c.pattern, c.length);
    EXPECT_EQ(a.cls, c.cls);
    // An impossible alternative returns before its text and prefix are fully set, so only its
    // class is checked.
    if (c.cls != PatternClass::kImpossible) {
      EXPECT_EQ(a.text, c.text);
      EXPECT_EQ(a.prefix, c.prefix);
    }
  }
  // The empty middle piece and the empty trailing piece are dropped, leaving A* and B*.
  auto alts = ParsePattern("A*||B*|", 10);
  ASSERT_EQ(alts.size(), 2u);
  EXPECT_EQ(alts[1].prefix, "B");
}

// Rows cover upper-casing (lower-case "abc" matches "A*" only in an upper-casing mode), space
// padding of a short value, a bar taken literally, and star backtracking.
TEST(WildcardTest, WildCompareRules) {
  struct Case {
    const char* value;
    uint32_t length;
    const char* pattern;
    int mode;
    int result;
  } cases[] = {
      {"ABC", 3, "A?C", kCaseNative, 0},   {"ABC", 3, "A?", kCaseNative, 1},
      {"ABC", 3, "A*", kCaseNative, 0},    {"ABC", 3, "*C", kCaseNative, 0},
      {"ABC", 3, "*B*", kCaseNative, 0},   {"ABC", 3, "*D*", kCaseNative, 1},
      {"abc", 3, "A*", kCaseNative, 1},    {"abc", 3, "A*", kCaseOemUp, 0},
      {"abc", 3, "AB?", kCaseAnsiUp, 0},   {"AB", 5, "AB   ", kCaseNative, 0},
      {"AB", 5, "AB*", kCaseNative, 0},    {"ABC", 3, "A|C", kCaseNative, 1},
      {"A|C", 3, "A|C", kCaseNative, 0},   {"ABCABD", 6, "*AB?", kCaseNative, 0},
      {"\xa0\xe1", 2, "\x80\x91", kCaseOemUp, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " ~ " + c.pattern);
    EXPECT_EQ(WildCompare(reinterpret_cast<const uint8_t*>(c.value), c.length, c.pattern, c.mode),
              c.result);
  }
  // A null value, an over-long value and an over-long pattern all give 1, even against a pattern
  // of stars.
  EXPECT_EQ(WildCompare(nullptr, 3, "A", 0), 1);
  EXPECT_EQ(WildCompare(reinterpret_cast<const uint8_t*>("A"), 385, "*", 0), 1);
  std::string long_pattern(385, '*');
  EXPECT_EQ(WildCompare(reinterpret_cast<const uint8_t*>("A"), 1, long_pattern.c_str(), 0), 1);
}

// Every byte that OemUpper changes must come back under OemLower, so the two range tables stay
// inverse.
TEST(WildcardTest, OemCaseTables) {
  for (int c = 0; c < 256; ++c) {
    uint8_t u = OemUpper(static_cast<uint8_t>(c));
    if (u != c) {
      EXPECT_EQ(OemLower(u), c) << c;
    }
  }
  EXPECT_EQ(OemUpper(0xF1), 0xF0);
  EXPECT_EQ(OemUpper(0xE5), 0x95);
  EXPECT_EQ(OemUpper(0xA3), 0x83);
  EXPECT_EQ(OemUpper(0xB0), 0xB0);
}

}  // namespace
}  // namespace nx::query
