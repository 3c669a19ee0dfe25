/*
 * Tests the scanner's tokens, numbers, string escapes, errors, length limits, positions and
 * copying, the 866 character classes and conversions, and the vocabulary lookups. Most scanner
 * tests write their input as UTF-8 and go through ScanAll, which converts it to 866, calls Next()
 * until kEnd and converts each token's text back, so Cyrillic cases stay readable. Tests with
 * plain ASCII input build a Scanner directly, since ASCII bytes are the same in both encodings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sql/lex/cp866.h"
#include "sql/lex/scanner.h"
#include "sql/lex/token.h"
#include "sql/lex/vocabulary.h"

namespace nx::sql {
namespace {

struct Scanned {
  int token;
  std::string text;
};

// All tokens of a text (UTF-8 in the test, 866 to the scanner) up to the end.
std::vector<Scanned> ScanAll(const std::string& utf8, uint32_t options = 0) {
  // The scanner keeps only a view, so this converted copy must outlive it; both live until the
  // function returns.
  const std::string text = Utf8To866(utf8);
  Scanner scanner(text, CompileOptions{options});
  std::vector<Scanned> out;
  // The cap stops a test from looping forever should Next() never reach kEnd.
  for (int i = 0; i < 1000; ++i) {
    const int token = scanner.Next();
    if (token == tok::kEnd) break;
    out.push_back({token, Cp866ToUtf8(scanner.text())});
  }
  return out;
}

std::vector<int> Tokens(const std::string& utf8, uint32_t options = 0) {
  std::vector<int> out;
  for (const Scanned& s : ScanAll(utf8, options)) out.push_back(s.token);
  return out;
}

// Tokens must split with no blanks between them: two-character operators are taken as pairs,
// comments vanish, two quoted strings side by side stay separate, and a lone `@` or `:` is its own
// character. ё and Ё come back as their byte codes 0xF1 and 0xF0 because they are not letters.
TEST(ScannerTest, TokensWithoutBlanks) {
  struct Case {
    const char* text;
    std::vector<int> tokens;
  } cases[] = {
      {"select*from detal", {tok::kSelect, '*', tok::kFrom, tok::kName}},
      {"a<>b", {tok::kName, tok::kNotEqual, tok::kName}},
      {"a!=b", {tok::kName, tok::kNotEqual, tok::kName}},
      {"a=>b a>=b",
       {tok::kName, tok::kGreaterEqual, tok::kName, tok::kName, tok::kGreaterEqual, tok::kName}},
      {"a<=b", {tok::kName, tok::kLessEqual, tok::kName}},
      {"a==b", {tok::kName, tok::kEqualEqual, tok::kName}},
      {"a=*b a*=b a**b",
       {tok::kName, tok::kOuterLeft, tok::kName, tok::kName, tok::kOuterRight, tok::kName,
        tok::kName, tok::kOuterBoth, tok::kName}},
      {"(),.;+-/?${}#%&[]",
       {'(', ')', ',', '.', ';', '+', '-', '/', '?', '$', '{', '}', '#', '%', '&', '[', ']'}},
      {"a/*x*/b//c\nd", {tok::kName, tok::kName, tok::kName}},
      {"'ab''cd'", {tok::kString, tok::kString}},
      {"\"it's\"", {tok::kString}},
      {"@x :y @ 1 :", {tok::kVariable, tok::kVariable, '@', tok::kInteger, ':'}},
      {"ёЁ", {0xF1, 0xF0}},  // not letters: single characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tokens(c.text), c.tokens);
  }
}

