// Every syntax error of the compiler, produced by a small text, with its
// number, 866 text, argument, line and position.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sql/lex/cp866.h"
#include "sql/lex/token.h"
#include "sql/parse/compile.h"

namespace nx::sql {
namespace {

// Each case is a text that must fail to compile with these values. A position of -1 or a null
// `token_text` skips that check.
struct ErrorCase {
  std::string text;  // UTF-8
  int number;
  const char* argument;  // UTF-8
  int line;
  int position;            // byte offset of the token the error names; -1: not checked
  const char* token_text;  // nullptr: not checked
};

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Builds a single `?` statement with 2000 string constants. The %05d counter makes each string
// distinct, so storing strings once cannot merge them; the test expects 1037.
std::string ManyStrings() {
  std::string text = "? ";
  for (int i = 0; i < 2000; ++i) {
    char item[40];
    std::snprintf(item, sizeof item, "%s'string number %05d'", i == 0 ? "" : ", ", i);
    text += item;
  }
  return text + ";";
}

// Texts are UTF-8 here and converted to 866 before compiling. Number 1016 appears three times,
// from different statements. The 1012 case fails at `;` because table references are resolved only
// after the whole query is read.
const ErrorCase kErrors[] = {
    {"? " + Repeat("(", 250) + "1" + Repeat(")", 250) + ";", 1000, "", 1, -1, "("},
    {"x = -a;", 1001, "", 1, 5, "a"},
    {"select * from t where a like 5;", 1002, "", 1, 29, "5"},
    {"var 5;", 1003, "", 1, 4, "5"},
    {"? $1-3;", 1004, "", 1, 6, ";"},
    {"? $29-2-1999;", 1005, "", 1, 8, "1999"},
    {"if a > 1 ? a;", 1007, "", 1, 3, "a"},
    {"? (1 + 2;", 1008, "", 1, 8, ";"},
    {"? ;", 1009, "", 1, 2, ";"},
    {"select * from t where 5 = a;", 1010, "", 1, 22, "5"},
    {"select sum(*) from t;", 1011, "", 1, 11, "*"},
    {"select a from t, u;", 1012, "", 1, 18, ";"},
    {"select x.a from t;", 1013, "x", 1, 17, ";"},
    {"open ;", 1014, "", 1, 5, ";"},
    {"begin t1 a;", 1015, "", 1, 9, "a"},
    {"fix klient junk;", 1016, "", 1, 15, ";"},
    {"set foo;", 1016, "", 1, 4, "foo"},
    {"x == 1 + 2;", 1016, "", 1, 10, ";"},
    {"select * from t union x;", 1017, "", 1, 22, "x"},
    {"select a t;", 1018, "", 1, 9, "t"},
    {"select * from t where a between 1 or 2;", 1019, "", 1, 34, "or"},
    {"select * from t where a not = 1;", 1020, "", 1, 28, "="},
    {"select * from t where a 1;", 1021, "", 1, 24, "1"},
    {"select * from t order x;", 1022, "", 1, 22, "x"},
    {"insert detal values (1);", 1023, "", 1, 7, "detal"},
    {"insert into t (a) 5;", 1024, "", 1, 18, "5"},
    {"create t (a blob);", 1025, "blob", 1, 12, "blob"},
    {"create t (a char(x));", 1026, "", 1, 17, "x"},
    {"create t (5 int);", 1027, "", 1, 10, "5"},
    {"update t set a 1;", 1028, "", 1, 15, "1"},
    {"update t a = 1;", 1029, "", 1, 11, "="},
    {"fix klient\nselect * from t;", 1030, "", 2, 11, "select"},
    {"select * from t order by a union select * from u;", 1030, "", 1, 27, "union"},
    {"{ ? 1;", 1031, "", 1, 6, ""},
    {"? 'abc\n;", 1032, "", 1, 2, nullptr},
    {"? 1;\n/* open\n", 1033, "", 2, 5, nullptr},
    {Repeat("? 1;", 8200), 1034, "", 1, -1, nullptr},
    {"select 1" + Repeat(",1", 6000) + " from t;", 1035, "", 1, -1, nullptr},
    {"? '" + std::string(128, 's') + "';", 1036, "", 1, 2, nullptr},
    {ManyStrings(), 1037, "", 1, -1, nullptr},
    {"} ;", 1038, "", 1, 0, "}"},
    {"create t (a int not key);", 1039, "", 1, 20, "key"},
    {"? foo(1);", 1040, "foo", 1, 2, "foo"},
    {"? выбор(1);", 1040, "выбор", 1, 2, "выбор"},
};

TEST(SyntaxErrorTest, EveryErrorFromASmallText) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // No options and a null third argument; the returned error and statement are all the test
    // inspects.
    const CompileResult result = Compile(Utf8To866(c.text), CompileOptions{}, nullptr);
    ASSERT_FALSE(result.ok());
    const SyntaxError& e = *result.error;
    EXPECT_EQ(e.number(), c.number);
    // `c_code` is the negated error number, the form shown as SQL/SYNT[-1030] in the log lines.
    EXPECT_EQ(e.c_code(), -c.number);
    EXPECT_EQ(e.argument, Utf8To866(c.argument));
    EXPECT_EQ(e.line, c.line);
    if (c.position >= 0) {
      EXPECT_EQ(e.position, c.position);
    }
    if (c.token_text != nullptr) {
      EXPECT_EQ(e.token_text, Utf8To866(c.token_text));
    }
    // Every number in the table must also have a non-empty text.
    EXPECT_FALSE(e.text().empty());
    // The statement block is installed anyway and ends with STOP, END.
    ASSERT_GE(result.statement.code.size(), 2u);
    EXPECT_EQ(result.statement.code[result.statement.code.size() - 2], 30);
    EXPECT_EQ(result.statement.code.back(), 0);
  }
}

