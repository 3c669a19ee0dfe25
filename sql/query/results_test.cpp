// Reading a query's results through the exports: host buffers, seeking,
// packed rows, the column list, item evaluation on engine rows, browsing,
// the query description, and the misuse errors 14, 15 and 16.
#include "engine/base/byte_order.h"
#include "sql/query/query_description.h"
#include "sql/query/query_test_env.h"
#include "sql/run/registry.h"

namespace nx::sql::testing {
namespace {

using Rows = std::vector<std::string>;

class ResultsTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // part has a unique long id, a char name six wide with a key and an int qty without one, in
    // three rows with ids 1 to 3.
    MakeTable("part", {{"id", 7, 0, 2}, {"name", 0, 6, 1}, {"qty", 3, 0, 0}},
              {{1, "bolt", 40}, {2, "nut", 7}, {3, "washer", 12}});
  }
};

TEST_F(ResultsTest, HostBuffersTakeEachRowConverted) {
  // The rows with id >= 2 are nut and washer; the second item doubles qty, so 7 gives 14.
  ASSERT_EQ(Exec("select name, qty * 2, id from part where id >= 2;"), 0);
  char name[8];
  double twice = 0;
  int16_t id = 0;
  TNlHostBuffer b[3] = {{name, 0, 8, 0}, {&twice, 11, 8, 0}, {&id, 3, 2, 0}};
  // Binding two buffers for three items is refused with -16.
  EXPECT_EQ(SQLOPENRESULTS(0, b, 2), -16);
  ASSERT_EQ(SQLOPENRESULTS(0, b, 3), 0);
  ASSERT_EQ(SQLREADRESULTS(0), 0);
  // Char values are space-padded to the buffer length less the terminator: 8 bytes give nut and
  // four spaces.
  EXPECT_STREQ(name, "nut    ");
  EXPECT_EQ(twice, 14);
  EXPECT_EQ(id, 2);
  ASSERT_EQ(SQLREADRESULTS(0), 0);
  EXPECT_STREQ(name, "washer ");
  EXPECT_EQ(id, 3);
  // Back to the first row (of a record set, the position is its record
  // number).
  EXPECT_EQ(SQLSEEKRESULTS(0, 0, RSEEK_SET), 2);
  // Reading after the seek gives id 2 again, the first selected row.
  ASSERT_EQ(SQLREADRESULTSBUF(0, b, 3), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(SQLCLOSERESULTS(0), 0);
  // Once the results are closed, a read fails with -15.
  EXPECT_EQ(SQLREADRESULTS(0), -15);
}

TEST_F(ResultsTest, ResultsOfANonQueryOrAnEmptyQuery) {
  ASSERT_EQ(Exec("? 1;"), 0);
  // A non-query leaves no select results (-14), and an unknown cursor such as 99 gives -7.
  EXPECT_EQ(SQLOPENRESULTS(0, nullptr, 0), -14);
  int32_t count = 0;
  EXPECT_EQ(SQLCOLUMNCOUNT(0, &count), -14);
  EXPECT_EQ(SQLCOLUMNCOUNT(99, &count), -7);
  ASSERT_EQ(Exec("select id from part where id > 10;"), 0);
  // An empty select still opens and reads with result 0 and a last record count of 0; after
  // clearing, the cursor has no select results again.
  EXPECT_EQ(SQLOPENRESULTS(0, nullptr, 0), 0);
  EXPECT_EQ(SQLREADRESULTS(0), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 0);
  EXPECT_EQ(SQLCLEARRESULTS(0), 0);
  EXPECT_EQ(SQLCOLUMNCOUNT(0, &count), -14);
}

TEST_F(ResultsTest, PackedRowsLayTheItemsEndToEnd) {
  ASSERT_EQ(Exec("select id, name, qty from part;"), 0);
  TNlResultColumn cols[3] = {};
  ASSERT_EQ(SQLRESULTSELEMENTLIST(0, cols), 0);
  // long 4, char 6 and its terminator, int 2.
  EXPECT_EQ(cols[0].Type, 7);
  EXPECT_EQ(cols[0].Length, 4);
  EXPECT_EQ(cols[1].Type, 0);
  EXPECT_EQ(cols[1].Length, 7);
  EXPECT_EQ(cols[1].Offset, 4);
  EXPECT_EQ(cols[2].Type, 3);
  EXPECT_EQ(cols[2].Offset, 11);
  int32_t length = 0;
  ASSERT_EQ(SQLHIGHOPENRESULTS(0, &length), 0);
  // 4 + 7 + 2 gives 13 bytes per packed row.
  ASSERT_EQ(length, 13);
  uint8_t buffer[64] = {};
  int32_t position = -1;
  // Room for two rows from the second row on: rows 2 and 3.
  EXPECT_EQ(SQLHIGHSEEKREADRESULTS(0, 1, buffer, 2 * 13 + 5, &position), 26);
  // Row 2 is at bytes 0 to 12 with id at 0, name at 4 and qty at 11, and row 3 starts at 13; the 5
  // spare bytes do not hold a third row, so 26 bytes come back.
  EXPECT_EQ(LoadLeI32(buffer), 2);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer + 4), "nut   ");
  EXPECT_EQ(LoadLeI16(buffer + 11), 7);
  EXPECT_EQ(LoadLeI32(buffer + 13), 3);
  EXPECT_EQ(SQLHIGHCLOSERESULTS(0), 0);
  // A second high close returns 1 instead of 0.
  EXPECT_EQ(SQLHIGHCLOSERESULTS(0), 1);
}

