// The debugging hook: off without the switch, loaded only from a file that
// nobody else may write, and the entry points as the components use them.
#include "desk/components/debug_hook.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFile>

#include "desk/components/test_support.h"

namespace nx::desk {
namespace {

class DebugHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Owner-only permissions make the temporary directory pass the write check.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_library = m_dir.filePath(QStringLiteral("libSQLDEBUG.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NXDESK_FAKE_SQLDEBUG), m_library));
    // The copy may be read and executed by group and others, but only the owner may write it, so
    // it passes the check.
    QFile::setPermissions(m_library, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::ExeOther);
  }
  // Unloading after each test lets the next one start with the hook off.
  void TearDown() override { debugFinish(); }

  QString journal() {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so an unloaded hook yields
    // an empty journal; the dlclose balances this dlopen's reference.
    void* module = dlopen(m_library.toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return QString();
    auto read = reinterpret_cast<const char* (*)()>(dlsym(module, "FakeJournal"));
    QString text = read ? QString::fromUtf8(read()) : QString();
    dlclose(module);
    return text;
  }

  QTemporaryDir m_dir;
  QString m_library;
};

TEST_F(DebugHookTest, WithoutTheSwitchTheHookIsOff) {
  testing::RecordedMessages boxes;
  // "DB:x" is not the switch, so nothing is loaded and no box appears.
  EXPECT_FALSE(debugInit({QStringLiteral("garagedesk"), QStringLiteral("DB:x")}, m_dir.path()));
  EXPECT_FALSE(Debugging());
  EXPECT_FALSE(DebugStart());
  QString text = QStringLiteral("select 1;");
  EXPECT_TRUE(Send(kDebugEvaluate, QStringLiteral("Form.Query"), text));
  EXPECT_EQ(text, QStringLiteral("select 1;"));
  Event(kDebugConnected, QStringLiteral("Form.Base"));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DebugHookTest, WithTheSwitchTheLibraryWatchesAndMayVetoOrRewrite) {
  testing::RecordedMessages boxes;
  // Lowercase "debug" is accepted.
  ASSERT_TRUE(debugInit({QStringLiteral("garagedesk"), QStringLiteral("debug")}, m_dir.path()));
  EXPECT_TRUE(Debugging());
  Event(kDebugConnected, QStringLiteral("Form.Base"));
  QString text = QStringLiteral("select 1;");
  EXPECT_TRUE(Send(kDebugEvaluate, QStringLiteral("Form.Query"), text));
  // The test library appends a marker, and Send copies the rewritten text back.
  EXPECT_EQ(text, QStringLiteral("select 1; -- watched"));
  QString veto = QStringLiteral("veto");
  // The library vetoes this text, so Send returns false.
  EXPECT_FALSE(Send(kDebugDatasetScript, QStringLiteral("Form.Query"), veto));
  // The journal records the start, then each call with its event number, name and text.
  EXPECT_EQ(journal(), QStringLiteral("start;event 102 Form.Base;send 104 Form.Query select 1;;"
                                      "send 107 Form.Query veto;"));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DebugHookTest, ALibraryOthersMayWriteIsNotLoaded) {
  // Write permission for others makes the file fail the check, giving one "Cannot load library"
  // box.
  QFile::setPermissions(m_library, QFile::permissions(m_library) | QFile::WriteOther);
  testing::RecordedMessages boxes;
  EXPECT_FALSE(debugInit({QStringLiteral("garagedesk"), QStringLiteral("DEBUG")}, m_dir.path()));
  EXPECT_FALSE(Debugging());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("ERROR!"));
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Cannot load library \"libSQLDEBUG.so\""));
}

TEST_F(DebugHookTest, MissingLibraryOrRelativeDirectoryIsReported) {
  testing::RecordedMessages boxes;
  QFile::remove(m_library);
  // A missing file and a relative directory each report once, so two boxes are recorded.
  EXPECT_FALSE(debugInit({QStringLiteral("p"), QStringLiteral("DEBUG")}, m_dir.path()));
  EXPECT_FALSE(debugInit({QStringLiteral("p"), QStringLiteral("DEBUG")}, QStringLiteral(".")));
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("Cannot load library \"libSQLDEBUG.so\""));
}

}  // namespace
}  // namespace nx::desk