// A number without fraction or exponent, decimal or hex, is kInteger up to 32767 and kReal above
// it; leading zeros are allowed, so 007 is 7.
TEST(ScannerTest, Numbers) {
  struct Case {
    const char* text;
    int token;
    double value;
  } cases[] = {
      {"32767", tok::kInteger, 32767}, {"32768", tok::kReal, 32768},
      {"1.", tok::kReal, 1},           {"1e3", tok::kReal, 1000},
      {"0x8000", tok::kReal, 32768},   {"0x7fff", tok::kInteger, 32767},
      {"007", tok::kInteger, 7},       {"2.5e-1", tok::kReal, 0.25},
      {"0", tok::kInteger, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scanner scanner(c.text, CompileOptions{});
    ASSERT_EQ(scanner.Next(), c.token);
    if (c.token == tok::kInteger) {
      EXPECT_EQ(scanner.integer(), c.value);
    } else {
      EXPECT_DOUBLE_EQ(scanner.real(), c.value);
    }
    EXPECT_EQ(scanner.Next(), tok::kEnd);
  }
  // The minus sign is never part of the number; `1e` stops before the `e`.
  EXPECT_EQ(Tokens("-5"), (std::vector<int>{'-', tok::kInteger}));
  // No digit follows the `e`, so the number stops at 1 and `ex` is read as a name.
  EXPECT_EQ(Tokens("1ex"), (std::vector<int>{tok::kInteger, tok::kName}));
  // An exponent beyond double range gives infinity, not an error.
  Scanner huge("1e999", CompileOptions{});
  ASSERT_EQ(huge.Next(), tok::kReal);
  EXPECT_TRUE(std::isinf(huge.real()));
}

// \x and \0 take at most two digits, so '\0101' is octal 10 (8) followed by a literal 1, and '\x7'
// stops at the next backslash with value 7; any other escaped character stands for itself.
TEST(ScannerTest, StringEscapes) {
  struct Case {
    const char* text;
    std::string value;
  } cases[] = {
      {R"('a\bb\fc\nd\re\tf')", "a\bb\fc\nd\re\tf"},
      {R"('\x41\x4a\x7')", "AJ\x07"},
      {R"('\0101\012\0')", std::string("\x08"
                                       "1\n\0",
                                       4)},
      {R"('\\\'\"q')", "\\'\"q"},
      {R"("don't")", "don't"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scanner scanner(c.text, CompileOptions{});
    ASSERT_EQ(scanner.Next(), tok::kString);
    EXPECT_EQ(scanner.text(), c.value);
    EXPECT_EQ(scanner.Next(), tok::kEnd);
  }
}

TEST(ScannerTest, ScanningErrors) {
  struct Case {
    const char* text;
    ScanError error;
    int line;
  } cases[] = {
      {"x\n'abc", ScanError::kEndInString, 2},
      {"'ab\ncd'", ScanError::kEndInString, 1},
      {"'ab\\", ScanError::kEndInString, 1},
      {"a\n/* never closed\n\n select", ScanError::kEndInComment, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scanner scanner(c.text, CompileOptions{});
    int token = 0;
    // Calls Next() until an error appears, at most ten times; token keeps the last result.
    for (int i = 0; i < 10 && scanner.error() == ScanError::kNone; ++i) token = scanner.Next();
    EXPECT_EQ(token, tok::kEnd);
    EXPECT_EQ(scanner.error(), c.error);
    EXPECT_EQ(scanner.token_line(), c.line);
    EXPECT_EQ(scanner.Next(), tok::kEnd);  // stays at the end
  }
}

TEST(ScannerTest, LengthLimits) {
  // Names keep 79 characters; strings keep up to 127 and are refused beyond.
  const std::string name(100, 'n');
  Scanner names(name, CompileOptions{});
  ASSERT_EQ(names.Next(), tok::kName);
  EXPECT_EQ(names.text(), std::string(79, 'n'));
  const std::string ok = "'" + std::string(127, 's') + "'";
  Scanner strings(ok, CompileOptions{});
  ASSERT_EQ(strings.Next(), tok::kString);
  EXPECT_EQ(strings.text().size(), 127u);
  // One past the limit: the string is read to its quote and then refused rather than cut, and the
  // following x is never returned.
  const std::string long_text = "'" + std::string(128, 's') + "' x";
  Scanner too_long(long_text, CompileOptions{});
  EXPECT_EQ(too_long.Next(), tok::kEnd);
  EXPECT_EQ(too_long.error(), ScanError::kStringTooLong);
}

// The NUL ends the text, so b is never seen, and kEnd repeats on later calls.
TEST(ScannerTest, EndOfTextStaysAndNulEnds) {
  Scanner scanner(std::string_view("a\0b", 3), CompileOptions{});
  EXPECT_EQ(scanner.Next(), tok::kName);
  EXPECT_EQ(scanner.Next(), tok::kEnd);
  EXPECT_EQ(scanner.Next(), tok::kEnd);
}

// Both prefixes give kVariable; the text drops the prefix and keeps the letter case.
TEST(ScannerTest, VariablesFromColonOrAt) {
  auto colon = ScanAll(":OLD_recno");
  auto at = ScanAll("@OLD_recno");
  ASSERT_EQ(colon.size(), 1u);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(colon[0].token, tok::kVariable);
  EXPECT_EQ(at[0].token, tok::kVariable);
  EXPECT_EQ(colon[0].text, "OLD_recno");
  EXPECT_EQ(at[0].text, "OLD_recno");
}

// Without option bit 0, keywords match only in lower case, Russian synonyms included; with bit 0
// set, upper case matches too. A quoted word is always a string.
TEST(ScannerTest, KeywordCaseAndRussianSynonyms) {
  EXPECT_EQ(Tokens("SELECT"), std::vector<int>{tok::kName});
  EXPECT_EQ(Tokens("SELECT", 1), std::vector<int>{tok::kSelect});
  EXPECT_EQ(Tokens("выбрать"), std::vector<int>{tok::kSelect});
  EXPECT_EQ(Tokens("ВЫБРАТЬ"), std::vector<int>{tok::kName});
  EXPECT_EQ(Tokens("ВЫБРАТЬ", 1), std::vector<int>{tok::kSelect});
  EXPECT_EQ(Tokens("удалить сделав такие по"),
            (std::vector<int>{tok::kDrop, tok::kSet, tok::kHaving, tok::kBy}));
  EXPECT_EQ(Tokens("в_диапазоне вне_диапазона"), (std::vector<int>{tok::kInRange, tok::kOutRange}));
  EXPECT_EQ(Tokens("'order' order"), (std::vector<int>{tok::kString, tok::kOrder}));
  EXPECT_EQ(Tokens("intersect minus is any all"),
            (std::vector<int>{tok::kIntersect, tok::kMinus, tok::kIs, tok::kAny, tok::kAll}));
}

// For each lower-case letter, its upper-case form must count as upper and lower back to the same
// byte.
TEST(CharsetTest, ClassesAndCaseMapping) {
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<uint8_t>(c);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= 128 && c <= 175) || (c >= 224 && c <= 239);
    EXPECT_EQ(IsLetter866(b), letter) << c;
    if (IsLower866(b)) {
      EXPECT_EQ(ToLower866(ToUpper866(b)), b) << c;
      EXPECT_TRUE(IsUpper866(ToUpper866(b))) << c;
    }
  }
  EXPECT_EQ(Utf8To866("Яя Ёё"), "\x9F\xEF \xF0\xF1");
  EXPECT_EQ(Cp866ToUtf8("\x80\xA0\xE0"), "Аар");
}

// Built-in names match exact case unless the second argument is true, so names differing only in
// case can be distinct built-ins. The loop checks that each code from 1 to kBuiltinCount looks up
// back to itself. The third argument of FindTypeName changes which entry `int` resolves to.
TEST(VocabularyTest, Lookups) {
  EXPECT_EQ(FindBuiltin("lastnxerr", false), 53);
  EXPECT_EQ(FindBuiltin("SabFree", false), 128);
  EXPECT_EQ(FindBuiltin("sabfree", false), std::nullopt);
  EXPECT_EQ(FindBuiltin("sabfree", true), 128);
  EXPECT_EQ(FindBuiltin("subsearch", false), 157);
  EXPECT_EQ(FindBuiltin("fcount", false), 1);
  EXPECT_EQ(FindBuiltin("nxResultsTable", false), 141);
  EXPECT_EQ(FindBuiltin("NxResultsTable", false), 140);
  for (int code = 1; code <= kBuiltinCount; ++code) {
    EXPECT_EQ(FindBuiltin(BuiltinName(code), false), code) << code;
  }
  EXPECT_EQ(FindOptionWord("work", false), tok::kWork);
  EXPECT_EQ(FindOptionWord("WORK", true), tok::kWork);
  EXPECT_EQ(FindOptionWord("select", false), std::nullopt);
  auto text = FindTypeName("text", false, true);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, 0);
  EXPECT_EQ(text->length, 1024);
  auto native_int = FindTypeName("int", false, false);
  auto sql_int = FindTypeName("int", false, true);
  ASSERT_TRUE(native_int && sql_int);
  EXPECT_EQ(native_int->type, 3);
  EXPECT_EQ(sql_int->type, 7);
  EXPECT_EQ(FindTypeName("smallint", false, false), std::nullopt);
  EXPECT_TRUE(FindTypeName("CURRENCY", true, false));
}

}  // namespace
}  // namespace nx::sql

namespace nx::sql {
namespace {

TEST(ScannerTest, TokenPositionsLinesAndColumns) {
  Scanner scanner("a\n  bb /* x\n */ c", CompileOptions{});
  struct Where {
    int position, line, column;
  } expected[] = {{0, 1, 1}, {4, 2, 3}, {16, 3, 5}};
  for (const Where& w : expected) {
    ASSERT_EQ(scanner.Next(), tok::kName);
    EXPECT_EQ(scanner.token_position(), w.position);
    EXPECT_EQ(scanner.token_line(), w.line);
    EXPECT_EQ(scanner.token_column(), w.column);
  }
  EXPECT_EQ(scanner.Next(), tok::kEnd);
}

// The copy advances on its own: it reads `(` while the original still holds `f` and then reads `(`
// itself.
TEST(ScannerTest, CopyPeeksWithoutMoving) {
  Scanner scanner("f (x)", CompileOptions{});
  ASSERT_EQ(scanner.Next(), tok::kName);
  Scanner peek = scanner;
  EXPECT_EQ(peek.Next(), '(');
  EXPECT_EQ(scanner.text(), "f");
  EXPECT_EQ(scanner.Next(), '(');
}

}  // namespace
}  // namespace nx::sql
