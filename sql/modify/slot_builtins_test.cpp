// Result sets moved between cursors, slots and tables by scripts: SabFromCurs
// and SabToCurs, nxDeleteRecords on a held slot, cursphoto in photo mode and
// create_cluster over a join. Expected rows are worked out from the tables'
// rows written here.
#include <dirent.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

using Rows = std::vector<std::string>;

class SlotBuiltinsTest : public QueryTest {
 protected:
  TNlInitRec Record() override {
    TNlInitRec rec = TestInitRecord();
    rec.OpenMode = OpenMode();
    return rec;
  }
  virtual int32_t OpenMode() { return 0; }
  void SetUp() override {
    QueryTest::SetUp();
    // part: record n has id n.
    MakeTable("part", {{"id", 7, 0, 2}, {"kind", 0, 4, 1}, {"qty", 3, 0, 0}},
              {{1, "bolt", 40}, {2, "nut", 7}, {3, "pin", 12}, {4, "cap", 3}});
  }

  // The value a script gives through retcode, read as a 32-bit integer.
  int32_t Value(const std::string& text) {
    SQLCLEARRETCODE();
    EXPECT_EQ(Exec("retcode(" + text + ");"), 0) << text;
    int32_t type = -1, count = 0;
    int32_t value = 0;
    char buffer[16] = {};
    EXPECT_EQ(SQLREADRETCODE(&type, &count, buffer, sizeof buffer), 0);
    if (type == 3) {
      int16_t v;
      std::memcpy(&v, buffer, 2);
      value = v;
    } else {
      std::memcpy(&value, buffer, 4);
    }
    return value;
  }
};

TEST_F(SlotBuiltinsTest, ResultsTakenIntoASlotComeBackToTheirCursorWhole) {
  int32_t c1 = SQLCURSOROPEN();
  std::string n1 = std::to_string(c1);
  ASSERT_EQ(SQLEVAL(c1, "select id, kind from part where qty > 10;"), 0);  // ids 1 and 3
  ASSERT_EQ(Exec("var s;"), 0);
  ASSERT_EQ(Exec("s = SabFromCurs(" + n1 + ");"), 0);
  int32_t slot = Value("s");
  EXPECT_GE(slot, 0);
  // The cursor keeps nothing; a second take and an unknown cursor give -1.
  EXPECT_EQ(RowsOf(c1), (Rows{"<no results>"}));
  EXPECT_EQ(Value("SabFromCurs(" + n1 + ")"), -1);
  EXPECT_EQ(Value("SabFromCurs(99)"), -1);
  // The slot's set stays a readable record set.
  EXPECT_EQ(Value("nxResultsType(s)"), 0);

  EXPECT_EQ(Value("SabToCurs(99, s)"), -1);
  EXPECT_EQ(Value("SabToCurs(ThisCurs(), s)"), -1);  // the running cursor
  EXPECT_EQ(Value("SabToCurs(" + n1 + ", s)"), 0);
  EXPECT_EQ(RowsOf(c1), (Rows{"1|bolt", "3|pin"}));
  int32_t count = 0;
  EXPECT_EQ(SQLCURSORLASTRECCOUNT(c1, &count), 0);
  EXPECT_EQ(count, 2);
  // The slot is the cursor's now: a script can neither free it nor give it
  // again.
  EXPECT_EQ(Value("SabFree(s)"), -1);
  EXPECT_EQ(Value("SabToCurs(" + n1 + ", s)"), -1);
  EXPECT_EQ(RowsOf(c1), (Rows{"1|bolt", "3|pin"}));

  // CursClear frees them (and the slot with them); never cursor 0 or an
  // unknown cursor.
  EXPECT_EQ(Value("CursClear(0)"), -1);
  EXPECT_EQ(Value("CursClear(99)"), -1);
  EXPECT_EQ(Value("CursClear(" + n1 + ")"), 0);
  EXPECT_EQ(RowsOf(c1), (Rows{"<no results>"}));
}

