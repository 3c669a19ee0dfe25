// The result checks of the two call layers, with and without suppression.
#include "desk/components/call_checks.h"

#include <gtest/gtest.h>

#include "desk/components/code_page_text.h"
#include "desk/components/db_errors.h"
#include "desk/components/message_file.h"
#include "desk/components/test_support.h"
#include "nxcore.h"

namespace nx::desk {
namespace {

// One row of the header's table: a layer, a condition, a result and whether that result must fail.
// The rows sit on each side of a boundary; for example, SQL heBig passes 65520 and fails 65521,
// the engine fails 65520 already, and SQL heBig passes -3.
struct Case {
  CallLayer layer;
  TErrCond cond;
  int32_t result;
  bool fails;
};

// Every condition of both layers, on each side of its boundary.
constexpr Case kCases[] = {
    {CallLayer::kSql, heNil, 0, true},       {CallLayer::kSql, heNil, 5, true},
    {CallLayer::kSql, heNz, 0, false},       {CallLayer::kSql, heNz, 1, true},
    {CallLayer::kSql, heNz, -1, true},       {CallLayer::kSql, heBig, 65520, false},
    {CallLayer::kSql, heBig, 65521, true},   {CallLayer::kSql, heBig, -3, false},
    {CallLayer::kSql, heNeg, 0, false},      {CallLayer::kSql, heNeg, -1, true},
    {CallLayer::kNx, heNil, 0, true},        {CallLayer::kNx, heNil, 1, false},
    {CallLayer::kNx, heNil, -1, false},      {CallLayer::kNx, heNz, 0, true},
    {CallLayer::kNx, heNz, 7, true},         {CallLayer::kNx, heBig, 65519, false},
    {CallLayer::kNx, heBig, 65520, true},    {CallLayer::kNx, heNeg, 0, false},
    {CallLayer::kNx, heNeg, 16777215, false}, {CallLayer::kNx, heNeg, -5, true},
};

// Routes to the wrapper of the given layer, so one table row drives either layer.
int32_t check(CallLayer layer, int32_t result, TErrCond cond) {
  return layer == CallLayer::kSql ? SqlNxRaiseError(result, cond) : NxRaiseError(result, cond);
}

// Arms the one-shot flag of the given layer only.
void suppress(CallLayer layer) { layer == CallLayer::kSql ? SqlNoRaise() : NxNoRaise(); }

class CallChecksTest : public ::testing::Test {
 protected:
  // A test runs only when its context initialised with result 0.
  void SetUp() override { ASSERT_EQ(m_context.initResult(), 0); }
  // Silent mode is process-wide, so it is turned off after every test, even one that stopped
  // midway; otherwise later engine failures would raise EAbort.
  void TearDown() override { NxSilent(false); }
  testing::SqlContext m_context;
};

TEST_F(CallChecksTest, EachConditionPassesOrRaisesAndSuppressionLastsOneCheck) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << (c.layer == CallLayer::kSql ? "sql" : "nx") << " cond "
                                      << c.cond << " result " << c.result);
    // The side-effect-free predicate must agree with the table before the raising wrappers are
    // tried.
    EXPECT_EQ(checkFails(c.layer, c.result, c.cond), c.fails);
    if (c.fails) {
      // ESqlError and ENxError are both caught here as ENxDbError.
      EXPECT_THROW(check(c.layer, c.result, c.cond), ENxDbError);
    } else {
      EXPECT_EQ(check(c.layer, c.result, c.cond), c.result);
    }
    // Suppressed: passes whatever the result, and only once.
    suppress(c.layer);
    EXPECT_EQ(check(c.layer, c.result, c.cond), c.result);
    if (c.fails) {
      // The previous check read and cleared the flag, so the same failing result raises again.
      EXPECT_THROW(check(c.layer, c.result, c.cond), ENxDbError);
    }
  }
}

TEST_F(CallChecksTest, SuppressionOfOneLayerLeavesTheOtherArmed) {
  SqlNoRaise();
  // The SQL flag does not cover the engine layer. It is still armed for the SQL call that follows.
  EXPECT_THROW(NxRaiseError(-5, heNeg), ENxError);
  EXPECT_EQ(SqlNxRaiseError(-5, heNeg), -5);
  NxNoRaise();
  EXPECT_THROW(SqlNxRaiseError(-5, heNeg), ESqlError);
  EXPECT_EQ(NxRaiseError(-5, heNeg), -5);
}

TEST_F(CallChecksTest, SqlFailureCarriesTheLibraryMessageInUtf8) {
  // Unloaded so that the text comes from the library and not from a message file.
  unloadMessageFile();
  char expected[256] = {};
  SQLERRORMESSAGE(-1030, expected);
  try {
    SqlNxRaiseError(-1030, heNeg);
    FAIL() << "no exception";
  } catch (const ESqlError& e) {
    EXPECT_EQ(e.helpContext(), -1030);
    EXPECT_EQ(e.nxCode(), 0);
    EXPECT_EQ(e.sqlCode(), 0);
    // The library's code page 866 bytes must reach the exception converted by oemToText. The check
    // for a Cyrillic phrase shows that the conversion really took place.
    EXPECT_EQ(e.message(), oemToText(expected));
    EXPECT_TRUE(e.message().contains(QStringLiteral("Ожидалась точка с запятой")));
  }
}

TEST_F(CallChecksTest, EngineFailureCarriesTheEngineMessageOrTheMessageFile) {
  unloadMessageFile();
  char expected[160] = {};
  // Without a message file, the engine text, taken as Latin-1, is the whole exception message.
  ASSERT_NE(NXMESSAGE(-7, expected), nullptr);
  try {
    NxRaiseError(-7, heNeg);
    FAIL() << "no exception";
  } catch (const ENxError& e) {
    EXPECT_EQ(e.message(), QString::fromLatin1(expected));
    EXPECT_EQ(e.nxCode(), -7);
    EXPECT_EQ(e.sqlCode(), 0);
    EXPECT_EQ(e.helpContext(), -7);
  }

  QTemporaryDir dir;
  QString file = dir.filePath(QStringLiteral("nlerr.msg"));
  // The file's entry 7 serves engine code -7, and the message then reads "NX[code]: text".
  testing::writeFile(file, "# test texts\n7=Неверный номер таблицы\n");
  ASSERT_TRUE(loadMessageFile(file));
  try {
    NxRaiseError(-7, heNeg);
    FAIL() << "no exception";
  } catch (const ENxError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("NX[-7]: Неверный номер таблицы"));
  }
  unloadMessageFile();
}

TEST_F(CallChecksTest, SilentModeAbortsEngineFailuresOnly) {
  NxSilent(true);
  EXPECT_THROW(NxRaiseError(-5, heNeg), EAbort);
  // Silent mode changes only how a failure is raised; a passing result still comes back.
  EXPECT_EQ(NxRaiseError(3, heNeg), 3);
  // The SQL layer ignores silent mode and still raises ESqlError.
  EXPECT_THROW(SqlNxRaiseError(-5, heNeg), ESqlError);
  NxSilent(false);
  EXPECT_THROW(NxRaiseError(-5, heNeg), ENxError);
}

}  // namespace
}  // namespace nx::desk
