// The workshop desk's statements S1 to S8, verbatim, on the demonstration
// database: each finds or changes what the desk relies on. Expected values
// are computed here from the generated rows (their texts), not through the
// SQL library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/os/code_page.h"
#include "nxsql.h"
#include "sql/run/sql_test_env.h"
#include "sql/tests/result_rows.h"
#include "tools/demo/workshop_demo.h"

namespace nx::demo {
namespace {

using nx::sql::testing::ResultTable;
using nx::sql::testing::TableSpec;

// Each test runs in a fresh temporary directory with its own session and newly generated demo
// database. The generated rows are kept by table name in tables_ as the source of expected values.
class DemoStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    // If getcwd fails, TearDown returns to the root directory.
    old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    // The database is generated into ".", so the directory change must come first.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // The session is created before the tables are generated and must initialise with result 0.
    session_ = std::make_unique<nx::sql::testing::SqlSession>();
    ASSERT_EQ(session_->init_result, 0);
    ASSERT_EQ(MakeDemoWorkshop("."), "");
    for (const TableSpec& t : DemoWorkshopTables()) tables_[t.name] = t;
  }
  void TearDown() override {
    // The session is ended before leaving the directory that holds its tables.
    session_.reset();
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }

  // Statements are written in UTF-8 and converted to the OEM code page before SQLEVAL, which is
  // always called with 0 as its first argument.
  int32_t Eval(const std::string& utf8) { return SQLEVAL(0, nx::os::Utf8ToOem(utf8).c_str()); }
  // The rows of the query the text ends with, values as texts.
  std::vector<std::vector<std::string>> Rows(const std::string& utf8) {
    int32_t rc = Eval(utf8);
    EXPECT_EQ(rc, 0) << utf8;
    // A failed statement is reported by the expectation above and yields no rows, so a caller's
    // size ASSERT then stops the test.
    if (rc != 0) return {};
    ResultTable table;
    std::string failure = nx::sql::testing::ReadResults(0, table);
    EXPECT_EQ(failure, "") << utf8;
    return table.rows;
  }
  // Type 3 carries a 16-bit value in the low half, which is sign-extended here; type 7 carries all
  // 32 bits. Starting at -2 makes an unfilled type fail the check.
  int32_t RetCode() {
    int32_t type = -2, count = 0, value = 0;
    EXPECT_EQ(SQLREADRETCODE(&type, &count, &value, sizeof value), 0);
    EXPECT_TRUE(type == 3 || type == 7) << type;
    return type == 3 ? static_cast<int16_t>(value & 0xFFFF) : value;
  }
  // Returns the first generated row whose column holds the value, as a pointer into tables_ that
  // stays valid while the map is unchanged. operator[] inserts an empty entry for an unknown table
  // name and gives nullptr.
  const std::vector<std::optional<std::string>>* RowWhere(const std::string& table, size_t column,
                                                          const std::string& value) {
    for (const auto& row : tables_[table].rows)
      if (row[column] && *row[column] == value) return &row;
    return nullptr;
  }
  // The client's total of all orders, summed from the generated rows.
  double TotalOf(const std::string& id) {
    // In statist, column 1 is the client id and column 6 the sum; a client without orders totals
    // 0.
    double total = 0;
    for (const auto& row : tables_["statist"].rows)
      if (row[1] && *row[1] == id) total += std::strtod(row[6]->c_str(), nullptr);
    return total;
  }
  static std::string S1(const std::string& id) {
    return "select sum(Summa)\n from statist\n where Id = '" + id + "';";
  }
  // Changes Detal_skld by one in the record whose number is bound as OLD_recno. It sets the return
  // code from lastnxerr or else lastsqlerr, then fixes the table and selects all of it. That makes
  // the last record count equal to the number of parts.
  static std::string Stock(const char* sign) {
    return std::string("\nvar err;\nupdate detal\nset Detal_skld = Detal_skld") + sign +
           "1\nwhere recno = :OLD_recno; \n       @err = lastnxerr(); \n\t       if (@err == 0) "
           "@err = lastsqlerr();\n\t       if (@err == 0) { \n\t\t @err = lastnxerr();\n\t\t if "
           "(@err == 0) @err = lastsqlerr();\n\t       };\n\t       retcode(@err);\nfix "
           "detal;\nselect * from detal;\n";
  }

  nx::sql::testing::TestDirectory dir_;
  std::string old_cwd_;
  std::unique_ptr<nx::sql::testing::SqlSession> session_;
  std::map<std::string, TableSpec> tables_;
};

