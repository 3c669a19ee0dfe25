// Named transactions, the engine callbacks of modification, and two
// processes changing one record through the library at the same time.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/testing/run_in_child.h"
#include "sql/modify/modify_state.h"
#include "sql/query/result_rows.h"
#include "sql/run/registry.h"
#include "sql/run/session.h"
#include "sql/lex/cp866.h"
#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

class TransactionTest : public QueryTest {
 protected:
  TNlInitRec Record() override {
    TNlInitRec rec = TestInitRecord();
    rec.Nx.TransMode = 1;
    return rec;
  }
  void SetUp() override {
    QueryTest::SetUp();
    MakeTable("stock", {{"Id", 7, 4, 2}, {"Qty", 7, 4, 0}}, {{1, 10}, {2, 20}});
  }
  std::vector<std::string> Stock() { return Query("select Id, Qty from stock order by Id;"); }
};

TEST_F(TransactionTest, RollbackUndoesEveryChangeOfTheTransaction) {
  ASSERT_EQ(Exec("begin w table stock; update stock set Qty = Qty + 5 where Id = 1; "
                 "insert into stock values (3, 30); delete from stock where Id = 2;"),
            0);
  EXPECT_EQ(Stock(), (std::vector<std::string>{"1|15", "3|30"}));
  ASSERT_EQ(Exec("rollback w;"), 0);
  EXPECT_EQ(Stock(), (std::vector<std::string>{"1|10", "2|20"}));
}

TEST_F(TransactionTest, CommitKeepsTheChangesAndForgetsTheName) {
  ASSERT_EQ(Exec("begin work w table stock; update stock set Qty = 0 where Id = 2;"), 0);
  ASSERT_EQ(Exec("commit work w;"), 0);
  EXPECT_EQ(Stock(), (std::vector<std::string>{"1|10", "2|0"}));
  // The name is gone: a second commit or a rollback names nothing.
  EXPECT_EQ(Exec("commit w;"), -10);
  EXPECT_EQ(LastMessage(), "SQL/RTL[-10] " + Utf8To866("Операция запрещена") + " ('w')");
  EXPECT_EQ(Exec("rollback w;"), -10);
  EXPECT_EQ(Stock(), (std::vector<std::string>{"1|10", "2|0"}));
}

TEST_F(TransactionTest, BeginOfARunningNameRollsTheFirstOneBack) {
  ASSERT_EQ(Exec("begin w table stock; update stock set Qty = 1 where Id = 1;"), 0);
  ASSERT_EQ(Exec("begin w table stock; update stock set Qty = 2 where Id = 2;"), 0);
  ASSERT_EQ(Exec("commit w;"), 0);
  EXPECT_EQ(Stock(), (std::vector<std::string>{"1|10", "2|2"}));
}

TEST_F(TransactionTest, TheEndOfTheContextRollsBackWhatWasNotCommitted) {
  ASSERT_EQ(Exec("begin w table stock; delete from stock;"), 0);
  session_.reset();
  session_ = std::make_unique<SqlSession>(Record());
  EXPECT_EQ(Stock(), (std::vector<std::string>{"1|10", "2|20"}));
}

class NoTransactionTest : public TransactionTest {
 protected:
  TNlInitRec Record() override { return TestInitRecord(); }
};

TEST_F(NoTransactionTest, BeginAndCommitDoNothingAndRollbackIsRefused) {
  ASSERT_EQ(Exec("begin w table stock; update stock set Qty = 1 where Id = 1; commit w;"), 0);
  ASSERT_EQ(Exec("begin w table stock; update stock set Qty = 2 where Id = 2;"), 0);
  // Nothing can be undone: the script is told so.
  EXPECT_EQ(Exec("rollback w;"), -10);
  EXPECT_EQ(Stock(), (std::vector<std::string>{"1|1", "2|2"}));
}

class OpenTableTest : public QueryTest {};

