// Aggregates, group by with having, order by (plain, on joins and on
// groups), select into variables and subqueries.
#include <cctype>
#include <filesystem>

#include "sql/lex/cp866.h"
#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

using Rows = std::vector<std::string>;

// Each test starts from two tables built by MakeTable, and every expected row below is worked out
// from these values, so changing a row here changes many expectations.
class GroupTest : public QueryTest {
 protected:
  // The emp salaries total 1,250 over departments 10, 20 and 30, and two names differ from the
  // rest only in the case of their first letter.
  void SetUp() override {
    QueryTest::SetUp();
    MakeTable("emp", {{"id", 7, 0, 2}, {"name", 0, 8, 1}, {"dept", 3, 0, 1}, {"salary", 7, 0, 0}},
              {{1, "Anna", 10, 300},
               {2, "Boris", 20, 200},
               {3, "anton", 10, 100},
               {4, "Vera", 30, 400},
               {5, "Abel", 20, 250}});
    MakeTable("dept", {{"id", 3, 0, 2}, {"dname", 0, 8, 0}},
              {{10, "Sales"}, {20, "Works"}, {30, "Admin"}});
  }
  // Returns what the session printed since the last call, converted from CP866 to UTF-8, and
  // empties the buffer so that the next call sees only newer output.
  std::vector<std::string> Printed() {
    std::vector<std::string> out;
    for (const std::string& s : session_->printed) out.push_back(Cp866ToUtf8(s));
    session_->printed.clear();
    return out;
  }
};

// Worked numbers: 300+200+100+400+250 = 1,250 and 1,250/5 = 250; dept 20 holds 200 and 250, so its
// sum is 450 and its average 225. max(name) is expected to be the lowercase "anton", above every
// capitalised name.
TEST_F(GroupTest, AggregatesWithoutGroupByGiveOneRow) {
  EXPECT_EQ(Query("select max(salary), min(salary), sum(salary), avg(salary), count(*) from emp;"),
            (Rows{"400|100|1250|250|5"}));
  EXPECT_EQ(Query("select max(salary), min(salary), sum(salary), avg(salary), count(salary) "
                  "from emp where dept = 20;"),
            (Rows{"250|200|450|225|2"}));
  EXPECT_EQ(Query("select max(name) from emp;"), (Rows{"anton"}));
}

// Dept 10 is 300+100 = 400 over 2 rows, dept 20 is 450 and dept 30 is 400, so only dept 20 passes
// sum > 400. In the last query the where runs before grouping: Vera's 400 is dropped and dept 30
// disappears entirely.
TEST_F(GroupTest, GroupByWithHaving) {
  EXPECT_EQ(Query("select dept, count(*), sum(salary) from emp group by dept;"),
            (Rows{"10|2|400", "20|2|450", "30|1|400"}));
  EXPECT_EQ(Query("select dept, sum(salary) from emp group by dept having sum(salary) > 400;"),
            (Rows{"20|450"}));
  EXPECT_EQ(Query("select dept from emp group by dept having count(*) > 1;"),
            (Rows{"10", "20"}));
  EXPECT_EQ(Query("select dept, max(salary) from emp where salary < 400 group by dept;"),
            (Rows{"10|300", "20|250"}));
}

// By name the order is Abel, Anna, Boris, Vera, anton (ids 5, 1, 2, 4, 3), with the lowercase name
// last. With dept desc and then salary, Vera (dept 30) comes first, then dept 10 by salary: anton
// at 100, Anna at 300.
TEST_F(GroupTest, OrderBy) {
  EXPECT_EQ(Query("select id from emp order by salary;"), (Rows{"3", "2", "5", "1", "4"}));
  EXPECT_EQ(Query("select id from emp order by salary desc;"), (Rows{"4", "1", "5", "2", "3"}));
  EXPECT_EQ(Query("select id from emp order by name;"), (Rows{"5", "1", "2", "4", "3"}));
  EXPECT_EQ(Query("select id from emp where dept = 10 or dept = 30 order by dept desc, salary;"),
            (Rows{"4", "3", "1"}));
}

TEST_F(GroupTest, OrderByOnAJoin) {
  EXPECT_EQ(Query("select d.dname, e.name from emp e, dept d where e.dept = d.id "
                  "order by d.dname, e.salary desc;"),
            (Rows{"Admin|Vera", "Sales|Anna", "Sales|anton", "Works|Abel", "Works|Boris"}));
}

TEST_F(GroupTest, OrderByOnGroups) {
  // An order of the group columns folds into the grouping.
  EXPECT_EQ(Query("select dept, count(*) from emp group by dept order by dept desc;"),
            (Rows{"30|1", "20|2", "10|2"}));
  // Any other order sorts the grouped rows (salary: the group's largest).
  EXPECT_EQ(Query("select dept, salary from emp group by dept order by salary;"),
            (Rows{"20|250", "10|300", "30|400"}));
}

// The second select matches no row, so @who is not assigned and keeps the 'none' set before it.
TEST_F(GroupTest, SelectIntoAssignsTheFirstRow) {
  ASSERT_EQ(Exec("var n, top; select @n = count(*), @top = max(salary) from emp; ? n; ? top;"), 0);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"5", "400"}));
  ASSERT_EQ(Exec("var who; who = 'none'; select @who = name from emp where id = 99; ? who;"), 0);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"none"}));
}

