// The test tables hold exactly what their texts say: every type and its NULL
// is written through the engine and read back with NXREADRECORD, and the day
// numbers agree with dates counted independently.
#include <gtest/gtest.h>

#include <cstring>

#include "nxcore.h"
#include "sql/run/sql_test_env.h"
#include "sql/tests/table_fixture.h"

namespace nx::sql::testing {
namespace {

// DayNumber here takes year, month, day in that order; 1 March 1900 is 31 + 28 + 1 = 60 because
// 1900 has no 29 February.
TEST(TableFixture, DayNumbersCountFromFirstJanuary1900) {
  // Python: (date(y, m, d) - date(1900, 1, 1)).days + 1 (1900 is no leap year).
  EXPECT_EQ(DayNumber(1900, 1, 1), 1);
  EXPECT_EQ(DayNumber(1900, 3, 1), 60);
  EXPECT_EQ(DayNumber(2026, 12, 13), 46368);
  EXPECT_EQ(DayNumber(2079, 6, 4), 65534);
  // A day that does not exist and a day before 1 January 1900 both give 0.
  EXPECT_EQ(DayNumber(1900, 2, 29), 0);
  EXPECT_EQ(DayNumber(1899, 12, 31), 0);
  EXPECT_EQ(DateText(46368), "13-12-2026");
  EXPECT_EQ(DateText(60), "01-03-1900");
  // 2000 is a leap year (divisible by 400), so its 29 February round-trips.
  EXPECT_EQ(DateText(DayNumber(2000, 2, 29)), "29-02-2000");
}

TEST(TableFixture, EveryTypeAndNullReadsBackAsWritten) {
  TestDirectory dir;
  SqlSession session;
  ASSERT_EQ(session.init_result, 0);
  std::string error;
  TableSpec t;
  t.name = dir.path() + "/alltyp";
  for (const char* f : {"C char 8 null", "A array 3 null", "B byte null", "I int null",
                        "W word null", "D date null", "N number null", "L long null",
                        "DW dword null", "F float null", "CU currency null", "DB double null"}) {
    auto field = ParseField(f, error);
    ASSERT_TRUE(field) << error;
    t.fields.push_back(*field);
  }
  // The first row sets each type to a value, the second sets each to NULL, and the third holds an
  // empty char, a zero array, numeric zeros and day 1.
  const char* rows[] = {
      "Щука 1 | 0a0b00 | 200 | -300 | 65000 | 13-12-2026 | 70000 | -5 | 4000000000 | 1.5 | "
      "-2.25 | 1234.125",
      "NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL",
      " | 000000 | 0 | 0 | 0 | 01-01-1900 | 0 | 0 | 0 | 0 | 0 | 0"};
  for (const char* r : rows) t.rows.push_back(ParseRow(r));
  // The same rows are built twice: first left in the modification log, then folded into the
  // constant part under a name with "2" appended, because the first table already exists.
  for (bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "constant part" : "log");
    t.fold = fold;
    if (fold) t.name += "2";
    ASSERT_EQ(BuildTable(t), "");
    int16_t h = -1;
    ASSERT_EQ(NXTABLEOPEN(t.name.c_str(), "", "", 0, &h), 0);
    // The element list gives each field's type, offset and width, which locate and decode that
    // field inside the record buffer.
    std::vector<TNxElement> elements(t.fields.size());
    ASSERT_GE(NXTABLEELEMENTLIST(h, elements.data()), 0);
    int32_t length = 0;
    NXTABLERECORDLEN(h, &length);
    std::vector<uint8_t> record(static_cast<size_t>(length));
    for (int32_t n = 1; n <= 3; ++n) {
      ASSERT_EQ(NXREADRECORD(nullptr, h, n, record.data()), 0);
      std::vector<std::string> got;
      for (const TNxElement& e : elements) {
        got.push_back(ValueText(e.Type, record.data() + e.Offset, e.Width));
      }
      std::vector<std::string> want;
      // The expected text is the row's own value text, or "NULL" for a NULL, so ValueText must
      // reproduce each input as it was written.
      for (const auto& v : ParseRow(rows[n - 1])) want.push_back(v ? *v : "NULL");
      EXPECT_EQ(got, want) << "record " << n;
    }
    NXTABLECLOSE(h);
  }
}

TEST(TableFixture, RowsThatDoNotFitAreRefused) {
  TestDirectory dir;
  SqlSession session;
  std::string error;
  TableSpec t;
  t.name = dir.path() + "/bad";
  t.fields.push_back(*ParseField("C char 3", error));
  t.fields.push_back(*ParseField("L long", error));
  // "abcd" is wider than char 3, "x1" is not a long, and a one-value row does not match two
  // fields; BuildTable must report an error for each.
  t.rows.push_back(ParseRow("abcd | 1"));
  EXPECT_NE(BuildTable(t), "");
  t.name = dir.path() + "/bad2";
  t.rows = {ParseRow("abc | x1")};
  EXPECT_NE(BuildTable(t), "");
  t.name = dir.path() + "/bad3";
  t.rows = {ParseRow("abc")};
  EXPECT_NE(BuildTable(t), "");
  // "chr" is not a type name, and char without a width is not a field.
  EXPECT_FALSE(ParseField("X chr 3", error));
  EXPECT_FALSE(ParseField("X char", error));
}

}  // namespace
}  // namespace nx::sql::testing