TEST_F(OpenTableTest, InfoAndElementsOfARegisteredTable) {
  MakeTable("stock", {{"Id", 7, 4, 2}, {"Qty", 7, 4, 0}}, {{1, 10}, {2, 20}});
  uint8_t info[166];
  EXPECT_EQ(SQLTABLEINFO("stock", info), -24);
  EXPECT_EQ(SQLOPENTABLE("nosuch", "", ""), -22);
  ASSERT_EQ(SQLOPENTABLE("stock", "", ""), 0);
  std::memset(info, 0xEE, sizeof info);
  ASSERT_EQ(SQLTABLEINFO("stock", info), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 129), "stock");
  auto u16 = [&](int at) { return info[at] | (info[at + 1] << 8); };
  auto u32 = [&](int at) { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
  EXPECT_EQ(u16(138), 2);   // fields
  EXPECT_EQ(u16(140), 0);   // groups
  EXPECT_EQ(u16(142), 0);   // substrings
  EXPECT_EQ(u32(144), 8u);  // record length
  EXPECT_EQ(u32(148), 2u);  // constant-part records
  EXPECT_EQ(u32(152), 0u);  // added
  ASSERT_EQ(Exec("insert into stock values (3, 30); delete from stock where Id = 1;"), 0);
  ASSERT_EQ(SQLTABLEINFO("stock", info), 0);
  EXPECT_EQ(u32(152), 1u);  // added
  EXPECT_EQ(u32(156), 0u);  // modified
  EXPECT_EQ(u32(160), 1u);  // deleted

  TNxElement list[2];
  ASSERT_EQ(SQLTABLEELEMENTLIST("stock", list), 0);
  EXPECT_STREQ(list[0].Name, "Id");
  EXPECT_STREQ(list[1].Name, "Qty");
  EXPECT_EQ(list[1].Offset, 4);
  EXPECT_EQ(list[0].Flags & 3, 2);

  EXPECT_EQ(SQLCLOSETABLE("stock"), 0);
  EXPECT_EQ(SQLTABLEINFO("stock", info), -24);
  EXPECT_EQ(SQLTABLEELEMENTLIST("stock", list), -24);
  EXPECT_EQ(SQLCLOSETABLE("stock"), 0);
}

TEST_F(OpenTableTest, ResultsToTableWritesTheQueryRowsIntoANewTable) {
  MakeTable("stock", {{"Id", 7, 4, 2}, {"Qty", 7, 4, 0}}, {{1, 10}, {2, 20}, {3, 30}});
  ASSERT_EQ(Exec("select Id, Qty * 2 from stock where Qty > 15;"), 0);
  EXPECT_EQ(SQLRESULTSTOTABLE(0, "big"), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 2);
  // The cursor keeps its results: a second table of them.
  EXPECT_EQ(SQLRESULTSTOTABLE(0, "big2"), 0);
  EXPECT_EQ(SQLRESULTSTOTABLE(0, "big"), -2017);  // never replaced
  EXPECT_EQ(SQLRESULTSTOTABLE(0, ""), -20);
  EXPECT_EQ(SQLRESULTSTOTABLE(99, "x"), -40);
  EXPECT_EQ(Query("select * from big2 order by Id;"), (std::vector<std::string>{"2|40", "3|60"}));
  ASSERT_EQ(Exec("? 1;"), 0);
  EXPECT_EQ(SQLRESULTSTOTABLE(0, "none"), -14);
}

// The engine's copy callback makes the record of one row: every item on
// the row, stored into its target field.
TEST_F(OpenTableTest, TheCopyCallbackMakesTheRecordOfARow) {
  MakeTable("stock", {{"Id", 7, 4, 2}, {"Qty", 7, 4, 0}}, {{1, 10}, {2, 20}});
  MakeTable("dest", {{"A", 7, 4, 0}, {"B", 7, 4, 0}}, {});
  ASSERT_EQ(Exec("select Qty + 1, Id from stock where Id = 2;"), 0);
  SqlContext* cx = CurrentContext();
  ASSERT_NE(cx, nullptr);
  Cursor* c = SelectCursor(*cx, 0);
  ASSERT_NE(c, nullptr);
  QueryResults* r = QueryResultsOf(*cx, *c);
  ASSERT_NE(r, nullptr);
  RegisteredTable* dest = ReachTable(*cx, "dest");
  ASSERT_NE(dest, nullptr);
  RowCopier copier(*cx, *c, *r, *dest, {2, 1});
  ASSERT_TRUE(OpenRows(*cx, *r));
  ASSERT_EQ(ReadRow(*cx, *r), 1);
  uint8_t record[8];
  std::memset(record, 0xEE, sizeof record);
  RowMaker* maker = &copier;  // the user data the engine's copy is given
  EXPECT_EQ(ADDINSFUNC(r->row.data(), record, maker), 1);
  int32_t a, b;
  std::memcpy(&a, record, 4);
  std::memcpy(&b, record + 4, 4);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 21);
  EXPECT_EQ(ADDSELFUNC(nullptr, record, maker), 0);
  EXPECT_EQ(ADDINSFUNC(r->row.data(), record, nullptr), 0);
  CloseRows(*r);
}