// count(...) of dept 10 is 2, so ids 3 to 5 pass. An exists that finds no row makes the predicate
// false for every row, giving count 0. The recno subquery yields the record numbers of the two
// dept 20 rows.
TEST_F(GroupTest, ScalarCountAndExistsSubqueries) {
  EXPECT_EQ(Query("select id from emp where salary = (select max(salary) from emp);"),
            (Rows{"4"}));
  EXPECT_EQ(Query("select id from emp where id > count(select * from emp where dept = 10);"),
            (Rows{"3", "4", "5"}));
  EXPECT_EQ(Query("select count(*) from emp where exists (select id from dept where id = 30);"),
            (Rows{"5"}));
  EXPECT_EQ(Query("select count(*) from emp where exists (select id from dept where id = 99);"),
            (Rows{"0"}));
  EXPECT_EQ(Query("select id from emp where recno in (select recno from emp where dept = 20);"),
            (Rows{"2", "5"}));
}

// The other cursor holds the dept 10 records (ids 1 and 3). cursno limits the query to them, and
// salary > 200 leaves only id 1 (300). Cursor 77 was never opened, which gives -50.
TEST_F(GroupTest, CursnoTakesTheRecordsOfAnotherCursor) {
  int32_t other = SQLCURSOROPEN();
  ASSERT_GT(other, 0);
  ASSERT_EQ(SQLEVAL(other, "select id from emp where dept = 10;"), 0);
  EXPECT_EQ(Query("select id from emp where cursno " + std::to_string(other) +
                  " and salary > 200;"),
            (Rows{"1"}));
  EXPECT_EQ(Exec("select id from emp where cursno 77;"), -50);
}

// Only dept 30 has a single row. It is printed in fixed-width columns ending in CR LF.
TEST_F(GroupTest, BrowseResultsStatementPrintsTheRows) {
  ASSERT_EQ(Exec("select dept, count(*) from emp group by dept having count(*) = 1; "
                 "browse results;"),
            0);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"    30           1 \r\n"}));
}

// An or that mixes a join link with a condition on one table is rejected with -30.
TEST_F(GroupTest, OrOfAJoinAndARecordSetIsError30) {
  EXPECT_EQ(Exec("select emp.id from emp, dept where emp.dept = dept.id or emp.id = 1;"), -30);
}

TEST_F(GroupTest, SumOfATextFieldFailsInTheEngine) {
  EXPECT_EQ(Exec("select sum(name) from emp;"), -2030);
  EXPECT_NE(SQLNXERROR(), 0);
}

// Grouping a join by a column of one table with aggregates of the other
// copies the joined rows into a temporary table; 6,000 joined rows take
// several chunks of the copy. Every row must arrive exactly once, and the
// table must be gone with the results.
TEST_F(GroupTest, AGroupedJoinOfManyRowsCountsEveryJoinedRowOnce) {
  // Line i refers to item i%50+1, whose category is (i%50+1)%7, and its amount is i%13. The loop
  // below recomputes each category's count and sum directly from these formulas.
  constexpr int kItems = 50, kLines = 6000, kCats = 7;
  std::vector<std::vector<Cell>> items, lines;
  for (int id = 1; id <= kItems; ++id) items.push_back({id, id % kCats});
  for (int i = 0; i < kLines; ++i) lines.push_back({i % kItems + 1, i % 13});
  MakeTable("items", {{"id", 7, 0, 2}, {"cat", 7, 0, 0}}, items);
  MakeTable("lines", {{"item", 7, 0, 1}, {"amt", 7, 0, 0}}, lines);
  // The expected groups, computed from the rows above.
  std::vector<long> count(kCats, 0), sum(kCats, 0);
  for (int i = 0; i < kLines; ++i) {
    int cat = (i % kItems + 1) % kCats;
    ++count[static_cast<size_t>(cat)];
    sum[static_cast<size_t>(cat)] += i % 13;
  }
  Rows expected;
  for (int c = 0; c < kCats; ++c) {
    expected.push_back(std::to_string(c) + "|" + std::to_string(count[static_cast<size_t>(c)]) +
                       "|" + std::to_string(sum[static_cast<size_t>(c)]));
  }
  EXPECT_EQ(Query("select i.cat, count(*), sum(l.amt) from lines l, items i "
                  "where l.item = i.id group by i.cat order by i.cat;"),
            expected);
  // temp_tables counts the files in the engine's temporary directory named "nl" plus six
  // characters plus ".nxb", ignoring case. One must exist while the results are held, and none
  // after SQLCLEARRESULTS.
  char directory[160] = {};
  ASSERT_NE(NXTMPPATH(directory), nullptr);
  auto temp_tables = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(directory)) {
      std::string name = e.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name.size() == 12 && name.rfind("nl", 0) == 0 && name.substr(8) == ".nxb") ++n;
    }
    return n;
  };
  EXPECT_EQ(temp_tables(), 1);
  ASSERT_EQ(SQLCLEARRESULTS(0), 0);
  EXPECT_EQ(temp_tables(), 0);
}

}  // namespace
}  // namespace nx::sql::testing