TEST_F(ResultsTest, AggregatesOnlyGiveOnePackedRowAtRowZero) {
  ASSERT_EQ(Exec("select count(*), sum(qty) from part;"), 0);
  int32_t length = 0;
  ASSERT_EQ(SQLHIGHOPENRESULTS(0, &length), 0);
  // Two long aggregates make an 8-byte row; position 1 reads nothing, and position 0 gives count 3
  // and sum 40 + 7 + 12 = 59.
  ASSERT_EQ(length, 8);
  uint8_t buffer[16] = {};
  int32_t position = 0;
  EXPECT_EQ(SQLHIGHSEEKREADRESULTS(0, 1, buffer, sizeof buffer, &position), 0);
  EXPECT_EQ(SQLHIGHSEEKREADRESULTS(0, 0, buffer, sizeof buffer, &position), 8);
  EXPECT_EQ(LoadLeI32(buffer), 3);
  EXPECT_EQ(LoadLeI32(buffer + 4), 59);
}

TEST_F(ResultsTest, ItemsEvaluateOnAnEngineRow) {
  ASSERT_EQ(Exec("select name, qty + 1 from part where id = 3;"), 0);
  TSAB* sab = nullptr;
  ASSERT_EQ(SQLSABRESULTS(0, &sab), 0);
  // The engine row is read straight from the cursor's result set and the items are then evaluated
  // on it: qty + 1 has type 3 and gives 12 + 1 = 13 for washer.
  ASSERT_EQ(NXOPENRESULTS(sab, 0, nullptr, 0), 0);
  uint8_t row[64] = {};
  ASSERT_GT(NXREADRESULTS(sab, row, sizeof row), 0);
  NXCLOSERESULTS(sab);
  int32_t type = -1, length = 0;
  ASSERT_EQ(SQLCOLUMNEXPRTYPE(0, 1, row, &type, &length), 0);
  EXPECT_EQ(type, 3);
  char text[16] = {};
  ASSERT_EQ(SQLCOLUMNEVAL(0, 0, row, text, sizeof text), 0);
  EXPECT_STREQ(text, "washer");
  int16_t value = 0;
  ASSERT_EQ(SQLCOLUMNEVAL(0, 1, row, &value, sizeof value), 0);
  EXPECT_EQ(value, 13);
  // Item 5 does not exist and the call returns 1.
  EXPECT_EQ(SQLCOLUMNEVAL(0, 5, row, &value, sizeof value), 1);
}

TEST_F(ResultsTest, BrowsePrintsOneLinePerRow) {
  ASSERT_EQ(Exec("select id, name from part where id <= 2;"), 0);
  session_->printed.clear();
  ASSERT_EQ(SQLBROWSERESULTS(0), 0);
  ASSERT_EQ(session_->printed.size(), 2u);
  // id fills 11 characters right-aligned, then a space and the padded name, and each line ends in
  // CR LF.
  EXPECT_EQ(session_->printed[0], "          1 bolt   \r\n");
  EXPECT_EQ(session_->printed[1], "          2 nut    \r\n");
}

TEST_F(ResultsTest, QueryDescriptionNamesTablesAndItems) {
  ASSERT_EQ(Exec("select p.name, qty + 1 from part p where id = 1;"), 0);
  SqlContext* cx = CurrentContext();
  std::optional<std::vector<uint8_t>> d = DescribeQuery(*cx, *cx->FindCursor(0));
  ASSERT_TRUE(d.has_value());
  // head 6 + one table 20 + join order 4 + count 2 + two items 21 each.
  ASSERT_EQ(d->size(), 6u + 20u + 4u + 2u + 42u);
  const uint8_t* p = d->data();
  // The table entry starts at 6: its name is at 8 and its alias at 17, the join order takes 26 to
  // 29, the item count is at 30 and items begin at 32.
  EXPECT_EQ(LoadLeI16(p), 71);
  EXPECT_EQ(LoadLeI16(p + 2), 0);  // a record set
  EXPECT_EQ(LoadLeI16(p + 4), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(p + 8), "part");
  EXPECT_STREQ(reinterpret_cast<const char*>(p + 17), "p");
  EXPECT_EQ(LoadLeI16(p + 26), 1);
  EXPECT_EQ(LoadLeI16(p + 28), LoadLeI16(p + 6));  // the private handle
  EXPECT_EQ(LoadLeI16(p + 30), 2);
  const uint8_t* item = p + 32;
  EXPECT_EQ(LoadLeI16(item), 0);       // table position
  EXPECT_EQ(LoadLeI16(item + 2), 2);   // field number of name
  EXPECT_EQ(LoadLeI16(item + 4), 0);   // char
  EXPECT_EQ(LoadLeI16(item + 6), 7);   // with its terminator
  EXPECT_EQ(LoadLeI16(item + 19), 2);  // a field
  item += 21;
  // The computed item names no table and no field, so both are -1.
  EXPECT_EQ(LoadLeI16(item), -1);
  EXPECT_EQ(LoadLeI16(item + 2), -1);
  EXPECT_EQ(LoadLeI16(item + 8), 7);   // after the name
}

}  // namespace
}  // namespace nx::sql::testing
