// The connect progress form, offscreen: shown while a component registers
// unless HideConnect is set, with the paths, and gone afterwards, also when
// the connect fails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "desk/components/connect_progress.h"
#include "desk/components/fake_database.h"

namespace nx::desk {
namespace {

// Collects the progress dialogs among the current top-level widgets.
QList<TNxLogProgress*> progressForms() {
  QList<TNxLogProgress*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TNxLogProgress*>(w)) out << f;
  return out;
}

class ConnectProgressTest : public ::testing::Test {
 protected:
  // Installs the real form and runs a hook during the connect that records what the form showed at
  // that moment.
  void SetUp() override {
    installConnectProgress();
    db.setDbPath(QStringLiteral("/srv/workshop/db"));
    db.connectUser = true;  // the hook runs while the form is up
    db.OnConnectUser = [this](TNxDataBase*) {
      QList<TNxLogProgress*> forms = progressForms();
      seen = int(forms.size());
      // With no form or several forms, the recorded fields keep their defaults, so the checks that
      // follow fail.
      if (forms.size() != 1) return;
      TNxLogProgress* f = forms[0];
      visible = f->isVisible();
      caption = f->windowTitle();
      onTop = f->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      upper = f->upperLabel()->text();
      lower = f->lowerLabel()->text();
      bold = f->upperLabel()->font().bold() && !f->lowerLabel()->font().bold();
      centre = f->frameGeometry().center();
      // Throwing from inside the hook makes the connect fail while the form is up.
      if (failHook) NxDataError(QStringLiteral("hook failed"));
    };
  }
  // Clears the seam so that other tests connect without forms.
  void TearDown() override { setConnectProgressFunction({}); }

  testing::FakeDataBase db;
  int seen = -1;
  bool visible = false, onTop = false, bold = false, failHook = false;
  QString caption, upper, lower;
  QPoint centre;
};

TEST_F(ConnectProgressTest, ShownDuringTheConnectWithThePaths) {
  db.HideConnect = false;
  db.Connect();
  ASSERT_TRUE(db.active());
  ASSERT_EQ(seen, 1);
  EXPECT_TRUE(visible);
  EXPECT_EQ(caption, QStringLiteral("Подключение..."));
  EXPECT_TRUE(onTop);
  EXPECT_TRUE(bold);
  EXPECT_EQ(upper, db.GetRtPath());
  EXPECT_EQ(lower, db.GetPath());
  // The display path gains a trailing slash over the path given to setDbPath.
  EXPECT_EQ(upper, QStringLiteral("/srv/workshop/db/"));
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Allows a few pixels of rounding between the frame's centre and the screen's centre.
  EXPECT_LE((centre - screen.center()).manhattanLength(), 4);
  // Freed once the registration ended.
  QApplication::processEvents();
  EXPECT_TRUE(progressForms().isEmpty());
  db.Disconnect();
}

TEST_F(ConnectProgressTest, NotShownWithHideConnect) {
  EXPECT_TRUE(db.HideConnect);  // the default
  db.Connect();
  ASSERT_TRUE(db.active());
  EXPECT_EQ(seen, 0);
  db.Disconnect();
}

TEST_F(ConnectProgressTest, GoneAfterAFailedConnect) {
  db.HideConnect = false;
  failHook = true;
  // The form must still disappear after the exception leaves Connect.
  EXPECT_THROW(db.Connect(), ENxDbError);
  EXPECT_FALSE(db.active());
  EXPECT_EQ(seen, 1);
  QApplication::processEvents();
  EXPECT_TRUE(progressForms().isEmpty());
}

}  // namespace
}  // namespace nx::desk
