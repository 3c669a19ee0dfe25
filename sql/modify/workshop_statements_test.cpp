// The workshop desk's changing statements (stock scripts, closed orders,
// client rows), verbatim, on the workshop demonstration database.
#include <gtest/gtest.h>
#include <unistd.h>

#include "nxsql.h"
#include "sql/lex/cp866.h"
#include "sql/run/sql_test_env.h"
#include "sql/tests/demo_db.h"
#include "sql/tests/result_rows.h"

namespace nx::sql::testing {
namespace {

// The desk's changing statements, verbatim, on the workshop database.
class WorkshopStatementsTest : public ::testing::Test {
 protected:
  // Each test gets its own directory with a freshly built workshop database, so the stock and
  // client changes of one test never show in another. Each step is asserted, so the test stops
  // before running anything on a half-built database; a nonempty text from MakeWorkshopDatabase is
  // the reason it shows.
  void SetUp() override {
    char cwd[4096];
    // When getcwd fails, the root directory is kept instead, so TearDown still has a directory to
    // change back to.
    old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    session_ = std::make_unique<SqlSession>();
    ASSERT_EQ(session_->init_result, 0);
    ASSERT_EQ(MakeWorkshopDatabase("."), "");
  }
  void TearDown() override {
    // The session is closed while the test directory is still the current one, and only then is
    // the old directory restored.
    session_.reset();
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  int32_t Exec(const std::string& text) { return SQLEVAL(0, text.c_str()); }
  // Texts written here in UTF-8 reach the engine in code page 866. Exec sends its text unchanged,
  // which is enough for the ASCII stock scripts.
  int32_t Eval(const std::string& utf8) { return Exec(Utf8To866(utf8)); }
  // The rows of a query as texts, columns separated by " | ".
  std::vector<std::string> Rows(const std::string& utf8) {
    // A failed statement comes back as the single row "error <code>", and a failed read as its
    // message, so comparing with the expected rows shows the cause.
    int32_t rc = Eval(utf8);
    if (rc != 0) return {"error " + std::to_string(rc)};
    ResultTable table;
    std::string failure = ReadResults(0, table);
    if (!failure.empty()) return {failure};
    std::vector<std::string> rows;
    for (const auto& row : table.rows) rows.push_back(JoinRow(row));
    return rows;
  }
  // The integer the script left with retcode (an int or a long).
  int32_t RetCode() {
    // The type starts at -2, so a call that leaves it unset fails the type check. For type 3 only
    // the low 16 bits count, sign-extended, so 0xFFFF reads as -1; type 7 keeps all 32 bits.
    int32_t type = -2, count = 0, value = 0;
    EXPECT_EQ(SQLREADRETCODE(&type, &count, &value, sizeof value), 0);
    EXPECT_TRUE(type == 3 || type == 7) << type;
    return type == 3 ? static_cast<int16_t>(value & 0xFFFF) : value;
  }
  static std::string Stock(const char* sign) {
    return std::string("\nvar err;\nupdate detal\nset Detal_skld = Detal_skld") + sign +
           "1\nwhere recno = :OLD_recno; \n       @err = lastnxerr(); \n\t       if (@err == 0) "
           "@err = lastsqlerr();\n\t       if (@err == 0) { \n\t\t @err = lastnxerr();\n\t\t if "
           "(@err == 0) @err = lastsqlerr();\n\t       };\n\t       retcode(@err);\nfix "
           "detal;\nselect * from detal;\n";
  }

  TestDirectory dir_;
  std::string old_cwd_;
  std::unique_ptr<SqlSession> session_;
};

TEST_F(WorkshopStatementsTest, S5TakesOnePieceFromStockAndS6PutsItBack) {
  // SQLBIND gets the address of old_recno, and the value is set to 1 only after binding, so the
  // script must read :OLD_recno when it runs.
  int32_t old_recno = 0;
  ASSERT_EQ(SQLBIND("OLD_recno", 7, &old_recno), 0);
  ASSERT_EQ(Rows("select recno, Detal_skld from detal where Detal = 'Фильтр масляный';"),
            (std::vector<std::string>{"1 | 10"}));
  old_recno = 1;
  // The decrement takes record 1's stock from 10 to 9.
  ASSERT_EQ(Exec(Stock("-")), 0);
  EXPECT_EQ(RetCode(), 0);
  // Five is the row count of the select * at the end of the script, which returns every row of
  // detal; it is not the count from the update.
  EXPECT_EQ(SQLLASTRECCOUNT(), 5);  // the select that ends the script
  EXPECT_EQ(Rows("select Detal_skld from detal where Detal = 'Фильтр масляный';"),
            (std::vector<std::string>{"9"}));
  // A second decrement and then an increment: 9 becomes 8 and then 9 again, and the increment
  // leaves retcode 0.
  ASSERT_EQ(Exec(Stock("-")), 0);
  ASSERT_EQ(Exec(Stock("+")), 0);
  EXPECT_EQ(RetCode(), 0);
  EXPECT_EQ(Rows("select Detal_skld from detal where Detal = 'Фильтр масляный';"),
            (std::vector<std::string>{"9"}));
  // The other parts are untouched.
  EXPECT_EQ(Rows("select Detal_skld from detal where Detal = 'Колодки тормозные';"),
            (std::vector<std::string>{"4"}));
}

TEST_F(WorkshopStatementsTest, S8ClosedOrderGoesIntoStatistWithItsNewRecordNumber) {
  // retcode(recnu()) leaves the number of the record that this insert has just made.
  ASSERT_EQ(Eval("fix statist; insert into statist (Nar, Id, Gos_nr, Avto, Rab, Zap, Summa, Dat, "
                 "Time, Master) values(5, 'K003', 'Е777КХ', 'Волга 3110', 1500.5, 2300, 3800.5, "
                 "$12-12-2026, '14:30:00', 'Иванов') ; retcode(recnu());"),
            0);
  // Four orders were there: the new one is record 5.
  EXPECT_EQ(RetCode(), 5);
  EXPECT_EQ(Rows("select Nar, Id, Summa, Dat, Master from statist where Nar = 5;"),
            (std::vector<std::string>{"5 | K003 | 3800.5 | 12-12-2026 | Иванов"}));
  // S1 now finds the client's total.
  EXPECT_EQ(Rows("select sum(Summa)\n from statist\n where Id = 'K003';"),
            (std::vector<std::string>{"3800.5"}));
}

TEST_F(WorkshopStatementsTest, S8ChangesAndDeletesAClientRow) {
  // Client K002 is record 4; the update and delete below address it by recno.
  ASSERT_EQ(Rows("select recno from klient where Id = 'K002';"), (std::vector<std::string>{"4"}));
  ASSERT_EQ(Eval("fix klient; update klient set Id_tel = '123-45-67', Avto = 'Москвич'  "
                 "where recno = 4; retcode(0);"),
            0);
  // One record was changed. With at most two selected records, Update holds, changes and releases
  // each one in turn rather than changing them in one engine call.
  EXPECT_EQ(SQLLASTRECCOUNT(), 1);
  EXPECT_EQ(RetCode(), 0);
  EXPECT_EQ(Rows("select Id, Id_tel, Avto from klient where Id = 'K002';"),
            (std::vector<std::string>{"K002 | 123-45-67 | Москвич"}));
  // After the delete, the three remaining clients come back in Id order.
  ASSERT_EQ(Eval("fix klient; delete from klient where recno = 4; retcode(long(0));"), 0);
  EXPECT_EQ(RetCode(), 0);
  EXPECT_EQ(Rows("select Id from klient order by Id;"),
            (std::vector<std::string>{"K001", "K003", "K004"}));
}

}  // namespace
}  // namespace nx::sql::testing
