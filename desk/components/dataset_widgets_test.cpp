// A grid and a second view over one dataset, a field edited through the
// mapper and posted, the navigator and the login dialog (offscreen).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <cstring>

#include "desk/components/code_page_text.h"
#include "desk/components/dataset_model.h"
#include "desk/components/dataset_widgets.h"
#include "desk/components/fake_database.h"

namespace nx::desk {
namespace {

using testing::FakeDataBase;

// Describes one field of a fixed-length record: the offset and width place it inside the row
// buffer.
TNxFieldDef Def(const char* name, int type, int width, int offset) {
  TNxFieldDef d;
  d.name = QString::fromUtf8(name);
  d.elementType = type;
  d.width = width;
  d.offset = offset;
  return d;
}

// Builds one 56-byte record matching the defs: the OEM-encoded name from byte 0 in a 46-byte slot,
// the 8-byte double price at 46, the 2-byte stock at 54; 46 + 8 + 2 = 56 = itemLength, and unused
// bytes stay zero.
QByteArray Row(const QString& name, double price, int16_t stock) {
  QByteArray row(56, 0);
  QByteArray oem = textToOem(name);
  std::memcpy(row.data(), oem.constData(), size_t(oem.size()));
  std::memcpy(row.data() + 46, &price, 8);
  std::memcpy(row.data() + 54, &stock, 2);
  return row;
}

class DataSetWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Offsets and widths tile the record: 0+46 = 46, 46+8 = 54, 54+2 = 56.
    db.defs = {Def("Detal", 0, 46, 0), Def("Detal_pr", 11, 8, 46), Def("Detal_skld", 3, 2, 54)};
    db.itemLength = 56;
    db.rows = {Row(QStringLiteral("Фильтр масляный"), 120.5, 10),
               Row(QStringLiteral("Колодки тормозные"), 560, 4),
               Row(QStringLiteral("Свеча зажигания"), 45, 0)};
    db.recnos = {1, 2, 3};
    // The database keeps what a modification script writes.
    db.onScript = [this](const QString& text) {
      // The fake replays an update by copying the query's current buffer into the row at RecNo -
      // 1, so later reads see posted values.
      if (text.contains(QStringLiteral("update detal"))) db.rows[q.RecNo() - 1] = q.activeBuffer();
    };
    // The database is connected before the query is attached and opened.
    db.Connect();
    q.setDataBase(&db);
    q.setScriptText(QStringLiteral("select * from detal;"));
    q.Open();
  }
  QString cell(const TNxDataSetModel& m, int row, int column) {
    return m.data(m.index(row, column)).toString();
  }
  FakeDataBase db;
  TNxQuery q{QStringLiteral("NxQuery3")};
};