TEST_F(SlotBuiltinsTest, ResultsGivenToAnotherCursorAreItsBareResultSet) {
  int32_t c1 = SQLCURSOROPEN(), c2 = SQLCURSOROPEN();
  ASSERT_EQ(SQLEVAL(c1, "select id, kind from part where qty > 10;"), 0);  // records 1 and 3
  ASSERT_EQ(Exec("var s;"), 0);
  ASSERT_EQ(Exec("s = SabFromCurs(" + std::to_string(c1) + ");"), 0);
  EXPECT_EQ(Value("SabToCurs(" + std::to_string(c2) + ", s)"), 0);
  int32_t count = 0;
  EXPECT_EQ(SQLCURSORLASTRECCOUNT(c2, &count), 0);
  EXPECT_EQ(count, 2);
  // Read raw: the record number, then the record (id first).
  int32_t length = 0, type = -1;
  ASSERT_EQ(SQLCURSOROPENRESULTS(c2, 0, &length, &type), 0);
  EXPECT_EQ(type, 0);
  ASSERT_GE(length, 8);
  std::vector<uint8_t> rows(static_cast<size_t>(length) * 4);
  int32_t got = SQLCURSORREADRESULTS(c2, rows.data(), static_cast<int32_t>(rows.size()));
  ASSERT_EQ(got, 2 * length);
  int32_t recno[2], id[2];
  for (int i = 0; i < 2; ++i) {
    std::memcpy(&recno[i], rows.data() + i * length, 4);
    std::memcpy(&id[i], rows.data() + i * length + 4, 4);
  }
  EXPECT_EQ(recno[0], 1);
  EXPECT_EQ(recno[1], 3);
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(id[1], 3);
  EXPECT_EQ(SQLCURSORCLOSERESULTS(c2), 0);
  // c1 still runs its own statement.
  EXPECT_EQ(SQLEXEC(c1), 0);
  EXPECT_EQ(RowsOf(c1), (Rows{"1|bolt", "3|pin"}));
}

TEST_F(SlotBuiltinsTest, ScriptsFreeOnlyTheSlotsTheyHold) {
  int32_t c1 = SQLCURSOROPEN();
  ASSERT_EQ(SQLEVAL(c1, "select id from part where qty > 10;"), 0);
  // Slot numbers 0 .. 29 include the one holding c1's results.
  for (int s = 0; s < 30; ++s) EXPECT_EQ(Value("SabFree(" + std::to_string(s) + ")"), -1) << s;
  EXPECT_EQ(RowsOf(c1), (Rows{"1", "3"}));
  ASSERT_EQ(Exec("var a;"), 0);
  ASSERT_EQ(Exec("a = SabAlloc();"), 0);
  EXPECT_EQ(Value("SabFree(a)"), 0);
  EXPECT_EQ(Value("SabFree(a)"), -1);
  // An empty slot given to a cursor leaves it with an empty result.
  ASSERT_EQ(Exec("a = SabAlloc();"), 0);
  EXPECT_EQ(Value("SabToCurs(" + std::to_string(c1) + ", a)"), 0);
  EXPECT_EQ(Value("SabFromCurs(" + std::to_string(c1) + ")"), -1);
}

TEST_F(SlotBuiltinsTest, DeleteRecordsDeletesTheSlotsSet) {
  int32_t c1 = SQLCURSOROPEN();
  ASSERT_EQ(SQLEVAL(c1, "select id from part where qty < 10;"), 0);  // ids 2 and 4
  ASSERT_EQ(Exec("var s;"), 0);
  ASSERT_EQ(Exec("s = SabFromCurs(" + std::to_string(c1) + ");"), 0);
  EXPECT_EQ(Value("nxDeleteRecords(-1)"), -1);
  EXPECT_EQ(Value("nxDeleteRecords(s)"), 2);
  EXPECT_EQ(Value("SabFree(s)"), 0);
  EXPECT_EQ(Query("select id from part where id > 0;"), (Rows{"1", "3"}));
}

TEST_F(SlotBuiltinsTest, CreateClusterStoresTheRecordsOfEachJoinedRow) {
  MakeTable("orders", {{"no", 7, 0, 2}, {"part", 7, 0, 1}}, {{10, 3}, {11, 1}, {12, 3}});
  EXPECT_EQ(Value("create_cluster('nores')"), 1);
  // Rows of the join: order 10 (record 1) with part 3, 11 (2) with 1, 12 (3)
  // with 3; the cluster holds each row's record numbers, in join order.
  ASSERT_EQ(
      Exec("var rc; select orders.no, part.kind from orders, part where orders.part = part.id; "
           "rc = create_cluster('clu');"),
      0);
  EXPECT_EQ(Value("rc"), 0);
  EXPECT_EQ(Value("fieldcnt('clu')"), 2);
  EXPECT_EQ(Value("fieldtype('clu', 1)"), 7);
  Rows rows = Query("select * from clu;");
  std::sort(rows.begin(), rows.end());
  Rows expected = {"1|3", "2|1", "3|3"};
  Rows swapped = {"1|2", "3|1", "3|3"};  // the same rows, part first
  EXPECT_TRUE(rows == expected || rows == swapped) << ::testing::PrintToString(rows);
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
    if (n.size() == 12 && n.rfind("nl", 0) == 0 && n.substr(8) == ".nxb") out.insert(n);
  }
  closedir(d);
  return out;
}

