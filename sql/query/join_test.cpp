// Selects over several tables: inner and outer links, three tables, the
// errors of unlinked tables, and the result-set slots running out.
#include <algorithm>
#include <sstream>

#include "sql/lex/cp866.h"
#include "sql/query/link_optimiser.h"
#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

using Rows = std::vector<std::string>;

// Sorts a copy, so join results can be compared without depending on the order in which the rows
// come back.
Rows Sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// Dan's dept 40 has no dept row, and dept 30 "Empty" has no employee. The outer-link and count
// tests rely on these unmatched rows.
class JoinTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    MakeTable("emp", {{"id", 7, 0, 2}, {"name", 0, 8, 1}, {"dept", 3, 0, 1}},
              {{1, "Anna", 10}, {2, "Boris", 20}, {3, "Clara", 10}, {4, "Dan", 40}});
    MakeTable("dept", {{"id", 3, 0, 2}, {"dname", 0, 8, 0}, {"site", 3, 0, 1}},
              {{10, "Sales", 1}, {20, "Works", 2}, {30, "Empty", 1}});
    MakeTable("site", {{"id", 3, 0, 2}, {"city", 0, 8, 0}}, {{1, "Riga"}, {2, "Oslo"}});
  }
};

TEST_F(JoinTest, InnerLinkOfTwoTables) {
  EXPECT_EQ(Sorted(Query("select emp.name, dept.dname from emp, dept where emp.dept = dept.id;")),
            (Rows{"Anna|Sales", "Boris|Works", "Clara|Sales"}));
  // With a single-table predicate in the same and-group.
  EXPECT_EQ(Sorted(Query("select emp.name from emp, dept where emp.dept = dept.id and "
                         "dept.dname = 'Sales';")),
            (Rows{"Anna", "Clara"}));
  // The count is 3 and not 4 because Dan's dept 40 matches no dept.
  EXPECT_EQ(Query("select count(*) from emp, dept where emp.dept = dept.id;"), (Rows{"3"}));
}

TEST_F(JoinTest, InnerLinksOverThreeTables) {
  EXPECT_EQ(Sorted(Query("select e.name, s.city from emp e, dept d, site s where "
                         "e.dept = d.id and d.site = s.id;")),
            (Rows{"Anna|Riga", "Boris|Oslo", "Clara|Riga"}));
  EXPECT_EQ(Sorted(Query("select e.name from emp e, dept d, site s where "
                         "d.site = s.id and e.dept = d.id and s.city = 'Oslo';")),
            (Rows{"Boris"}));
}

TEST_F(JoinTest, OuterLinksKeepTheUnmatchedRowsOfTheirSide) {
  // *= keeps the left table's rows, =* the right table's, ** both.
  EXPECT_EQ(Sorted(Query("select e.name, d.dname from emp e, dept d where e.dept *= d.id;")),
            (Rows{"Anna|Sales", "Boris|Works", "Clara|Sales", "Dan|"}));
  EXPECT_EQ(Sorted(Query("select e.name, d.dname from emp e, dept d where e.dept =* d.id;")),
            (Rows{"Anna|Sales", "Boris|Works", "Clara|Sales", "|Empty"}));
  EXPECT_EQ(Sorted(Query("select e.name, d.dname from emp e, dept d where e.dept ** d.id;")),
            (Rows{"Anna|Sales", "Boris|Works", "Clara|Sales", "Dan|", "|Empty"}));
}

TEST_F(JoinTest, OuterLinkOverThreeTables) {
  // d.id *= e.dept keeps dept Empty, and its site 1 still links it to Riga.
  EXPECT_EQ(Sorted(Query("select e.name, d.dname, s.city from emp e, dept d, site s where "
                         "d.id *= e.dept and d.site = s.id;")),
            (Rows{"Anna|Sales|Riga", "Boris|Works|Oslo", "Clara|Sales|Riga", "|Empty|Riga"}));
}

TEST_F(JoinTest, TwoLinksBetweenTheSameTablesBothHold) {
  MakeTable("shift", {{"dept", 3, 0, 1}, {"site", 3, 0, 1}, {"hours", 3, 0, 0}},
            {{10, 1, 8}, {10, 2, 6}, {20, 2, 7}, {20, 1, 5}});
  // Only shift rows whose dept and site both match a dept survive: 10/1 gives Sales 8 and 20/2
  // gives Works 7.
  EXPECT_EQ(Sorted(Query("select d.dname, s.hours from dept d, shift s where "
                         "d.id = s.dept and d.site = s.site;")),
            (Rows{"Sales|8", "Works|7"}));
  // A cycle over three tables: the third link checks the other two.
  EXPECT_EQ(Sorted(Query("select e.name, s.hours from emp e, dept d, shift s where "
                         "e.dept = d.id and d.id = s.dept and d.site = s.site;")),
            (Rows{"Anna|8", "Boris|7", "Clara|8"}));
}

