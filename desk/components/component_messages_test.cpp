// Component messages, the message file and the raising functions.
#include "desk/components/component_messages.h"

#include <gtest/gtest.h>

#include "desk/components/db_errors.h"
#include "desk/components/message_file.h"
#include "desk/components/test_support.h"

namespace nx::desk {
namespace {

// Writes a message file into a temporary directory and loads it; the file is unloaded after every
// test.
class MessageFileTest : public ::testing::Test {
 protected:
  void load(const QByteArray& contents) {
    QString file = m_dir.filePath(QStringLiteral("nlerr.msg"));
    testing::writeFile(file, contents);
    ASSERT_TRUE(loadMessageFile(file));
  }
  // unloadMessageFile takes no object, so a loaded file would otherwise stay in force for later
  // tests.
  void TearDown() override { unloadMessageFile(); }
  QTemporaryDir m_dir;
};

// Covers arguments taken in order, "%%", a directive with no argument left, and an unknown
// directive.
TEST(FormatTextTest, TakesArgumentsInOrder) {
  struct Case {
    const char* format;
    QVariantList args;
    const char* expected;
  } cases[] = {
      {"%s.%s вернул ошибку: retcode = [%d]", {"Q1", "ModifySQL", -7},
       "Q1.ModifySQL вернул ошибку: retcode = [-7]"},
      {"100%% %s", {"x"}, "100% x"},
      {"%s and %s", {"one"}, "one and "},
      {"50% off %q", {}, "50% off %q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(formatText(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected));
  }
}

TEST(ComponentMessagesTest, ListKeepsIdentifiersWithTheirTexts) {
  EXPECT_EQ(componentMessage(_erNoError), QString());
  EXPECT_EQ(componentMessage(_erUserBreak), QStringLiteral("Операция прервана пользователем"));
  EXPECT_EQ(componentMessage(_erMemory), QStringLiteral("\"%s.%s\": Мало памяти"));
  EXPECT_EQ(componentMessage(_erSqlNoRetCode),
            QStringLiteral("%s.%s\r\rNO RETCODE(LONG)!\r\rОбратитесь к разработчику"));
  // The enum's end marker lies outside the list and gives an empty text.
  EXPECT_EQ(componentMessage(kComponentMessageCount), QString());
}

TEST(ComponentMessagesTest, ModificationScriptFailuresNameDatasetKindAndCode) {
  // Unloaded so that the texts come from the component list.
  unloadMessageFile();
  struct Case {
    int32_t code;
    UpdateKind kind;
    const char* expected;
  } cases[] = {
      {kScriptNoRetCode, UpdateKind::kModify,
       "Zakaz.ModifySQL\r\rNO RETCODE(LONG)!\r\rОбратитесь к разработчику"},
      {kScriptNoRetCode, UpdateKind::kInsert,
       "Zakaz.InsertSQL\r\rNO RETCODE(LONG)!\r\rОбратитесь к разработчику"},
      {kScriptNoRetCode, UpdateKind::kDelete,
       "Zakaz.DeleteSQL\r\rNO RETCODE(LONG)!\r\rОбратитесь к разработчику"},
      {kScriptBadRetCode, UpdateKind::kModify,
       "Zakaz.ModifySQL\r\r RETCODE > 0!\r\rОбратитесь к разработчику"},
      {kScriptBadResultSelect, UpdateKind::kInsert,
       "Zakaz.InsertSQL\r\r Таблица(ы) изменена(ы), результат - нет\r\rОбратитесь к "
       "разработчику"},
      {-12, UpdateKind::kDelete, "Zakaz.DeleteSQL вернул ошибку: retcode = [-12]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      // The three script codes pick their own texts, while any other code falls back to the
      // retcode text. Each names the dataset and the script of its kind (ModifySQL, InsertSQL,
      // DeleteSQL).
      NxSqlMasterError(c.code, c.kind, QStringLiteral("Zakaz"));
      FAIL() << "no exception";
    } catch (const ENxDbError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.expected));
      // The code travels as the help context, and the engine and SQL codes stay 0.
      EXPECT_EQ(e.helpContext(), c.code);
      EXPECT_EQ(e.nxCode(), 0);
      EXPECT_EQ(e.sqlCode(), 0);
    }
  }
}

TEST_F(MessageFileTest, WithoutTheFileMessagesComeFromTheFormat) {
  unloadMessageFile();
  EXPECT_FALSE(messageFileLoaded());
  try {
    // With no file loaded, the format and its arguments build the message, and the two codes are
    // kept as given.
    NxDbError(-5, -1030, QStringLiteral("%s: %d"), {"Q", 3});
    FAIL() << "no exception";
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Q: 3"));
    EXPECT_EQ(e.nxCode(), -5);
    EXPECT_EQ(e.sqlCode(), -1030);
    // what() carries the same text as message().
    EXPECT_STREQ(e.what(), "Q: 3");
  }
}

TEST_F(MessageFileTest, WithTheFileCodedMessagesComeFromIt) {
  // Blank lines and lines starting with '#' or ';' are skipped, and so are a second entry for 5, a
  // line without '=' and entry 0. The sequences \r and \n in a text become line breaks, while \"
  // stays as it is.
  load("# comment\n; another\n\n5=Нет памяти\r\n1030=Нужна \\\"точка\\\" с запятой\\r\\nконец\n"
       "5=second entry of 5 is ignored\nbad line\n0=zero is not a number\n");
  EXPECT_EQ(messageFileText(5), QStringLiteral("Нет памяти"));
  // 0 is not an entry.
  EXPECT_EQ(messageFileText(0), QString());
  // The file is keyed by the code's magnitude: entry 5 serves code -5 in either layer, each with
  // its own prefix.
  EXPECT_EQ(GetNxErrText(-5, 0), QStringLiteral("NX[-5]: Нет памяти"));
  EXPECT_EQ(GetNxErrText(0, -5), QStringLiteral("SQL[-5]: Нет памяти"));
  // With both codes, the SQL part comes first, then two line breaks, then the engine part.
  EXPECT_EQ(GetNxErrText(-5, -1030),
            QStringLiteral("SQL[-1030]: Нужна \\\"точка\\\" с запятой\r\nконец\r\rNX[-5]: Нет памяти"));
  EXPECT_EQ(GetNxErrText(0, 0), QString());
  // A code missing from the file still gets its prefix, with no text after it.
  EXPECT_EQ(GetNxErrText(-77, 0), QStringLiteral("NX[-77]: "));

  try {
    // Once the file is loaded, a call with codes ignores the format and uses GetNxErrText.
    NxDbError(-5, -1030, QStringLiteral("format"));
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), GetNxErrText(-5, -1030));
  }
  try {
    // Without codes, the format is still used even while the file is loaded.
    NxDataError(QStringLiteral("no codes: %s"), {"kept"});
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("no codes: kept"));
  }
}

TEST_F(MessageFileTest, MissingFileLeavesNoneLoaded) {
  EXPECT_FALSE(loadMessageFile(m_dir.filePath(QStringLiteral("absent.msg"))));
  EXPECT_FALSE(messageFileLoaded());
  EXPECT_EQ(messageFileText(5), QString());
}

}  // namespace
}  // namespace nx::desk