// A union's rows live in its temporary table: the table goes with the
// results into the slot, comes back with them to their own cursor, stays
// in the slot when another cursor is offered them, and is dropped when the
// slot is freed or the context ends.
TEST_F(SlotBuiltinsTest, AUnionsTemporaryTableGoesWithItsResults) {
  const std::string kUnion =
      "select kind from part where id = 1 union select kind from part where id = 4;";
  int32_t c1 = SQLCURSOROPEN(), c2 = SQLCURSOROPEN();
  std::string n1 = std::to_string(c1), n2 = std::to_string(c2);
  ASSERT_EQ(SQLEVAL(c1, kUnion.c_str()), 0);
  ASSERT_EQ(TempTables().size(), 1u);
  ASSERT_EQ(Exec("var s;"), 0);
  ASSERT_EQ(Exec("s = SabFromCurs(" + n1 + ");"), 0);
  EXPECT_EQ(TempTables().size(), 1u);
  EXPECT_EQ(Value("SabToCurs(" + n2 + ", s)"), -1);
  EXPECT_EQ(TempTables().size(), 1u);
  EXPECT_EQ(Value("SabToCurs(" + n1 + ", s)"), 0);
  EXPECT_EQ(RowsOf(c1), (Rows{"bolt", "cap"}));
  ASSERT_EQ(Exec("s = SabFromCurs(" + n1 + ");"), 0);
  EXPECT_EQ(Value("SabFree(s)"), 0);
  EXPECT_TRUE(TempTables().empty());

  // Taken and never freed: the context's end drops it.
  ASSERT_EQ(SQLEVAL(c1, kUnion.c_str()), 0);
  ASSERT_EQ(Exec("s = SabFromCurs(" + n1 + ");"), 0);
  EXPECT_EQ(TempTables().size(), 1u);
  char directory[160] = {};
  ASSERT_NE(NXTMPPATH(directory), nullptr);
  session_.reset();
  int left = 0;  // the directory itself may go with the context
  if (DIR* d = opendir(directory)) {
    while (dirent* e = readdir(d)) left += strncasecmp(e->d_name, "nl", 2) == 0;
    closedir(d);
  }
  EXPECT_EQ(left, 0);
}

class CursPhotoTest : public SlotBuiltinsTest {
 protected:
  int32_t OpenMode() override { return 9; }  // photo mode, shared
};

TEST_F(CursPhotoTest, ACursorsResultsBecomeTheTablesPhoto) {
  EXPECT_EQ(Value("cursphoto(99)"), 1);
  int32_t c1 = SQLCURSOROPEN();
  ASSERT_EQ(SQLEVAL(c1, "select id from part where qty > 10;"), 0);  // state: 4 records
  ASSERT_EQ(Exec("insert into part values (5, 'nail', 50);"), 0);
  ASSERT_EQ(Exec("fix part;"), 0);
  EXPECT_EQ(Query("select id from part where qty > 20;"), (Rows{"1", "5"}));
  // The copy of c1's results, taken before record 5, is the photo now.
  EXPECT_EQ(Value("cursphoto(" + std::to_string(c1) + ")"), 0);
  EXPECT_EQ(Query("select id from part where qty > 20;"), (Rows{"1"}));
  // It outlives the cursor.
  EXPECT_EQ(SQLCURSORCLOSE(c1), 0);
  EXPECT_EQ(Query("select id from part where qty > 20;"), (Rows{"1"}));
  ASSERT_EQ(Exec("fix part;"), 0);
  EXPECT_EQ(Query("select id from part where qty > 20;"), (Rows{"1", "5"}));
  // Results of a table the context no longer has open: 4.
  int32_t c2 = SQLCURSOROPEN();
  ASSERT_EQ(SQLEVAL(c2, "select id from part where qty > 10;"), 0);
  ASSERT_EQ(Exec("close part;"), 0);
  EXPECT_EQ(Value("cursphoto(" + std::to_string(c2) + ")"), 4);
}

}  // namespace
}  // namespace nx::sql::testing