// Texts are looked up by number, and either sign gives the same text. Numbers just outside
// kFirstSyntaxError..kLastSyntaxError, such as 999 and 1041, give an empty view.
TEST(SyntaxErrorTest, TextsAreThe866Table) {
  struct TextCase {
    int number;
    const char* utf8;
  } cases[] = {
      {1000, "Ошибка в синтаксисе"},
      {1006, "Ожидалась начало даты - символ '$'"},
      {1015, "Expected keyword table"},
      {1020, "После 'not' должно следовать 'between', 'like' или 'likecase'"},
      {1030, "Ожидалась точка с запятой ';'"},
      {1036, "Строковая константа длиннее 127 символов"},
      {1040, "Неизвестная встроенная функция"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(SyntaxErrorText(c.number), Utf8To866(c.utf8)) << c.number;
    EXPECT_EQ(SyntaxErrorText(-c.number), Utf8To866(c.utf8)) << c.number;
  }
  for (int n = kFirstSyntaxError; n <= kLastSyntaxError; ++n) {
    EXPECT_FALSE(SyntaxErrorText(n).empty()) << n;
  }
  EXPECT_TRUE(SyntaxErrorText(999).empty());
  EXPECT_TRUE(SyntaxErrorText(1041).empty());
}

// These texts are plain ASCII, so they compile without conversion, and the expected lines are
// compared after converting the output back to UTF-8. A one-character token such as `;` gets a
// leading space before "Около", while a word token does not.
TEST(SyntaxErrorTest, LogLines) {
  struct LogCase {
    const char* text;
    const char* lines;  // UTF-8
  } cases[] = {
      {"fix klient\nselect * from t;",
       "SQL/SYNT[-1030] Ожидалась точка с запятой ';'\nОколо: 'select', строка 2\n"},
      {"fix klient junk;", "SQL/SYNT[-1016] Ожидался конец оператора\n Около: ';', строка 1\n"},
      {"\n\n? foo(1);",
       "SQL/SYNT[-1040] Неизвестная встроенная функция ('foo')\nОколо: 'foo', строка 3\n"
       "Аргумент 'foo'\n"},
      {"{ ? 1;",
       "SQL/SYNT[-1031] Ожидалась закрывающая фигурная скобка '}'\nОколо: '', строка 1\n"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.text);
    const CompileResult result = Compile(c.text, CompileOptions{}, nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(Cp866ToUtf8(result.error->LogLines()), c.lines);
  }
  // A long name is cut to 39 characters in the message.
  const std::string name(60, 'f');
  const CompileResult result = Compile("? " + name + "(1);", CompileOptions{}, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(
      result.error->Message(),
      Utf8To866("SQL/SYNT[-1040] Неизвестная встроенная функция ('") + std::string(39, 'f') + "')");
}

// The first four bytes come from `? 1`. The failing `? ;` adds nothing, and `? 2` is never
// compiled.
TEST(SyntaxErrorTest, CompilationStopsAtTheFirstErrorKeepingEarlierCode) {
  const CompileResult result = Compile("? 1; ? ; ? 2;", CompileOptions{}, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->number(), 1009);
  // ? 1 compiled; the failing statement emitted nothing; then STOP, END.
  EXPECT_EQ(result.statement.code, (std::vector<uint8_t>{4, 1, 0, 29, 30, 0}));
}

TEST(SyntaxErrorTest, ScriptGrammarAssignmentAndComparison) {
  // A single = assigns, == compares; = followed by = or * is no assignment.
  EXPECT_TRUE(Compile("x = 1;", CompileOptions{}, nullptr).ok());
  EXPECT_TRUE(Compile("x == 1;", CompileOptions{}, nullptr).ok());
  EXPECT_TRUE(Compile("x == (1 + 2);", CompileOptions{}, nullptr).ok());
  // "=*" is not taken as an assignment, so this statement fails with 1016 rather than compiling.
  const CompileResult outer = Compile("x =* 1;", CompileOptions{}, nullptr);
  ASSERT_FALSE(outer.ok());
  EXPECT_EQ(outer.error->number(), 1016);
}

TEST(SyntaxErrorTest, UnqualifiedFieldWithTwoTables) {
  // (t.a = 5 and u.b = 6) or c = 7 over two tables: c names no table.
  const CompileResult result =
      Compile("select * from t, u where t.a = 5 and u.b = 6 or c = 7;", CompileOptions{}, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->number(), 1012);
  // With one table the same shape compiles to two and-groups, the first of two.
  const CompileResult one =
      Compile("select * from t where t.a = 5 and t.b = 6 or c = 7;", CompileOptions{}, nullptr);
  ASSERT_TRUE(one.ok());
}

}  // namespace
}  // namespace nx::sql

namespace nx::sql {
namespace {

// LogSyntaxError must write exactly the LogLines text to standard output.
TEST(SyntaxErrorTest, LogGoesToStandardOutput) {
  const CompileResult result = Compile("? foo(1);", CompileOptions{}, nullptr);
  ASSERT_FALSE(result.ok());
  ::testing::internal::CaptureStdout();
  LogSyntaxError(*result.error);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), result.error->LogLines());
}

}  // namespace
}  // namespace nx::sql
