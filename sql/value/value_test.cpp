/*
 * Checks the value layer against fixed expectations: day numbers and their inverse, Convert
 * against a table of cases, formatted error messages, number texts under a decimal-comma locale,
 * and fixed-width column texts.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include "sql/value/convert.h"
#include "sql/value/date.h"
#include "sql/value/row_text.h"
#include "sql/value/sql_errors.h"
#include "sql/lex/cp866.h"

namespace nx::sql {
namespace {

// 1 and 65534 are the first and last day numbers of the range. The days just outside it, and an
// invalid leap day, give 0. The loop round-trips sample days through CivilFromDay, and 65535
// yields year 0.
TEST(SqlDateTest, DayNumbersCoverTheEngineRange) {
  EXPECT_EQ(DayNumber(1, 1, 1900), 1);
  EXPECT_EQ(DayNumber(4, 6, 2079), 65534);
  EXPECT_EQ(DayNumber(5, 6, 2079), 0);
  EXPECT_EQ(DayNumber(31, 12, 1899), 0);
  EXPECT_EQ(DayNumber(29, 2, 1999), 0);
  EXPECT_NE(DayNumber(29, 2, 2000), 0);
  for (uint32_t n : {1u, 59u, 60u, 36525u, 65534u}) {
    CivilDate d = CivilFromDay(n);
    EXPECT_EQ(DayNumber(d.day, d.month, d.year), n);
  }
  EXPECT_EQ(CivilFromDay(65535).year, 0u);
}

// One Convert call: source value, target type, width argument n, and the expected result, which is
// compared member by member.
struct ConvertCase {
  const char* name;
  Value in;
  ValueType to;
  int n;
  Value out;
};

// For char results, n pads with spaces or cuts, and numbers are right-aligned in it; an array is
// zero-filled to n. With n 0 the result keeps its natural length, so an int becomes two
// little-endian bytes and an array two hex digits per byte.
TEST(SqlConvertTest, FollowsTheConversionTable) {
  const ConvertCase cases[] = {
      {"char padded", Value::Char("ab"), ValueType::kChar, 4, Value::Char("ab  ")},
      {"char cut", Value::Char("abcdef"), ValueType::kChar, 3, Value::Char("abc")},
      {"int right aligned", Value::Int(42), ValueType::kChar, 5, Value::Char("   42")},
      {"long cut", Value::Long(123456), ValueType::kChar, 3, Value::Char("123")},
      {"array to hex", Value::Array(std::string("\x01\xAB", 2)), ValueType::kChar, 0,
       Value::Char("01AB")},
      {"hex to array", Value::Char("01ab"), ValueType::kArray, 3,
       Value::Array(std::string("\x01\xAB\x00", 3))},
      {"int to array", Value::Int(0x0102), ValueType::kArray, 0,
       Value::Array(std::string("\x02\x01", 2))},
      {"text to int", Value::Char(" -17xyz"), ValueType::kInt, 0, Value::Int(-17)},
      {"no digits", Value::Char("abc"), ValueType::kInt, 0, Value::Int(0)},
      {"double truncates", Value::Double(-7.9), ValueType::kLong, 0, Value::Long(-7)},
      {"word unsigned to long", Value::Integer(ValueType::kWord, 65535), ValueType::kLong, 0,
       Value::Long(65535)},
      {"text to double", Value::Char("2.5e1"), ValueType::kDouble, 0, Value::Double(25)},
      {"date text", Value::Char("31-12-1999"), ValueType::kDate, 0,
       Value::Date(DayNumber(31, 12, 1999))},
      {"date to text", Value::Date(DayNumber(1, 3, 1998)), ValueType::kChar, 0,
       Value::Char("01-03-1998")},
      {"double to text", Value::Double(3.5), ValueType::kChar, 0, Value::Char("3.5")},
  };
  // SCOPED_TRACE labels a failure with the case name. All four members are compared, so a stray
  // integer or real in a char result also fails.
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Value> got = Convert(c.in, c.to, c.n);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, c.out.type);
    EXPECT_EQ(got->bytes, c.out.bytes);
    EXPECT_EQ(got->integer, c.out.integer);
    EXPECT_DOUBLE_EQ(got->real, c.out.real);
  }
}

// Internal kinds give nullopt instead of a value.
TEST(SqlConvertTest, InternalKindsDoNotConvert) {
  EXPECT_FALSE(Convert(Value::Kind(ValueType::kUndefined, 0), ValueType::kInt).has_value());
  EXPECT_FALSE(Convert(Value::Kind(ValueType::kResultSet, 3), ValueType::kChar).has_value());
}

// The code keeps its sign, the text is in 866, and a text argument is cut to 20 characters. An
// unknown code still gets the SQL/? class and the unknown-code text.
TEST(SqlErrorTest, MessagesCarryClassCodeTextAndArgument) {
  EXPECT_EQ(FormatSqlError(-46), "SQL/RTL[-46] " + Utf8To866("Неправильный формат оператора"));
  EXPECT_EQ(FormatSqlError(-2019), "SQL/NX[-2019] " + Utf8To866("Ошибка при инициализации [Init]"));
  EXPECT_EQ(FormatSqlError(-11, ErrorArg::Text("abcdefghijklmnopqrstuvwxyz")),
            "SQL/RTL[-11] " + Utf8To866("Использование неинициализированной переменной") +
                " ('abcdefghijklmnopqrst')");
  EXPECT_EQ(FormatSqlError(-40, ErrorArg::Int(9)),
            "SQL/RTL[-40] " + Utf8To866("Неправильный адрес курсора") + " (9)");
  EXPECT_EQ(FormatSqlError(-777), "SQL/?[-777] " + Utf8To866("Неизвестный код ошибки"));
  EXPECT_EQ(FormatSqlError(0), "");
}

// uselocale switches only this thread, and it is restored before any ASSERT, so a failure cannot
// leave the comma locale active for later tests. The test is skipped when neither locale is
// installed.
TEST(SqlConvertTest, NumbersIgnoreTheHostLocale) {
  // A locale with a decimal comma, when the system has one.
  locale_t comma = newlocale(LC_NUMERIC_MASK, "ru_RU.UTF-8", static_cast<locale_t>(nullptr));
  if (comma == nullptr) comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  locale_t old = uselocale(comma);
  std::optional<Value> text = Convert(Value::Double(2.5), ValueType::kChar);
  std::optional<Value> number = Convert(Value::Char("3.25"), ValueType::kDouble);
  uselocale(old);
  freelocale(comma);
  ASSERT_TRUE(text && number);
  EXPECT_EQ(text->bytes, "2.5");
  EXPECT_DOUBLE_EQ(number->real, 3.25);
}

// Each column is the value's text fitted to the width for its type and n, then one trailing space,
// and the second check ties that length to ColumnWidth. Char and array take n itself, with arrays
// as hex. Numbers take a width of their own per type, so a long is right-aligned in 11 while a
// dword fills 10.
TEST(SqlRowTextTest, ColumnsHaveFixedWidths) {
  struct Case {
    Value v;
    int n;
    const char* text;
  } cases[] = {
      {Value::Char("abc"), 5, "abc   "},
      {Value::Char("abcdef"), 3, "abc "},
      {Value::Array(std::string("\x01\xFF", 2)), 2, "01FF "},
      {Value::Integer(ValueType::kByte, 7), 1, "  7 "},
      {Value::Int(-42), 2, "   -42 "},
      {Value::Integer(ValueType::kWord, 65535), 2, "65535 "},
      {Value::Date(DayNumber(9, 5, 1945)), 2, "09-05-1945 "},
      {Value::Integer(ValueType::kDword, 4000000000), 4, "4000000000 "},
      {Value::Long(-123456), 4, "    -123456 "},
      {Value::Real(ValueType::kFloat, 1.5), 4, "         1.5 "},
      {Value::Double(2.25), 8, "                2.25 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ColumnText(c.v, c.n), c.text);
    EXPECT_EQ(ColumnText(c.v, c.n).size(), static_cast<size_t>(ColumnWidth(c.v.type, c.n)));
  }
  // A non-element kind gives an empty column.
  EXPECT_EQ(ColumnText(Value::Kind(ValueType::kUndefined, 0), 3), "");
}

}  // namespace
}  // namespace nx::sql