// An insert from a query adds the rows a unique key accepts in one operation;
// the refused ones are counted in error 2014 and set aside in `PROBLEM`.
TEST_F(OpenTableTest, InsertFromAQuerySetsRefusedRecordsAside) {
  MakeTable("stock", {{"Id", 7, 4, 2}, {"Qty", 7, 4, 0}}, {{1, 10}, {2, 20}, {3, 30}});
  // Ids 2, 3 and 4 from the three records: 2 and 3 are taken.
  EXPECT_EQ(Exec("insert into stock (Id, Qty) select Id + 1, Qty + 1 from stock;"), -2014);
  EXPECT_EQ(SQLERRORTYPEARG(), 3);
  EXPECT_EQ(*static_cast<const int32_t*>(SQLERRORARG()), 2);
  EXPECT_EQ(SQLLASTRECCOUNT(), 1);
  const std::vector<std::string> kept{"1|10", "2|20", "3|30", "4|31"};
  EXPECT_EQ(Query("select Id, Qty from stock order by Id;"), kept);
  char net[160] = {};
  ASSERT_NE(NXNETPATH(net), nullptr);
  EXPECT_EQ(Query("select Id, Qty from '" + std::string(net) + "PROBLEM' order by Id;"),
            (std::vector<std::string>{"2|11", "3|21"}));
  // The records stand in the table's files.
  session_.reset();
  session_ = std::make_unique<SqlSession>(Record());
  ASSERT_EQ(session_->init_result, 0);
  EXPECT_EQ(Query("select Id, Qty from stock order by Id;"), kept);
}

// A host function that stops the running statement at its second call.
int g_brk_calls = 0;
void BreakAtTheSecondRow() {
  if (++g_brk_calls == 2) SQLSETBREAK();
  SQLRETINT(1);
}

// The rows of an insert from a query are one operation: a row that fails
// stops the statement, and the rows before it are not added either.
TEST_F(OpenTableTest, AFailingRowAddsNothingOfTheInsert) {
  MakeTable("stock", {{"Id", 7, 4, 2}, {"Qty", 7, 4, 0}}, {{1, 10}, {2, 20}, {3, 30}});
  ASSERT_EQ(SQLFUNCBIND("brk", BreakAtTheSecondRow), 0);
  g_brk_calls = 0;
  EXPECT_EQ(Exec("insert into stock (Id, Qty) select Id + 10, @brk() from stock;"), -62);
  EXPECT_EQ(g_brk_calls, 2);
  EXPECT_EQ(SQLCLEARBREAK(), 0);
  EXPECT_EQ(Query("select Id from stock order by Id;"), (std::vector<std::string>{"1", "2", "3"}));
}

