// The macro file and the question form.
#include "desk/components/macros_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>

#include "desk/components/ask_form.h"
#include "desk/components/db_errors.h"
#include "desk/components/test_support.h"

namespace nx::desk {
namespace {

class MacrosListTest : public ::testing::Test {
 protected:
  // Clears the process-wide macro path around each test, so no path set by one test leaks into
  // another's file resolution.
  void SetUp() override { setMacrosPath(QString()); }
  void TearDown() override { setMacrosPath(QString()); }
  // Always writes the same macros.txt, so a second call overwrites the file a list has already
  // indexed.
  QString write(const QByteArray& contents) {
    QString path = m_dir.filePath(QStringLiteral("macros.txt"));
    testing::writeFile(path, contents);
    return path;
  }
  QTemporaryDir m_dir;
};

TEST_F(MacrosListTest, BodiesRunToTheLineOfTheNextName) {
  TMacrosList list;
  // Text before the first '[' belongs to no macro, and " trailing" after "]" is dropped.
  // "[Inside]" sits on Where's only body line, so Where's body is empty.
  list.setFileName(write("preamble\n[Sel] trailing\r\n  select %2\r\n  from t%1  \r\n\r\n"
                         "[Where]\nk = 1 [Inside]\nbody of inside\n[last]\nend"));
  int changes = 0;
  QObject::connect(&list, &TMacrosList::changed, [&] { ++changes; });
  struct Case {
    const char* name;
    bool found;
    const char* body;
  } cases[] = {
      {"sel", true, "select %2\r\n  from t%1"},
      {"WHERE", true, ""},
      {"Inside", true, "body of inside"},
      {"last", true, "end"},
      {"preamble", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString body;
    EXPECT_EQ(list.GetMacro(QString::fromUtf8(c.name), body), c.found);
    // For "preamble" body stays empty because a miss leaves it untouched.
    EXPECT_EQ(body, QString::fromUtf8(c.body));
  }
  // Five lookups raise a single changed(): the file is read once, and the later lookups find its
  // size and time unchanged.
  EXPECT_EQ(changes, 1);
  QString name = QStringLiteral("LAST");
  EXPECT_TRUE(list.MacroByName(name));
  EXPECT_EQ(name, QStringLiteral("end"));
  name = QStringLiteral("none");
  EXPECT_FALSE(list.MacroByName(name));
  EXPECT_EQ(name, QStringLiteral("none"));
}

TEST_F(MacrosListTest, ChangedFileIsReadAgain) {
  TMacrosList list;
  list.setFileName(write("[a]\none\n"));
  QString body;
  ASSERT_TRUE(list.GetMacro(QStringLiteral("a"), body));
  EXPECT_EQ(body, QStringLiteral("one"));
  // The new contents are longer, so the size check alone forces a re-read even if the write time
  // looks the same.
  write("[a]\nthe second text\n[b]\nbee\n");
  ASSERT_TRUE(list.GetMacro(QStringLiteral("a"), body));
  EXPECT_EQ(body, QStringLiteral("the second text"));
  EXPECT_TRUE(list.GetMacro(QStringLiteral("b"), body));
}

TEST_F(MacrosListTest, FileComesFromTheMacroPathOrNorvexIni) {
  // No file name is set and the macro path is empty, so resolution falls through to the INI.
  // NORVEX_INI is set to the written file before the list is created.
  write("[m]\nfrom ini\n");
  QString ini = m_dir.filePath(QStringLiteral("NORVEX.INI"));
  testing::writeFile(ini, "[Macros]\nPath=" + m_dir.filePath(QStringLiteral("macros.txt")).toUtf8() + "\n");
  qputenv("NORVEX_INI", ini.toUtf8());
  TMacrosList list;
  QString body;
  ASSERT_TRUE(list.GetMacro(QStringLiteral("m"), body));
  EXPECT_EQ(body, QStringLiteral("from ini"));
  // After the first lookup the INI path has been stored as the process macro path.
  EXPECT_EQ(macrosPath(), m_dir.filePath(QStringLiteral("macros.txt")));

  // The upper-case "$APP\" checks that the prefix is matched without regard to case.
  // resolvedFileName does not open the file, so a missing file raises nothing.
  setMacrosPath(QStringLiteral("$APP\\no-such-macros.txt"));
  EXPECT_EQ(list.resolvedFileName(),
            QCoreApplication::applicationDirPath() + QStringLiteral("/no-such-macros.txt"));
}

TEST_F(MacrosListTest, UnreadableFileRaisesWithItsName) {
  TMacrosList list;
  QString missing = m_dir.filePath(QStringLiteral("absent.txt"));
  list.setFileName(missing);
  QString body;
  try {
    list.GetMacro(QStringLiteral("m"), body);
    FAIL() << "no exception";
  } catch (const ENxDbError& e) {
    EXPECT_TRUE(e.message().startsWith(
        QStringLiteral("Не могу открыть файл макросов \"%1\"\r").arg(missing)));
  }
}

// Presses |key| in the active modal dialog once it is shown, after typing |text|.
void answerNextDialog(const QString& text, int key) {
  // With a zero delay the answer runs from the event loop that ShowAsk's modal form spins, so the
  // form is already the active modal widget.
  QTimer::singleShot(0, [text, key] {
    auto* form = qobject_cast<TAskW*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->edit()->setText(text);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(key == Qt::Key_Escape ? static_cast<QWidget*>(form) : form->edit(),
                            &press);
  });
}

TEST(AskFormTest, EnterConfirmsEscapeCancelsAndTheTextIsTheAnswerEitherWay) {
  QString answer;
  answerNextDialog(QStringLiteral("k > 3"), Qt::Key_Return);
  EXPECT_TRUE(TAskW::ShowAsk(QStringLiteral("Условие?"), answer));
  EXPECT_EQ(answer, QStringLiteral("k > 3"));

  answerNextDialog(QStringLiteral("typed"), Qt::Key_Escape);
  // Escape makes ShowAsk return false, yet answer still receives the typed text.
  EXPECT_FALSE(TAskW::ShowAsk(QStringLiteral("Условие?"), answer));
  EXPECT_EQ(answer, QStringLiteral("typed"));
}

}  // namespace
}  // namespace nx::desk
