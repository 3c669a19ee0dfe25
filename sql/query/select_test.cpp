// Single-table selects: every search condition, and/or/not, narrowing,
// field = field, counts, and the errors of the where clause.
#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

using Rows = std::vector<std::string>;

class SelectTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // emp: id unique, name key, dept key, salary without a key.
    MakeTable("emp", {{"id", 7, 0, 2}, {"name", 0, 8, 1}, {"dept", 3, 0, 1}, {"salary", 7, 0, 0}},
              {{1, "Anna", 10, 300},
               {2, "Boris", 20, 200},
               {3, "anton", 10, 100},
               {4, "Vera", 30, 400},
               {5, "Abel", 20, 250}});
  }
};

TEST_F(SelectTest, AllFieldsOfATableInFieldOrder) {
  // Every field comes back in field order, numbers as plain digits and names trimmed.
  EXPECT_EQ(Query("select * from emp;"),
            (Rows{"1|Anna|10|300", "2|Boris|20|200", "3|anton|10|100", "4|Vera|30|400",
                  "5|Abel|20|250"}));
}

TEST_F(SelectTest, ComparisonAndRangeConditions) {
  // Each case runs a select of id with the given where text and compares the ids returned, in
  // order.
  struct Case {
    const char* where;
    Rows ids;
  } cases[] = {
      {"id = 2", {"2"}},
      {"id > 3", {"4", "5"}},
      {"id >= 4", {"4", "5"}},
      {"id < 2", {"1"}},
      {"id <= 2", {"1", "2"}},
      {"id <> 3", {"1", "2", "4", "5"}},
      {"salary > 250", {"1", "4"}},
      {"dept = 20", {"2", "5"}},
      {"name = 'Vera'", {"4"}},
      // between includes both bounds, inrange excludes both; outrange keeps
      // the bounds, not between leaves them out.
      {"id between 2 and 4", {"2", "3", "4"}},
      {"id inrange 2 and 4", {"3"}},
      {"id outrange 2 and 4", {"1", "2", "4", "5"}},
      {"id not between 2 and 4", {"1", "5"}},
      {"salary between 200 and 300", {"1", "2", "5"}},
  };
  for (const Case& c : cases) {
    // The where text is streamed on failure so the failing case is named.
    EXPECT_EQ(Query(std::string("select id from emp where ") + c.where + ";"), c.ids) << c.where;
  }
}

TEST_F(SelectTest, LikeWithEngineWildcardsAndCaseFree) {
  // Under like, 'A*' gives Anna and Abel but not anton, while likecase also takes anton; ? matches
  // one character, so '?nton*' finds anton.
  EXPECT_EQ(Query("select id from emp where name like 'A*';"), (Rows{"1", "5"}));
  EXPECT_EQ(Query("select id from emp where name like '?nton*';"), (Rows{"3"}));
  EXPECT_EQ(Query("select id from emp where name likecase 'A*';"), (Rows{"1", "3", "5"}));
  // not like gives the complementary rows 2, 3 and 4.
  EXPECT_EQ(Query("select id from emp where name not like 'A*';"), (Rows{"2", "3", "4"}));
  // Without the like option % and _ are ordinary characters.
  EXPECT_EQ(Query("select id from emp where name like 'A%';"), (Rows{}));
}

class LikeOptionTest : public SelectTest {
 protected:
  TNlInitRec Record() override {
    TNlInitRec rec = TestInitRecord();
    // LikeOptions 1 in the init record makes % and _ wildcards from the session's start, while *
    // still works as shown below.
    rec.LikeOptions = 1;
    return rec;
  }
};

TEST_F(LikeOptionTest, PercentAndUnderscoreAreTheEngineWildcards) {
  EXPECT_EQ(Query("select id from emp where name like 'A%';"), (Rows{"1", "5"}));
  EXPECT_EQ(Query("select id from emp where name like '_nton%';"), (Rows{"3"}));
  // Ignoring case, only Vera and Abel contain an e.
  EXPECT_EQ(Query("select id from emp where name likecase '%E%';"), (Rows{"4", "5"}));
  EXPECT_EQ(Query("select id from emp where name like 'A*';"), (Rows{"1", "5"}));
}