TEST_F(DemoStatementsTest, S1GivesEachClientsTotalAndNothingForANewClient) {
  // Sum over a client without orders may come back as 0 or NULL. The generated data must hold more
  // than 100 clients with orders.
  int with_orders = 0;
  for (const auto& client : tables_["klient"].rows) {
    const std::string& id = *client[0];
    auto rows = Rows(S1(id));
    ASSERT_EQ(rows.size(), 1u) << id;
    double expected = TotalOf(id);
    if (expected == 0) {
      EXPECT_TRUE(rows[0][0] == "0" || rows[0][0] == "NULL") << id << ": " << rows[0][0];
    } else {
      ++with_orders;
      EXPECT_EQ(std::strtod(rows[0][0].c_str(), nullptr), expected) << id;
    }
  }
  EXPECT_GT(with_orders, 100);
  // The last ten clients are new.
  EXPECT_EQ(TotalOf("K0180"), 0);
}

TEST_F(DemoStatementsTest, S2AndS3FindThePricesAndTheStock) {
  for (const auto& work : tables_["rabota"].rows) {
    auto rows = Rows("select * from rabota where Rabota = '" + *work[0] + "';");
    ASSERT_EQ(rows.size(), 1u) << *work[0];
    EXPECT_EQ(rows[0][0], *work[0]);
    EXPECT_EQ(std::strtod(rows[0][1].c_str(), nullptr), std::strtod(work[1]->c_str(), nullptr));
  }
  for (const auto& part : tables_["detal"].rows) {
    auto rows = Rows("select * from detal where Detal = '" + *part[0] + "';");
    ASSERT_EQ(rows.size(), 1u) << *part[0];
    EXPECT_EQ(rows[0][0], *part[0]);
    EXPECT_EQ(std::strtod(rows[0][1].c_str(), nullptr), std::strtod(part[1]->c_str(), nullptr));
    EXPECT_EQ(rows[0][2], *part[2]);
  }
}

TEST_F(DemoStatementsTest, S4FindsTheFirstPartWhoseNameBeginsWithTheText) {
  for (const char* prefix : {"Фильтр масляный ВАЗ", "Колодки тормозные", "Масло моторное",
                             "Ремень ГРМ Kia", "Лампа H"}) {
    const std::vector<std::optional<std::string>>* first = nullptr;
    for (const auto& part : tables_["detal"].rows) {
      // rfind at position 0 tests for a prefix, so first is the earliest generated part with that
      // name start, and it must also be likecase's first row.
      if (part[0]->rfind(prefix, 0) == 0) {
        first = &part;
        break;
      }
    }
    ASSERT_NE(first, nullptr) << prefix;
    auto rows = Rows("select * from detal where Detal likecase '" + std::string(prefix) + "*';");
    ASSERT_FALSE(rows.empty()) << prefix;
    EXPECT_EQ(rows[0][0], *(*first)[0]) << prefix;
  }
  // likecase compares without letter case: a lower-case text finds the same part.
  auto rows = Rows("select * from detal where Detal likecase 'фильтр масляный*';");
  // Six parts start with that text, and the first in table order must come first.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "Фильтр масляный ВАЗ-2107");
}

TEST_F(DemoStatementsTest, S5TakesAPieceFromStockAndS6PutsItBack) {
  int32_t old_recno = 0;
  // Type 7 binds the 32-bit old_recno. It is set only after binding, so the test relies on the
  // variable being read each time a statement runs.
  ASSERT_EQ(SQLBIND("OLD_recno", 7, &old_recno), 0);
  const std::string part = "Колодки тормозные передние Kia Rio";
  const auto* row = RowWhere("detal", 0, part);
  ASSERT_NE(row, nullptr);
  int stock = std::atoi((*row)[2]->c_str());
  auto found = Rows("select recno, Detal_skld from detal where Detal = '" + part + "';");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0][1], std::to_string(stock));
  old_recno = std::atoi(found[0][0].c_str());

  // Two takes and two returns, with the stock checked after each take; the stock must end where it
  // began.
  ASSERT_EQ(Eval(Stock("-")), 0);
  EXPECT_EQ(RetCode(), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), static_cast<int32_t>(tables_["detal"].rows.size()));
  EXPECT_EQ(Rows("select Detal_skld from detal where Detal = '" + part + "';")[0][0],
            std::to_string(stock - 1));
  ASSERT_EQ(Eval(Stock("-")), 0);
  EXPECT_EQ(Rows("select Detal_skld from detal where Detal = '" + part + "';")[0][0],
            std::to_string(stock - 2));
  ASSERT_EQ(Eval(Stock("+")), 0);
  EXPECT_EQ(RetCode(), 0);
  ASSERT_EQ(Eval(Stock("+")), 0);
  EXPECT_EQ(Rows("select Detal_skld from detal where Detal = '" + part + "';")[0][0],
            std::to_string(stock));
  // No other part changed.
  auto all = Rows("select Detal, Detal_skld from detal;");
  ASSERT_EQ(all.size(), tables_["detal"].rows.size());
  // Rows come back in generated order, so result row i matches table row i, whose column 2 holds
  // the stock.
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i][0], *tables_["detal"].rows[i][0]);
    EXPECT_EQ(all[i][1], *tables_["detal"].rows[i][2]);
  }
}

