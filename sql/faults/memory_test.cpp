// Memory exhaustion in the SQL library: compiling a statement and running a
// select (through SQLEVAL, its rows read with SQLOPENRESULTS and
// SQLREADRESULTS) with the N-th operator new call of the thread failing, in
// the library or in the engine below it (the engine's own heaps are
// exhausted by engine/campaign/memory_test). Each failing call gives -2, or
// an engine-operation error whose engine code is -2, or succeeds when the
// library can do without the memory; the same statement run again at once
// gives the right rows. Leaks are found by the leak checker at the end of
// each test's process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "engine/campaign/failing_new.h"
#include "nxsql.h"
#include "sql/run/sql_test_env.h"

namespace nx::sql::testing {
namespace {

constexpr uint32_t kMaxPoints = 150;

class SqlMemoryTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.init_result, 0);
    ASSERT_EQ(SQLEVAL(0, "create table part (id long unique, name char(6), qty int);"), 0);
    for (int i = 1; i <= 12; ++i) {
      const std::string text = "insert into part (id, name, qty) values (" + std::to_string(i) +
                               ", 'p" + std::to_string(i) + "', " + std::to_string(i % 5) + ");";
      ASSERT_EQ(SQLEVAL(0, text.c_str()), 0) << text;
    }
  }
  void TearDown() override { nx::testing::DisarmNew(); }

  // The run's code, or -10000 and below for a wrong result of a success.
  static int32_t Compile() {
    return SQLCOMPILE(0, "select name, qty * 2 from part where id >= 4 and qty < 3 order by qty;");
  }
  static int32_t Select() {
    int32_t rc = SQLEVAL(0, "select id, name from part where qty >= 2 order by name;");
    if (rc < 0) return rc;
    rc = SQLOPENRESULTS(0, nullptr, 0);
    if (rc < 0) return rc;
    int rows = 0;
    while ((rc = SQLREADRESULTS(0)) == 0 && rows < 100) ++rows;
    const int32_t closed = SQLCLOSERESULTS(0);
    // qty = i mod 5 >= 2 for i = 2, 3, 4, 7, 8, 9, 12; the read past the last
    // row gives -15 ... or ends the rows with a positive code.
    if (rc < 0 && rc != -15 && rc != -2) return rc;
    if (rc == -2) return rc;
    if (closed < 0) return closed;
    return rows == 7 ? 0 : -10000 - rows;
  }

  TestDirectory dir_;
  SqlSession session_;
};

TEST_P(SqlMemoryTest, EveryFailedAllocationGivesACodeAndTheNextCallWorks) {
  const bool select = GetParam() == 1;
  std::function<int32_t()> run = select ? Select : Compile;
  uint32_t most = kMaxPoints;
  if (const char* s = std::getenv("NX_CAMPAIGN_POINTS")) most = static_cast<uint32_t>(std::stoul(s));

  ASSERT_EQ(run(), 0);
  nx::testing::FailNthNew(0);
  ASSERT_EQ(run(), 0);
  const uint32_t calls = nx::testing::NewCalls();
  nx::testing::DisarmNew();
  const uint32_t stride = calls > most ? calls / most : 1;

  int failed = 0, absorbed = 0;
  uint32_t n = 1;
  for (; n < 100000; n += stride) {
    nx::testing::FailNthNew(n);
    const int32_t rc = run();
    const bool fired = nx::testing::DisarmNew();
    if (!fired) {
      EXPECT_EQ(rc, 0) << "with every allocation given";
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
    if (rc >= 0) {
      ++absorbed;
    } else {
      ++failed;
      const bool engine_op = rc <= -2000 && rc >= -2051 && SQLNXERROR() == -2;
      EXPECT_TRUE(rc == -2 || engine_op) << rc << ", engine " << SQLNXERROR();
    }
    EXPECT_EQ(run(), 0) << "the next call";
    if (HasFailure()) break;
  }
  std::printf("%s: %u operator new calls, %d failed calls, %d absorbed\n",
              select ? "select" : "compile", calls, failed, absorbed);
}

INSTANTIATE_TEST_SUITE_P(Statements, SqlMemoryTest, ::testing::Range(0, 2),
                         [](const auto& info) {
                           return std::string(info.param ? "select" : "compile");
                         });

}  // namespace
}  // namespace nx::sql::testing