// A number that an integer field cannot hold is refused with error 59 by
// insert and update alike: the insert adds no record, the update leaves the
// record as it was. Numbers up to the type's bounds are stored exactly; the
// bound that is the type's NULL encoding is the engine's NULL, which these
// NOT NULL fields refuse (2012 on insert, 2044 on update).
TEST_F(OpenTableTest, IntegerFieldsRefuseNumbersBeyondTheirRange) {
  ASSERT_EQ(Exec("create table nums (Id long, B byte, I int, W word, N number, L long, D dword); "
                 "insert into nums values (1, 7, 7, 7, 7, 7, 7);"),
            0);
  constexpr int32_t kRange = -59, kNull = -2012;
  struct Case {
    const char* field;
    const char* value;   // as written in the statement
    const char* stored;  // as read back; nullptr: refused
    int32_t insert_rc;   // when refused; an update gives the same, or 2044 for NULL
  } cases[] = {
      {"B", "0", "0", 0},
      {"B", "254", "254", 0},
      {"B", "255", nullptr, kNull},
      {"B", "256", nullptr, kRange},
      {"B", "-1", nullptr, kRange},
      {"I", "-32767", "-32767", 0},
      {"I", "32767", "32767", 0},
      {"I", "-32768", nullptr, kNull},
      {"I", "32768", nullptr, kRange},
      {"I", "60000", nullptr, kRange},
      {"I", "-32769", nullptr, kRange},
      {"I", "'70000'", nullptr, kRange},
      {"I", "40000.7", nullptr, kRange},
      {"W", "0", "0", 0},
      {"W", "65534", "65534", 0},
      {"W", "65536", nullptr, kRange},
      {"W", "-1", nullptr, kRange},
      {"N", "16777214", "16777214", 0},
      {"N", "16777216", nullptr, kRange},
      {"N", "-1", nullptr, kRange},
      {"L", "-2147483647", "-2147483647", 0},
      {"L", "2147483647", "2147483647", 0},
      {"L", "2147483648", nullptr, kRange},
      {"L", "-2147483649", nullptr, kRange},
      {"L", "3000000000.5", nullptr, kRange},
      {"D", "0", "0", 0},
      {"D", "4294967294", "4294967294", 0},
      {"D", "4294967296", nullptr, kRange},
      {"D", "-1", nullptr, kRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value);
    std::string field(c.field), value(c.value);
    std::string read_new = "select " + field + " from nums where Id = 2;";
    std::string read_old = "select " + field + " from nums where Id = 1;";
    // Insert.
    int32_t rc = Exec("insert into nums (Id, " + field + ") values (2, " + value + ");");
    if (c.stored != nullptr) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Query(read_new), (std::vector<std::string>{c.stored}));
      ASSERT_EQ(Exec("delete from nums where Id = 2;"), 0);
    } else {
      EXPECT_EQ(rc, c.insert_rc);
      if (rc == kRange) {
        EXPECT_NE(LastMessage().find(c.field), std::string::npos) << LastMessage();
      }
      EXPECT_EQ(Query(read_new), std::vector<std::string>{});
    }
    // Update.
    rc = Exec("update nums set " + field + " = " + value + " where Id = 1;");
    if (c.stored != nullptr) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Query(read_old), (std::vector<std::string>{c.stored}));
      ASSERT_EQ(Exec("update nums set " + field + " = 7 where Id = 1;"), 0);
    } else {
      EXPECT_EQ(rc, c.insert_rc == kNull ? -2044 : c.insert_rc);
      EXPECT_EQ(SQLLASTRECCOUNT(), 0);
      EXPECT_EQ(Query(read_old), (std::vector<std::string>{"7"}));
    }
  }
}

// An insert from a query whose value does not fit its field adds none of
// the query's rows.
TEST_F(OpenTableTest, AnInsertFromAQueryWithAValueBeyondTheFieldAddsNothing) {
  ASSERT_EQ(Exec("create table nums (Id long, I int); insert into nums values (1, 7); "
                 "insert into nums values (2, 8);"),
            0);
  EXPECT_EQ(Exec("insert into nums (Id, I) select Id + 10, I * 5000 from nums;"), -59);
  EXPECT_EQ(Query("select Id, I from nums order by Id;"),
            (std::vector<std::string>{"1|7", "2|8"}));
}

