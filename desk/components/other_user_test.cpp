// A dataset on the workshop demonstration database while a second user, in
// a process of its own, holds, changes or deletes the record it edits. Both
// open the tables shared in photo mode (open mode 9), as the desk does.
#include <gtest/gtest.h>

#include <QProcess>

#include "desk/components/component_messages.h"
#include "desk/components/demo_base.h"

namespace nx::desk {
namespace {

class OtherUserTest : public testing::DemoBase {
 protected:
  void SetUp() override {
    DemoBase::SetUp();
    if (HasFatalFailure()) return;
    m_other.setProgram(QStringLiteral(NXDESK_OTHER_USER));
    m_other.setArguments({dbPath, netPath(), tmpPath(), QStringLiteral("other")});
    m_other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_other.start();
    ASSERT_TRUE(m_other.waitForStarted(10000));
    ASSERT_EQ(answer(), QStringLiteral("ready"));
  }
  void TearDown() override {
    if (m_other.state() == QProcess::Running) {
      m_other.write("quit\n");
      m_other.closeWriteChannel();
      if (!m_other.waitForFinished(10000)) m_other.kill();
    }
    DemoBase::TearDown();
  }

  QString answer() {
    while (!m_other.canReadLine()) {
      if (!m_other.waitForReadyRead(15000)) return QStringLiteral("(no answer)");
    }
    return QString::fromUtf8(m_other.readLine()).trimmed();
  }
  // A command to the other user and its answer.
  QString other(const QString& command) {
    m_other.write(command.toUtf8() + '\n');
    return answer();
  }
  // The first number of the other user's answer to a statement.
  int otherSql(const QString& text) { return other(QStringLiteral("sql ") + text).section(u' ', 0, 0).toInt(); }

  // Opens |q| on the parts and makes row |row| current.
  void openOn(TNxQuery& q, int32_t row = 7) {
    q.setDataBase(&base);
    q.setScriptText(QStringLiteral("select * from detal;"));
    q.Open();
    ASSERT_TRUE(q.Active());
    ASSERT_GT(q.RecordCount(), 100);
    q.setRecNo(row);
    ASSERT_EQ(q.RecNo(), row);
  }

  QProcess m_other;
};

// The other user changes a part: its change is really written and a query
// of this user sees it once the photo is fixed.
TEST_F(OtherUserTest, TheOtherUsersChangeIsSeenAfterFix) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  openOn(q);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  const int32_t recno = q.GetMainRecNo();
  ASSERT_GT(recno, 0);
  ASSERT_EQ(otherSql(QStringLiteral("fix detal; update detal set Detal_skld = 4321 where recno = %1;")
                         .arg(recno)),
            0);
  // This user's photo still shows the table as of its first search.
  q.Requery();
  ASSERT_TRUE(q.Locate(QStringLiteral("Detal"), part));
  EXPECT_NE(q.FieldByName(QStringLiteral("Detal_skld"))->asString(), QStringLiteral("4321"));
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), QStringLiteral("4321"));
}

// The other user holds the record: the edit is refused with the record
// locked message and nothing changes; once released, the edit and post go
// through.
TEST_F(OtherUserTest, ARecordHeldByTheOtherUserIsRefusedAtTheEdit) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  openOn(q);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  const QString stock = q.FieldByName(QStringLiteral("Detal_skld"))->asString();
  const int32_t recno = q.GetMainRecNo();
  ASSERT_EQ(other(QStringLiteral("hold detal %1").arg(recno)), QStringLiteral("0"));
  try {
    q.Edit();
    ADD_FAILURE() << "edit of a record another user holds";
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erRecordLocked), {q.name()}));
  }
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  EXPECT_FALSE(q.held());
  ASSERT_EQ(other(QStringLiteral("release detal %1").arg(recno)), QStringLiteral("0"));
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(stock.toInt() + 5);
  q.Post();
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), QString::number(stock.toInt() + 5));
}

// Without its own hold (DoLockRecord off) the dataset learns of the other
// user's hold at the post: the post fails with the library's error, stays in
// Edit with the value typed, and succeeds once the other user lets go.
TEST_F(OtherUserTest, WithoutItsOwnHoldThePostFailsWhileTheOtherUserHolds) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  q.DoLockRecord = false;
  openOn(q);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  const QString stock = q.FieldByName(QStringLiteral("Detal_skld"))->asString();
  const int32_t recno = q.GetMainRecNo();
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(777);
  ASSERT_EQ(other(QStringLiteral("hold detal %1").arg(recno)), QStringLiteral("0"));
  EXPECT_THROW(q.Post(), ENxDbError);
  EXPECT_EQ(q.State(), TDataSetState::dsEdit);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 777);
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), stock);
  ASSERT_EQ(other(QStringLiteral("release detal %1").arg(recno)), QStringLiteral("0"));
  q.Post();
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), QStringLiteral("777"));
}