TEST_F(DemoStatementsTest, S7GivesAllWorks) {
  auto rows = Rows("select * from rabota;");
  const auto& works = tables_["rabota"].rows;
  ASSERT_EQ(rows.size(), works.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], *works[i][0]);
}

TEST_F(DemoStatementsTest, S8ClosesAnOrderIntoStatistWithTheNextNumber) {
  // The next order number: the last row's Nar plus one.
  auto all = Rows("fix statist;\nselect * from statist;\n");
  ASSERT_EQ(all.size(), tables_["statist"].rows.size());
  // The last row's Nar must equal the row count, so the new order takes the next number.
  int next = std::atoi(all.back()[0].c_str()) + 1;
  EXPECT_EQ(next, static_cast<int>(tables_["statist"].rows.size()) + 1);

  const std::string id = "K0175";  // a new client
  const auto* client = RowWhere("klient", 0, id);
  ASSERT_NE(client, nullptr);
  // retcode(recnu()) makes the new record's number the return code, which RetCode reads back and
  // compares with next.
  ASSERT_EQ(Eval("fix statist; insert into statist (Nar, Id, Gos_nr, Avto, Rab, Zap, Summa, Dat, "
                 "Time, Master) values(" + std::to_string(next) + ", '" + id + "', '" +
                 *(*client)[3] + "', '" + *(*client)[4] +
                 "', 2400, 1350.5, 3750.5, $13-12-2026, '16:05:00', 'Смирнов') ; retcode(recnu());"),
            0);
  EXPECT_EQ(RetCode(), next);  // no record was deleted: the new one is the next record number
  auto rows = Rows("select Nar, Id, Gos_nr, Summa, Dat, Master from statist where Nar = " +
                   std::to_string(next) + ";");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(nx::sql::testing::JoinRow(rows[0]),
            std::to_string(next) + " | " + id + " | " + *(*client)[3] + " | 3750.5 | 13-12-2026 | Смирнов");
  // K0175 had no earlier orders, so this sum is the client's whole total.
  EXPECT_EQ(Rows(S1(id))[0][0], "3750.5");

  // A parts sale without a client: the empty columns as the desk writes them.
  ASSERT_EQ(Eval("fix statist; insert into statist (Nar, Id, Gos_nr, Avto, Rab, Zap, Summa, Dat, "
                 "Time, Master) values(" + std::to_string(next + 1) +
                 ", '', '', '', 0, 560, 560, $13-12-2026, '16:20:00', 'Смирнов') ; retcode(recnu());"),
            0);
  EXPECT_EQ(RetCode(), next + 1);

  // The client list: a change and a removal of one row by its record number.
  auto found = Rows("select recno from klient where Id = 'K0002';");
  ASSERT_EQ(found.size(), 1u);
  // Both the update and the delete address the record by recno, so each must touch one row, which
  // SQLLASTRECCOUNT confirms.
  ASSERT_EQ(Eval("fix klient; update klient set Id_tel = '8-916-000-00-00', Avto = 'Лада Веста' "
                 "where recno = " + found[0][0] + "; retcode(0);"),
            0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 1);
  EXPECT_EQ(nx::sql::testing::JoinRow(Rows("select Id, Id_tel, Avto from klient where Id = 'K0002';")[0]),
            "K0002 | 8-916-000-00-00 | Лада Веста");
  ASSERT_EQ(Eval("fix klient; delete from klient where recno = " + found[0][0] + "; retcode(0);"), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 1);
  EXPECT_TRUE(Rows("select Id from klient where Id = 'K0002';").empty());
  // The client table holds one row fewer than was generated.
  EXPECT_EQ(Rows("select count(*) from klient;")[0][0],
            std::to_string(tables_["klient"].rows.size() - 1));
}

}  // namespace
}  // namespace nx::demo
