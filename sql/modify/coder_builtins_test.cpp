// Coders are kept per process: a coder loaded by one thread's context is
// read by another thread's context, and stays after the loading context
// ended, until it is unloaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

// The int value a text gives through retcode on the thread's context.
int32_t RetInt(const std::string& text) {
  SQLCLEARRETCODE();
  EXPECT_EQ(SQLEVAL(0, ("retcode(" + text + ");").c_str()), 0) << text;
  int32_t type = -1, count = 0;
  char buffer[16] = {};
  EXPECT_EQ(SQLREADRETCODE(&type, &count, buffer, sizeof buffer), 0);
  int16_t v = 0;
  std::memcpy(&v, buffer, 2);
  return v;
}

class CoderBuiltinsTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    MakeTable("ctshade", {{"code", 3, 0, 2}, {"name", 0, 6, 0}},
              {{7, "amber"}, {-2, "jade"}, {30, "ruby"}});
  }
  void TearDown() override {
    RetInt("coderunload('ctshade')");
    QueryTest::TearDown();
  }
};

TEST_F(CoderBuiltinsTest, ACoderLoadedByOneThreadServesAnother) {
  ASSERT_EQ(RetInt("coderload('ctshade', 1, 2)"), 0);
  int32_t size = -1, key = 0, position = -1;
  std::thread other([&] {
    SqlSession session;
    ASSERT_EQ(session.init_result, 0);
    size = RetInt("codersize('ctshade')");
    key = RetInt("coderkey('ctshade', 'jade')");
    position = RetInt("tst('ctshade', 'opal')");  // amber, jade | opal | ruby
  });
  other.join();
  EXPECT_EQ(size, 3);
  EXPECT_EQ(key, -2);
  EXPECT_EQ(position, 2);
  // The loading context ends; the coder stays for the next one.
  session_.reset();
  session_ = std::make_unique<SqlSession>(Record());
  ASSERT_EQ(session_->init_result, 0);
  EXPECT_EQ(RetInt("codersize('ctshade')"), 3);
  EXPECT_EQ(RetInt("coderunload('ctshade')"), 0);
  EXPECT_EQ(RetInt("codersize('ctshade')"), 0);
}

}  // namespace
}  // namespace nx::sql::testing