// While the dataset edits (and so holds) the record, the other user's change
// and deletion are refused; the dataset's post then writes its value.
TEST_F(OtherUserTest, WhileTheDataSetEditsTheOtherUsersChangeAndDeleteAreRefused) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  openOn(q);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  const int32_t recno = q.GetMainRecNo();
  q.Edit();
  ASSERT_TRUE(q.held());
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(55);
  EXPECT_LT(otherSql(QStringLiteral("fix detal; update detal set Detal_skld = 99 where recno = %1;")
                         .arg(recno)),
            0);
  EXPECT_LT(otherSql(QStringLiteral("fix detal; delete from detal where recno = %1;").arg(recno)), 0);
  EXPECT_EQ(other(QStringLiteral("hold detal %1").arg(recno)), QStringLiteral("-46"));
  q.Post();
  EXPECT_FALSE(q.held());
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 55);
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), QStringLiteral("55"));
  // Released: the other user may change it now.
  EXPECT_EQ(otherSql(QStringLiteral("fix detal; update detal set Detal_skld = 99 where recno = %1;")
                         .arg(recno)),
            0);
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), QStringLiteral("99"));
}

// The other user changed another field of the record after this dataset
// read it: the post writes only the field this user changed, so both
// changes are kept.
TEST_F(OtherUserTest, APostKeepsTheOtherUsersChangeOfAnotherField) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  openOn(q);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  const int32_t recno = q.GetMainRecNo();
  ASSERT_EQ(otherSql(QStringLiteral("fix detal; update detal set Detal_pr = 1234.5 where recno = %1;")
                         .arg(recno)),
            0);
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(12);
  q.Post();
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_pr")), QStringLiteral("1234.5"));
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), QStringLiteral("12"));
}

// Without its own hold (DoLockRecord off) the dataset cannot see the other
// user delete the record between its edit and its post: the generated update
// then changes nothing. The post reports the record gone and the dataset
// stays in Edit with the value typed; the record stays deleted.
TEST_F(OtherUserTest, WithoutItsOwnHoldAPostOverTheOtherUsersDeletionReportsTheRecordGone) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  q.DoLockRecord = false;
  openOn(q);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  const int32_t recno = q.GetMainRecNo();
  q.Edit();
  EXPECT_FALSE(q.held());
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(321);
  ASSERT_EQ(otherSql(QStringLiteral("fix detal; delete from detal where recno = %1;").arg(recno)), 0);
  try {
    q.Post();
    ADD_FAILURE() << "a post over a deleted record succeeded";
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erAlreadyDeleted), {q.name()}));
  }
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.State(), TDataSetState::dsEdit);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 321);
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal")), QString());
  q.Cancel();
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
}

// Without its own hold, a deletion of a record the other user deleted
// first reports the record gone instead of a success.
TEST_F(OtherUserTest, WithoutItsOwnHoldADeletionOfARecordTheOtherUserDeletedReportsItGone) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  q.DoLockRecord = false;
  openOn(q);
  const int32_t recno = q.GetMainRecNo();
  ASSERT_EQ(otherSql(QStringLiteral("fix detal; delete from detal where recno = %1;").arg(recno)), 0);
  try {
    q.Delete();
    ADD_FAILURE() << "a deletion of a deleted record succeeded";
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erAlreadyDeleted), {q.name()}));
  }
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
}

// The other user deleted the record: the edit finds it deleted, the row
// leaves the result and _erAlreadyDeleted is raised.
TEST_F(OtherUserTest, ARecordTheOtherUserDeletedIsFoundDeletedAtTheEdit) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  openOn(q);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  const int32_t count = q.RecordCount();
  const int32_t row = q.RecNo();
  ASSERT_GT(row, 1);
  const int32_t recno = q.GetMainRecNo();
  ASSERT_EQ(otherSql(QStringLiteral("fix detal; delete from detal where recno = %1;").arg(recno)), 0);
  try {
    q.Edit();
    ADD_FAILURE() << "edit of a record another user deleted";
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erAlreadyDeleted), {q.name()}));
  }
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(q.RecordCount(), count - 1);
  EXPECT_EQ(q.RecNo(), row - 1);
  EXPECT_FALSE(q.Locate(QStringLiteral("Detal"), part));
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal")), QString());
}

// The other user changed the stock after this dataset read it. An update
// script that changes the record only while it still holds the value read
// (and answers the number of records changed less one) finds nothing to
// change: its retcode -1 raises _erRetCode, the dataset closes, and the
// other user's value stays.
TEST_F(OtherUserTest, AnUpdateScriptFindsTheOtherUsersChangeThroughItsRetcode) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  TNxUpdateSQL u(QStringLiteral("NxUpdateSQL1"));
  q.setUpdateObject(&u);
  u.setModifySQL(QStringLiteral(
      "var n;\nfix detal;\nupdate detal set Detal_skld = :Detal_skld\n"
      "where recno = :OLD_recno and Detal_skld = :OLD_Detal_skld;\n@n = reccount();\nretcode(@n - 1);\n"));
  openOn(q);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  const int stock = q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt();
  const int32_t recno = q.GetMainRecNo();
  ASSERT_EQ(otherSql(QStringLiteral("fix detal; update detal set Detal_skld = %1 where recno = %2;")
                         .arg(stock + 100)
                         .arg(recno)),
            0);
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(stock + 1);
  try {
    q.Post();
    ADD_FAILURE() << "post over another user's change";
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erRetCode),
                                      {q.name(), QStringLiteral("ModifySQL"), -1}));
  }
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), QString::number(stock + 100));
  // Without the other user's change the same script writes the value.
  q.Open();
  q.setRecNo(7);
  ASSERT_EQ(q.GetMainRecNo(), recno);
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(stock + 2);
  q.Post();
  EXPECT_EQ(q.retcode().toInt(), 0);
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_skld")), QString::number(stock + 2));
  q.setUpdateObject(nullptr);
}

}  // namespace
}  // namespace nx::desk