// An update of many records computes every value of a record from the
// record as it was: a set list that assigns A from B and B from A swaps
// them, and C is computed from the old A and B. The records outside the
// selection stay as they were.
TEST_F(OpenTableTest, AnUpdateOfManyRecordsComputesEveryValueFromTheOldRecord) {
  std::vector<std::vector<Cell>> rows;
  for (int i = 1; i <= 50; ++i) rows.push_back({i, 2 * i, 1000 - i, 0});
  MakeTable("many", {{"Id", 7, 4, 2}, {"A", 7, 4, 0}, {"B", 7, 4, 0}, {"C", 7, 4, 0}}, rows);
  ASSERT_EQ(Exec("update many set A = B, B = A, C = A * 10 + B where Id >= 3;"), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 48);
  // Worked by hand: for Id i >= 3, A = 1000 - i, B = 2i, C = 20i + 1000 - i.
  std::vector<std::string> expected = {"1|2|999|0", "2|4|998|0"};
  for (int i = 3; i <= 50; ++i) {
    expected.push_back(std::to_string(i) + "|" + std::to_string(1000 - i) + "|" +
                       std::to_string(2 * i) + "|" + std::to_string(1000 + 19 * i));
  }
  std::vector<std::string> rows_now = Query("select Id, A, B, C from many order by Id;");
  EXPECT_EQ(rows_now, expected);
  ASSERT_EQ(rows_now.size(), 50u);
  EXPECT_EQ(rows_now[2], "3|997|6|1057");
  EXPECT_EQ(rows_now[49], "50|950|100|1950");
}

// A value that does not fit its integer field in one record of many fails
// the whole update with error 59 and changes none of the records.
TEST_F(OpenTableTest, AValueBeyondItsFieldInOneOfManyRecordsChangesNone) {
  std::vector<std::vector<Cell>> rows;
  for (int i = 1; i <= 30; ++i) rows.push_back({i, i});
  MakeTable("many", {{"Id", 7, 4, 2}, {"N", 7, 4, 0}}, rows);
  // Ids 22 to 30 give more than 2147483647.
  EXPECT_EQ(Exec("update many set N = Id * 100000000;"), -59);
  EXPECT_EQ(SQLLASTRECCOUNT(), 0);
  std::vector<std::string> unchanged;
  for (int i = 1; i <= 30; ++i) unchanged.push_back(std::to_string(i) + "|" + std::to_string(i));
  EXPECT_EQ(Query("select Id, N from many order by Id;"), unchanged);
}

// A delete removes the whole selection or nothing: while another user in
// another process holds one selected record of a network table, the delete
// fails and every record stays; once that user is gone the same delete
// removes all of them.
class SharedDeleteTest : public QueryTest {
 protected:
  static TNlInitRec UserRecord(const char* net_name) {
    TNlInitRec rec = TestInitRecord();
    rec.OpenMode = 1;  // network tables
    rec.Nx.NetName = net_name;
    return rec;
  }
  TNlInitRec Record() override { return UserRecord("alpha"); }

  // Beta, a user in another process, holds record 3 of "stock" until the
  // child is killed. The child starts a context of its own: this process's
  // session is closed across the fork and made again.
  std::unique_ptr<nx::testing::BackgroundChild> HeldByBeta() {
    session_.reset();
    auto holder = std::make_unique<nx::testing::BackgroundChild>([]() -> int {
      static SqlSession* beta = new SqlSession(UserRecord("beta"));  // lives until killed
      if (beta->init_result != 0) return 10;
      int16_t h = -1;
      if (NXTABLEOPEN("stock", "", "", 1, &h) < 0) return 11;
      return NXHOLDRECORD(h, 3) >= 0 ? 0 : 12;
    });
    session_ = std::make_unique<SqlSession>(Record());
    return holder;
  }
};

TEST_F(SharedDeleteTest, ARecordHeldByAnotherUserKeepsEveryRecord) {
  // Made in network mode: its records can be held by other users.
  ASSERT_EQ(Exec("create table stock (Id long, Qty long); insert into stock values (1, 10); "
                 "insert into stock values (2, 20); insert into stock values (3, 30); "
                 "insert into stock values (4, 40);"),
            0);
  auto holder = HeldByBeta();  // Id 3
  ASSERT_TRUE(holder->ready());
  ASSERT_EQ(session_->init_result, 0);

  // Ids 2, 3 and 4 are selected; 3 is held by beta.
  EXPECT_EQ(Exec("delete from stock where Id >= 2;"), -2025);
  EXPECT_EQ(SQLLASTRECCOUNT(), 0);
  EXPECT_EQ(Query("fix all; select Id from stock order by Id;"),
            (std::vector<std::string>{"1", "2", "3", "4"}));

  holder->Kill();
  EXPECT_EQ(Exec("fix all; delete from stock where Id >= 2;"), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 3);
  EXPECT_EQ(Query("fix all; select Id from stock order by Id;"), (std::vector<std::string>{"1"}));
}