TEST_F(SelectTest, AndOrNot) {
  EXPECT_EQ(Query("select id from emp where dept = 20 and salary > 220;"), (Rows{"5"}));
  EXPECT_EQ(Query("select id from emp where dept = 30 or salary < 150;"), (Rows{"3", "4"}));
  EXPECT_EQ(Query("select id from emp where not dept = 10;"), (Rows{"2", "4", "5"}));
  // and binds tighter than or: dept 10 with salary above 150 is Anna, and id 4 adds Vera.
  EXPECT_EQ(Query("select id from emp where dept = 10 and salary > 150 or id = 4;"),
            (Rows{"1", "4"}));
}

TEST_F(SelectTest, SubSearchNarrowsTheSameRows) {
  // With subsearch(1) set, the same conditions must give the same rows as without it.
  ASSERT_EQ(Exec("? subsearch(1);"), 0);
  EXPECT_EQ(Query("select id from emp where dept = 20 and salary > 220;"), (Rows{"5"}));
  EXPECT_EQ(Query("select id from emp where dept = 10 and salary > 50 and id > 1;"), (Rows{"3"}));
  EXPECT_EQ(Query("select id from emp where dept = 10 and not salary > 200;"), (Rows{"3"}));
}

TEST_F(SelectTest, FieldEqualsFieldOfOneTable) {
  // Only rows whose a equals b qualify: (1, 1) and (4, 4).
  MakeTable("pair", {{"a", 7, 0, 1}, {"b", 7, 0, 1}}, {{1, 1}, {2, 3}, {4, 4}});
  EXPECT_EQ(Query("select a from pair where a = b;"), (Rows{"1", "4"}));
}

TEST_F(SelectTest, CountOfAllHasOneRow) {
  EXPECT_EQ(Query("select count(*) from emp;"), (Rows{"5"}));
  EXPECT_EQ(Query("select count(*) from emp where dept = 10;"), (Rows{"2"}));
  // A count with no matching rows still gives one row holding 0.
  EXPECT_EQ(Query("select count(*) from emp where dept = 99;"), (Rows{"0"}));
}

TEST_F(SelectTest, UnknownFieldIsError35WithItsName) {
  EXPECT_EQ(Exec("select nosuch from emp;"), -35);
  // The -35 message names the unknown field.
  EXPECT_NE(LastMessage().find("nosuch"), std::string::npos) << LastMessage();
  EXPECT_EQ(Exec("select id from emp where nosuch = 1;"), -35);
}

TEST_F(SelectTest, APhotoShowsTheTableAsAtItsFirstSearchUntilReleased) {
  // With default open mode 1 the first search keeps a photo of emp, so an insert and a delete
  // through another cursor stay unseen until fix emp.
  ASSERT_EQ(SQLDEFAULTTABLEOPENMODE(1), 0);
  EXPECT_EQ(Query("select id from emp where dept = 20;"), (Rows{"2", "5"}));
  int32_t other = SQLCURSOROPEN();
  ASSERT_EQ(SQLEVAL(other, "insert into emp values (6, 'Gleb', 20, 500);"), 0);
  ASSERT_EQ(SQLEVAL(other, "delete from emp where id = 2;"), 0);
  // Searches and subqueries see the table as the photo shows it.
  EXPECT_EQ(Query("select id from emp where dept = 20;"), (Rows{"2", "5"}));
  // Under the photo, salary >= 250 matches ids 1, 4 and 5.
  EXPECT_EQ(Query("select name from emp where id in (select id from emp where salary >= 250);"),
            (Rows{"Anna", "Vera", "Abel"}));
  ASSERT_EQ(Exec("fix emp;"), 0);
  // After fix, Boris is gone and Gleb (id 6, dept 20, salary 500) appears.
  EXPECT_EQ(Query("select id from emp where dept = 20;"), (Rows{"5", "6"}));
  EXPECT_EQ(Query("select name from emp where id in (select id from emp where salary >= 250);"),
            (Rows{"Anna", "Vera", "Abel", "Gleb"}));
}

}  // namespace
}  // namespace nx::sql::testing