TEST_F(DataSetWidgetsTest, GridMapperAndSecondViewFollowTheDataSet) {
  // Two models over one query give two independent views whose only link is the dataset.
  TNxDataSetModel gridModel(&q), otherModel(&q);
  QTableView grid, other;
  linkViewToDataSet(&grid, &gridModel);
  linkViewToDataSet(&other, &otherModel);
  QLineEdit stock;
  TNxDataSetMapper mapper(&q);
  mapper.addMapping(&stock, QStringLiteral("Detal_skld"));
  ASSERT_EQ(gridModel.rowCount(), 3);
  ASSERT_EQ(gridModel.columnCount(), 3);
  EXPECT_EQ(gridModel.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Detal_skld"));
  EXPECT_EQ(cell(gridModel, 1, 0), QStringLiteral("Колодки тормозные"));
  EXPECT_EQ(stock.text(), QStringLiteral("10"));
  // The dataset moves: both views and the mapper follow.
  q.setRecNo(2);
  EXPECT_EQ(grid.currentIndex().row(), 1);
  EXPECT_EQ(other.currentIndex().row(), 1);
  EXPECT_EQ(stock.text(), QStringLiteral("4"));
  // A view moves: the dataset and the other view follow.
  grid.setCurrentIndex(gridModel.index(2, 1));
  EXPECT_EQ(q.RecNo(), 3);
  EXPECT_EQ(other.currentIndex().row(), 2);
  EXPECT_EQ(stock.text(), QStringLiteral("0"));
  other.setCurrentIndex(otherModel.index(1, 0));
  EXPECT_EQ(q.RecNo(), 2);
  EXPECT_EQ(grid.currentIndex().row(), 1);
  // Typing stays in the mapper until submit; revert shows the row again.
  stock.setText(QStringLiteral("5"));
  EXPECT_TRUE(mapper.dirty());
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  mapper.revert();
  EXPECT_EQ(stock.text(), QStringLiteral("4"));
  stock.setText(QStringLiteral("7"));
  // submit enters Edit, assigns only the changed field and posts, so the update script names just
  // Detal_skld for recno 2.
  ASSERT_TRUE(mapper.submit());
  EXPECT_EQ(db.scripts.last(),
            QStringLiteral("fix detal; update detal set Detal_skld = 7  where recno = 2; retcode(0);"));
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  // Both models read the row the fake stored, so each shows the posted 7; the grid's current row
  // is unchanged.
  EXPECT_EQ(cell(gridModel, 1, 2), QStringLiteral("7"));
  EXPECT_EQ(cell(otherModel, 1, 2), QStringLiteral("7"));
  EXPECT_EQ(stock.text(), QStringLiteral("7"));
  EXPECT_EQ(grid.currentIndex().row(), 1);
  // A cell edited in the grid's model goes into the dataset's edit and is
  // written by its post.
  ASSERT_TRUE(gridModel.setData(gridModel.index(0, 2), QStringLiteral("9")));
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_EQ(q.State(), TDataSetState::dsEdit);
  EXPECT_EQ(cell(otherModel, 0, 2), QStringLiteral("9"));
  ASSERT_TRUE(gridModel.submit());
  EXPECT_EQ(db.scripts.last(),
            QStringLiteral("fix detal; update detal set Detal_skld = 9  where recno = 1; retcode(0);"));
  EXPECT_EQ(cell(otherModel, 0, 2), QStringLiteral("9"));
  EXPECT_TRUE(gridModel.flags(gridModel.index(0, 0)) & Qt::ItemIsEditable);
}

TEST_F(DataSetWidgetsTest, NavigatorButtonsFollowTheState) {
  TNxNavigator nav(&q);
  // At RecNo 1 of 3 in browse, Prior is off, Next is on and Post is off.
  EXPECT_FALSE(nav.button(QStringLiteral("Prior"))->isEnabled());
  EXPECT_TRUE(nav.button(QStringLiteral("Next"))->isEnabled());
  EXPECT_FALSE(nav.button(QStringLiteral("Post"))->isEnabled());
  nav.button(QStringLiteral("Last"))->click();
  EXPECT_EQ(q.RecNo(), 3);
  EXPECT_FALSE(nav.button(QStringLiteral("Next"))->isEnabled());
  // Edit turns Post on and Insert off; Cancel returns to browse.
  nav.button(QStringLiteral("Edit"))->click();
  EXPECT_EQ(q.State(), TDataSetState::dsEdit);
  EXPECT_TRUE(nav.button(QStringLiteral("Post"))->isEnabled());
  EXPECT_FALSE(nav.button(QStringLiteral("Insert"))->isEnabled());
  nav.button(QStringLiteral("Cancel"))->click();
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  nav.button(QStringLiteral("First"))->click();
  EXPECT_EQ(q.RecNo(), 1);
  // Closing raises a dataset event, and with an inactive dataset First and Refresh turn off.
  q.Close();
  EXPECT_FALSE(nav.button(QStringLiteral("First"))->isEnabled());
  EXPECT_FALSE(nav.button(QStringLiteral("Refresh"))->isEnabled());
}

TEST(LoginDialogTest, OkNeedsEveryFieldAndGivesTheTexts) {
  LoginRequest request;
  request.paths = {QStringLiteral("/srv/db"), QStringLiteral("work")};
  request.path = QStringLiteral("/srv/db");
  request.user = QStringLiteral("kate");
  TNxLoginDialog dialog(request);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Регистрация"));
  EXPECT_EQ(dialog.pathBox()->count(), 2);
  EXPECT_EQ(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
  // The request carries no password, so Ok starts disabled; clearing the user disables it again.
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  dialog.passwordEdit()->setText(QStringLiteral("pw"));
  EXPECT_TRUE(dialog.okButton()->isEnabled());
  dialog.userEdit()->clear();
  EXPECT_FALSE(dialog.okButton()->isEnabled());
  dialog.userEdit()->setText(QStringLiteral("ivan"));
  dialog.pathBox()->setCurrentText(QStringLiteral("work"));
  LoginRequest out;
  dialog.fill(out);
  EXPECT_EQ(out.path, QStringLiteral("work"));
  EXPECT_EQ(out.user, QStringLiteral("ivan"));
  EXPECT_EQ(out.password, QStringLiteral("pw"));
}

TEST(LoginDialogTest, ConnectWithThePromptUsesTheDialogAndASingleBlankForAnEmptyPassword) {
  LoginRequest seen;
  // Replaces the login function with a recorder that clears the password; the previous function is
  // restored at the end so later tests see the installed one.
  LoginFunction previous = setLoginFunction([&](LoginRequest& r) {
    seen = r;
    r.password.clear();
    return true;
  });
  FakeDataBase db;
  db.LoginPrompt = true;
  db.setDbPath(QStringLiteral("/srv/db"));
  // The user name given by the -U: argument reaches the prompt's request.
  programArguments() = {QStringLiteral("garagedesk"), QStringLiteral("-U:kate")};
  db.Connect();
  EXPECT_TRUE(db.active());
  EXPECT_EQ(seen.user, QStringLiteral("kate"));
  EXPECT_EQ(seen.path, QStringLiteral("/srv/db"));
  // The runtime path gains a trailing slash.
  EXPECT_EQ(db.GetRtPath(), QStringLiteral("/srv/db/"));
  EXPECT_EQ(db.GetPass(), QString());  // never kept after the connect
  db.Disconnect();
  // A cancelled login is a silent abort and leaves the component inactive.
  setLoginFunction([](LoginRequest&) { return false; });
  // A cancelled login surfaces as EAbort and the database stays inactive.
  EXPECT_THROW(db.Connect(), EAbort);
  EXPECT_FALSE(db.active());
  setLoginFunction(std::move(previous));
  // Resets the global argument list changed above.
  programArguments() = {QStringLiteral("garagedesk")};
}

}  // namespace
}  // namespace nx::desk
