// Unions through temporary tables: rows in part order with duplicates, the
// temporary tables' names and lifetime, and the description of the result.
#include <dirent.h>

#include <cstring>
#include <set>

#include "engine/base/byte_order.h"
#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

using Rows = std::vector<std::string>;

class UnionTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    MakeTable("part", {{"id", 7, 0, 2}, {"name", 0, 6, 1}, {"qty", 3, 0, 0}},
              {{1, "bolt", 40}, {2, "nut", 7}, {3, "washer", 12}});
    MakeTable("tool", {{"code", 7, 0, 2}, {"title", 0, 12, 0}},
              {{10, "wrench"}, {11, "screwdriver"}});
  }

  // The temporary tables (NL + six digits + .nxb) in the engine's directory.
  std::set<std::string> TempTables() {
    char directory[160] = {};
    std::set<std::string> out;
    if (NXTMPPATH(directory) == nullptr) return out;
    DIR* d = opendir(directory);
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (n.size() == 12 && n.rfind("nl", 0) == 0 && n.substr(8) == ".nxb" &&
          n.find_first_not_of("0123456789", 2) == 8) {
        out.insert(n);
      }
    }
    closedir(d);
    return out;
  }
};

TEST_F(UnionTest, PartsFollowEachOtherAndKeepDuplicates) {
  EXPECT_EQ(Query("select name, qty from part where qty > 10 union "
                  "select title, code from tool union select name, qty from part where id = 1;"),
            (Rows{"bolt|40", "washer|12", "wrench|10", "screwd|11", "bolt|40"}));
  EXPECT_EQ(SQLLASTRECCOUNT(), 5);
  // A text longer than the first part's field is cut to it.
  EXPECT_EQ(Query("select name from part where id = 2 union select title from tool;"),
            (Rows{"nut", "wrench", "screwd"}));
}

TEST_F(UnionTest, TheTemporaryTableLivesAsLongAsTheResults) {
  EXPECT_TRUE(TempTables().empty());
  ASSERT_EQ(Exec("select id from part union select code from tool;"), 0);
  int32_t other = SQLCURSOROPEN();
  ASSERT_EQ(SQLEVAL(other, "select name from part union select title from tool;"), 0);
  // Two unions at once: two tables, never one shared.
  EXPECT_EQ(TempTables().size(), 2u);
  // The description names the temporary table as the query's one table.
  uint8_t info[256] = {};
  int32_t length = 0;
  ASSERT_EQ(SQLCURSORINTERNALINFO(0, info, sizeof info, &length), 0);
  EXPECT_EQ(LoadLe16(info + 4), 1);
  std::string name(reinterpret_cast<char*>(info + 8));
  EXPECT_EQ(name.size(), 8u);
  EXPECT_EQ(name.rfind("NL", 0), 0u);
  EXPECT_EQ(RowsOf(other), (Rows{"bolt", "nut", "washer", "wrench", "screwd"}));
  EXPECT_EQ(SQLCLEARRESULTS(0), 0);
  EXPECT_EQ(TempTables().size(), 1u);
  EXPECT_EQ(SQLCURSORCLOSE(other), 0);
  EXPECT_TRUE(TempTables().empty());
}

TEST_F(UnionTest, AFailedPartLeavesNoResultsAndNoTable) {
  // The part's own error is the statement's; the end of the union adds none.
  EXPECT_EQ(Exec("select id from part union select nosuch from tool;"), -35);
  int32_t count = 0;
  EXPECT_EQ(SQLCOLUMNCOUNT(0, &count), -14);
  EXPECT_TRUE(TempTables().empty());
}

TEST_F(UnionTest, PartsOfEveryKindKeepTheirRowsAndOrder) {
  MakeTable("use", {{"part", 7, 0, 1}, {"tool", 7, 0, 1}},
            {{1, 10}, {1, 11}, {2, 10}, {3, 11}, {3, 10}});
  // One row of aggregates, then a record set.
  EXPECT_EQ(Query("select max(qty), count(*) from part union "
                  "select id, qty from part where id = 3;"),
            (Rows{"40|3", "3|12"}));
  // Grouped rows (in the order of the group key), then a record set.
  EXPECT_EQ(Query("select part, count(*) from use group by part "
                  "union select id, qty from part where id = 2;"),
            (Rows{"1|2", "2|1", "3|2", "2|7"}));
  // A join whose rows are not one table's records, then a record set.
  EXPECT_EQ(Query("select part.name, tool.title from part, use, tool "
                  "where part.id = use.part and use.tool = tool.code and part.id = 3 "
                  "and tool.code = 11 union select name, name from part where id < 3;"),
            (Rows{"washer|screwdriver", "bolt|bolt", "nut|nut"}));
}

TEST_F(UnionTest, ManyRowsCrossTheBatchesInOrder) {
  // Rows of about 100 bytes: a few hundred fill one 64 KiB batch.
  constexpr int kRows = 2000, kSplit = 700;
  std::vector<std::vector<Cell>> rows;
  std::string pad(90, 'x');
  for (int i = 1; i <= kRows; ++i) rows.push_back({i, (std::to_string(i) + pad).c_str()});
  MakeTable("big", {{"id", 7, 0, 2}, {"note", 0, 96, 0}}, rows);
  Rows expected;
  for (int i = kSplit + 1; i <= kRows; ++i) expected.push_back(std::to_string(i));
  for (int i = 1; i <= kSplit; ++i) expected.push_back(std::to_string(i));
  Rows got = Query("select id, note from big where id > " + std::to_string(kSplit) +
                   " union select id, note from big where id <= " + std::to_string(kSplit) + ";");
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].substr(0, got[i].find('|')), expected[i]) << i;
    ASSERT_EQ(got[i].substr(got[i].find('|') + 1, 60), (expected[i] + pad).substr(0, 60)) << i;
  }
}

TEST_F(UnionTest, TextOfAWindowsCodePageTableIsKeptAsRead) {
  TNxElement e;
  std::memset(&e, 0, sizeof e);
  e.Type = 0;
  e.Width = 4;
  std::strcpy(e.Name, "word");
  int16_t h = -1;
  ASSERT_GE(NXTABLECREATE("ansi", &e, 1, "", "", "", 0x40, &h), 0);
  // Bytes that the two code pages map differently.
  const char kWord[4] = {'\xC0', '\xE0', '\x80', 'z'};
  char record[4];
  std::memcpy(record, kWord, 4);
  ASSERT_GE(NXRECORDADD(h, record), 0);
  ASSERT_GE(NXTABLECLOSE(h), 0);
  Rows plain = Query("select word from ansi;");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0], std::string(kWord, 4));
  EXPECT_EQ(Query("select word from ansi union select word from ansi;"), (Rows{plain[0], plain[0]}));
}

TEST_F(UnionTest, AGroupedJoinIsFinishedThroughATemporaryTable) {
  // Each part row joins two tools, so the part table's records repeat in
  // the join: the sums count every joined row.
  MakeTable("use", {{"part", 7, 0, 1}, {"tool", 7, 0, 1}},
            {{1, 10}, {1, 11}, {2, 10}, {3, 11}, {3, 10}});
  EXPECT_EQ(Query("select tool.title, sum(part.qty) from part, use, tool "
                  "where part.id = use.part and use.tool = tool.code group by tool.title;"),
            (Rows{"screwdriver|52", "wrench|59"}));
  EXPECT_EQ(TempTables().size(), 1u);
  EXPECT_EQ(SQLCLEARRESULTS(0), 0);
  EXPECT_TRUE(TempTables().empty());
}

}  // namespace
}  // namespace nx::sql::testing