// An update of more than two records of a network table holds them all
// first: while another user in another process holds one of them, the
// update fails with 2045 and no record changes; once that user is gone the
// same update changes every selected record.
TEST_F(SharedDeleteTest, AnUpdateOfManyRecordsOneHeldByAnotherUserChangesNone) {
  ASSERT_EQ(Exec("create table stock (Id long, Qty long); insert into stock values (1, 10); "
                 "insert into stock values (2, 20); insert into stock values (3, 30); "
                 "insert into stock values (4, 40); insert into stock values (5, 50);"),
            0);
  auto holder = HeldByBeta();  // Id 3
  ASSERT_TRUE(holder->ready());
  ASSERT_EQ(session_->init_result, 0);

  // Ids 2 to 5 are selected; 3 is held by beta.
  EXPECT_EQ(Exec("update stock set Qty = Qty + 1 where Id >= 2;"), -2045);
  EXPECT_EQ(SQLLASTRECCOUNT(), 0);
  EXPECT_EQ(Query("fix all; select Id, Qty from stock order by Id;"),
            (std::vector<std::string>{"1|10", "2|20", "3|30", "4|40", "5|50"}));

  holder->Kill();
  EXPECT_EQ(Exec("fix all; update stock set Qty = Qty + 1 where Id >= 2;"), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 4);
  EXPECT_EQ(Query("fix all; select Id, Qty from stock order by Id;"),
            (std::vector<std::string>{"1|10", "2|21", "3|31", "4|41", "5|51"}));
  // The update released its holds: a single record can be held and changed.
  EXPECT_EQ(Exec("update stock set Qty = 0 where Id = 3;"), 0);
  EXPECT_EQ(Query("fix all; select Qty from stock where Id = 3;"),
            (std::vector<std::string>{"0"}));
}

// Two processes increment the same counters through the library at the same
// time, 500 times each: every update holds its record and computes the new
// value on the held image, so no increment is lost.
class ConcurrentUpdateTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    MakeTable("counter", {{"Id", 7, 4, 2}, {"N", 7, 4, 0}}, {{1, 0}, {2, 0}, {3, 0}});
    // The children start contexts of their own: the parent keeps none
    // across the fork.
    session_.reset();
  }
  // Runs `text` 500 times in each of two processes at once; the counters
  // then.
  std::vector<std::string> RunTwice(const std::string& text) {
    std::vector<nx::testing::ChildResult> results = nx::testing::RunChildrenAtOnce(
        2,
        [&](int) {
          SqlSession s;
          if (s.init_result != 0) return 2;
          for (int i = 0; i < 500; ++i) {
            if (SQLEVAL(0, text.c_str()) != 0) return 3;
          }
          return 0;
        },
        240000);
    for (const auto& r : results) {
      EXPECT_TRUE(r.exited && r.exit_code == 0)
          << "exit " << r.exit_code << " signal " << r.signal << " timed out " << r.timed_out;
    }
    session_ = std::make_unique<SqlSession>(Record());
    EXPECT_EQ(session_->init_result, 0);
    return Query("select Id, N from counter order by Id;");
  }
};

TEST_F(ConcurrentUpdateTest, OneRecordByItsKeyLosesNoIncrement) {
  EXPECT_EQ(RunTwice("update counter set N = N + 1 where Id = 2;"),
            (std::vector<std::string>{"1|0", "2|1000", "3|0"}));
}

TEST_F(ConcurrentUpdateTest, EveryRecordLosesNoIncrement) {
  EXPECT_EQ(RunTwice("update counter set N = N + 1;"),
            (std::vector<std::string>{"1|1000", "2|1000", "3|1000"}));
}

}  // namespace
}  // namespace nx::sql::testing
