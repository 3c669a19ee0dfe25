// Photo mode: the first search of a table takes its photo, later statements
// see the table as it was then, and `fix` lets them see it as it is.
#include <gtest/gtest.h>

#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

using Rows = std::vector<std::string>;

class PhotoTest : public QueryTest {
 protected:
  TNlInitRec Record() override {
    TNlInitRec rec = TestInitRecord();
    rec.OpenMode = 9;  // photo mode, shared
    return rec;
  }
  void SetUp() override {
    QueryTest::SetUp();
    MakeTable("stock", {{"Id", 7, 4, 2}, {"Qty", 7, 4, 0}}, {{1, 10}, {2, 20}});
  }
};

TEST_F(PhotoTest, SearchesSeeTheTableAsOfItsFirstSearchUntilFixed) {
  EXPECT_EQ(Query("select Id from stock where Qty > 0;"), (Rows{"1", "2"}));
  ASSERT_EQ(Exec("insert into stock values (3, 30);"), 0);
  EXPECT_EQ(Query("select Id from stock where Qty > 0;"), (Rows{"1", "2"}));
  EXPECT_EQ(Query("select count(*) from stock where Id = 3;"), (Rows{"0"}));
  ASSERT_EQ(Exec("fix stock;"), 0);
  EXPECT_EQ(Query("select Id from stock where Qty > 0;"), (Rows{"1", "2", "3"}));
  ASSERT_EQ(Exec("insert into stock values (4, 40);"), 0);
  EXPECT_EQ(Query("select Id from stock where Qty > 0;"), (Rows{"1", "2", "3"}));
  EXPECT_EQ(SQLFIXSTATE(), 0);
  EXPECT_EQ(Query("select Id from stock where Qty > 0;"), (Rows{"1", "2", "3", "4"}));
}

}  // namespace
}  // namespace nx::sql::testing