TEST_F(JoinTest, UnlinkedTablesAreError31) {
  // Conditions on each table alone do not link the tables, and neither does an absent where. A
  // third table left outside the links also gives -31.
  EXPECT_EQ(Exec("select * from emp, dept where emp.id = 1 and dept.id = 10;"), -31);
  EXPECT_NE(Cp866ToUtf8(LastMessage()).find("Несвязанные таблицы"), std::string::npos);
  EXPECT_EQ(Exec("select * from emp, dept;"), -31);
  EXPECT_EQ(Exec("select * from emp, dept where emp.id = 1;"), -31);
  // Three tables, two linked and the third left out.
  EXPECT_EQ(Exec("select * from emp, dept, site where emp.dept = dept.id;"), -31);
}

TEST(LinkProfileTest, ReadsTheLinkSectionOnly) {
  // Only the lines after the Связки header and before the next "[" count. Comments, a line without
  // '=', and a table name longer than 8 characters are dropped, and the table names come back in
  // capitals.
  std::istringstream in(
      "[Other]\nA.1=B.2\n[" + Utf8To866("Связки") + "]\n; a comment\n# another\n"
      "emp.3 = Dept.1\nbad line\nTOOLONGNAME.1=X.1\ndept.3=site.1\n[Next]\nX.1=Y.1\n");
  std::vector<ProfileLink> links = ParseLinkProfile(in);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].left_table, "EMP");
  EXPECT_EQ(links[0].left_field, 3);
  EXPECT_EQ(links[0].right_table, "DEPT");
  EXPECT_EQ(links[0].right_field, 1);
  EXPECT_EQ(links[1].left_table, "DEPT");
  EXPECT_EQ(links[1].right_table, "SITE");
}

TEST_F(JoinTest, OptimisedLinksReachATableThroughAnother) {
  // With EMP.3 to DEPT.1 and DEPT.3 to SITE.1 configured, optlink(1) lets emp reach site through
  // dept, which the optimiser adds to the query. Before the switch the same query fails with -31.
  // The links are set to empty at the end so that later tests see none.
  SetConfiguredLinks({{"EMP", 3, "DEPT", 1}, {"DEPT", 3, "SITE", 1}});
  EXPECT_EQ(Exec("select e.name, s.city from emp e, site s where e.id > 0;"), -31);
  ASSERT_EQ(Exec("? optlink(1);"), 0);
  EXPECT_EQ(Sorted(Query("select e.name, s.city from emp e, site s where e.id > 0;")),
            (Rows{"Anna|Riga", "Boris|Oslo", "Clara|Riga"}));
  // A table no configured link reaches stays unlinked.
  SetConfiguredLinks({{"EMP", 3, "DEPT", 1}});
  EXPECT_EQ(Exec("select e.name, s.city from emp e, site s where e.id > 0;"), -31);
  SetConfiguredLinks({});
}

class FewSlotsTest : public JoinTest {
 protected:
  // Gives this fixture's context only 30 result-set slots.
  TNlInitRec Record() override {
    TNlInitRec rec = TestInitRecord();
    rec.SabCount = 30;  // the least a context has
    return rec;
  }
};

TEST_F(FewSlotsTest, RunningOutOfResultSetSlotsIsError17) {
  // One and-group keeps every predicate's set until the group is combined.
  std::string where = "id > 0";
  // This builds 39 more predicates on top of the first, so a single and-group needs more sets than
  // the 30 slots hold.
  for (int i = 1; i < 40; ++i) where += " and id > " + std::to_string(i % 3);
  EXPECT_EQ(Exec("select id from emp where " + where + ";"), -17);
  EXPECT_NE(Cp866ToUtf8(LastMessage()).find("Много открытых БДС"), std::string::npos);
  // Every slot came back: a query after the failure runs.
  EXPECT_EQ(Query("select id from emp where id = 2 or id = 3;"), (Rows{"2", "3"}));
}

}  // namespace
}  // namespace nx::sql::testing
