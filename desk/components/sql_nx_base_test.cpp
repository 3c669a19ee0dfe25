// The connection component and the query dataset on a copy of the workshop
// demonstration database, through nxsql and nxcore.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "desk/components/component_messages.h"
#include "desk/components/fake_database.h"
#include "desk/components/nx_dataset.h"
#include "desk/components/sql_literals.h"
#include "desk/components/sql_nx_base.h"
#include "desk/components/test_support.h"
#include "nxsql.h"
#include "sql/tests/demo_db.h"
#include "engine/os/ini_file.h"

namespace nx::desk {
namespace {

// A workshop database in a fresh directory, and NORVEX.INI naming it.
class WorkshopBase : public ::testing::Test {
 protected:
  // Builds db, net and tmp directories, writes the ini naming them, points NORVEX_INI at it,
  // clears the NX* variables and resets the program arguments so no switch applies. Only then does
  // it connect and build the demo database in dbPath.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir root(m_dir.path());
    for (const char* d : {"db", "net", "tmp"}) root.mkdir(QString::fromLatin1(d));
    dbPath = m_dir.path() + QStringLiteral("/db");
    QByteArray p = m_dir.path().toUtf8();
    // Name=desk1 is the login that ConnectReadsTheConfiguration expects; the work alias points at
    // the db directory and is used by UserNamesAndAliases.
    testing::writeFile(m_dir.path() + QStringLiteral("/NORVEX.INI"),
                       "[Limits]\nTablesCnt=20\nLockTout=1\nPollDelay=1\n[Paths]\nNetPath=" + p +
                           "/net\nTmpPath=" + p + "/tmp\nTrtPath=" + p + "/net\nDbPath=" + p +
                           "/db\nName=desk1\n[Aliases]\nwork=" + p + "/db\n");
    qputenv("NORVEX_INI", p + "/NORVEX.INI");
    // Cleared before connecting, so each run starts from the same environment whatever shell
    // started it.
    for (const char* name : {"NXNAME", "NXNET", "NXTMP", "NXTRT"}) qunsetenv(name);
    // Just the program name, so no -db or /U switch takes part; UserNamesAndAliases sets switches
    // and puts this back.
    programArguments() = {QStringLiteral("garagedesk")};
    // Shared tables in photo mode, as the desk opens them.
    TSqlNxBase::SetDefaultOpenMode(9);
    base.Connect();
    ASSERT_TRUE(base.active());
    // MakeWorkshopDatabase answers with an empty string on success, otherwise with a description
    // of what failed.
    std::string failure = nx::sql::testing::MakeWorkshopDatabase(dbPath.toStdString());
    ASSERT_EQ(failure, "");
  }
  void TearDown() override { base.Disconnect(); }

  // The rows of a fresh query, "Detal|Detal_skld" each, of the table as it
  // is now (fixed first, so not from an earlier photo).
  QStringList Parts() {
    QVariant rc;
    // Fixes the table first so the new query's search sees all rows written so far.
    base.CallSql(QStringLiteral("fix detal;"), rc);
    TNxQuery fresh(QStringLiteral("Fresh"));
    fresh.setDataBase(&base);
    fresh.setScriptText(QStringLiteral("select * from detal;"));
    fresh.Open();
    QStringList out;
    for (fresh.First(); !fresh.Eof(); fresh.Next()) {
      out << fresh.FieldByName(QStringLiteral("Detal"))->asString() + u'|' +
                 fresh.FieldByName(QStringLiteral("Detal_skld"))->asString();
      // Ends right after the row numbered RecordCount has been read, as well as on Eof.
      if (fresh.RecNo() == fresh.RecordCount()) break;
    }
    return out;
  }

  // Members are destroyed in reverse order, so base disconnects and goes before the temporary
  // directory is removed.
  QTemporaryDir m_dir;
  QString dbPath;
  TSqlNxBase base{QStringLiteral("NxDataBase1")};
};

TEST_F(WorkshopBase, ConnectReadsTheConfiguration) {
  EXPECT_EQ(base.connectionUser(), QStringLiteral("desk1"));
  EXPECT_EQ(base.UserName, QStringLiteral("desk1"));
  // Both sides are canonicalised, so a symlinked temporary directory or a trailing slash does not
  // make equal paths differ.
  EXPECT_EQ(QDir(base.GetPath()).canonicalPath(), QDir(dbPath).canonicalPath());
  QStringList tables = base.FillTablesList();
  EXPECT_TRUE(tables.contains(QStringLiteral("detal"), Qt::CaseInsensitive));
  // The demo database built in SetUp holds nine tables, detal among them.
  EXPECT_EQ(tables.size(), 9);
  // Scripts run on the shared cursor and give their retcode.
  QVariant rc;
  base.CallSql(QStringLiteral("retcode(long(17));"), rc);
  // retcode(long(17)) comes back as an integer; retcode(@s) with a string comes back as that
  // string.
  EXPECT_EQ(rc.toInt(), 17);
  base.CallSql(QStringLiteral("var s; @s = 'Привет'; retcode(@s);"), rc);
  EXPECT_EQ(rc.toString(), QStringLiteral("Привет"));
  base.CallSql(QStringLiteral("var x; @x = 1;"), rc);
  EXPECT_TRUE(rc.isNull());  // no retcode
}

TEST_F(WorkshopBase, OpenScrollPastTheWindowEditInsertDelete) {
  TNxQuery q(QStringLiteral("NxQuery3"));
  q.setDataBase(&base);
  q.setScriptText(QStringLiteral("select * from detal;"));
  q.Open();
  ASSERT_TRUE(q.Active());
  // The demo detal table has five rows of three fields; the first row is current after Open.
  ASSERT_EQ(q.RecordCount(), 5);
  ASSERT_EQ(q.FieldCount(), 3);
  EXPECT_EQ(q.Fields(0)->FieldName(), QStringLiteral("Detal"));
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal"))->asString(), QStringLiteral("Фильтр масляный"));
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_pr"))->value().toDouble(), 120.5);
  EXPECT_TRUE(q.CanModify());
  // Edit and post; a fresh query reads the change back.
  q.setRecNo(2);
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(7);
  // The script the post runs: only the changed field, by record number.
  EXPECT_EQ(q.GeneratedScript(TUpdateKind::kModify),
            QStringLiteral("fix detal; update detal set Detal_skld = 7  where recno = 2; retcode(0);"));
  q.Post();
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 7);
  EXPECT_TRUE(Parts().contains(QStringLiteral("Колодки тормозные|7")));
  // Insert: the new record is patched into the result.
  q.Insert();
  // The value holds both quote kinds and an apostrophe, which the insert script must quote so
  // Parts reads it back unchanged.
  q.FieldByName(QStringLiteral("Detal"))->setValue(QStringLiteral("Масло \"Люкс\" 5'40"));
  q.FieldByName(QStringLiteral("Detal_pr"))->setValue(999.5);
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(3);
  q.Post();
  EXPECT_EQ(q.RecordCount(), 6);
  // The inserted record is appended as row 6 and stays current.
  EXPECT_EQ(q.RecNo(), 6);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal"))->asString(), QStringLiteral("Масло \"Люкс\" 5'40"));
  EXPECT_TRUE(Parts().contains(QStringLiteral("Масло \"Люкс\" 5'40|3")));
  // Delete.
  q.setRecNo(1);
  // The delete script wraps its retcode in long(), unlike the modify script; both texts are
  // compared exactly.
  EXPECT_EQ(q.GeneratedScript(TUpdateKind::kDelete),
            QStringLiteral("fix detal; delete from detal where recno = 1; retcode(long(0));"));
  q.Delete();
  EXPECT_EQ(q.RecordCount(), 5);
  EXPECT_FALSE(Parts().contains(QStringLiteral("Фильтр масляный|10")));
  EXPECT_EQ(Parts().size(), 5);
  // More rows than the window: walk forward and back.
  QVariant rc;
  for (int i = 0; i < 40; ++i) {
    // arg(i, 2, 10, '0') zero-pads to two digits, so i=7 gives 'P07', 7, 7 and the names sort in
    // insertion order up to P39.
    base.CallSql(QStringLiteral("insert into detal (Detal, Detal_pr, Detal_skld) values('P%1', %2, %3);")
                     .arg(i, 2, 10, QChar(u'0')).arg(i).arg(i),
                 rc);
  }
  base.CallSql(QStringLiteral("fix detal;"), rc);  // the next search sees the new rows
  q.Close();
  // A window of ten records over 45 rows makes both walks and Locate read past the first window.
  q.setRecPerBuf(10);
  q.Open();
  ASSERT_EQ(q.RecordCount(), 45);
  QStringList forward, backward;
  for (q.First();; q.Next()) {
    forward << q.FieldByName(QStringLiteral("Detal"))->asString();
    if (q.Eof() || q.RecNo() == q.RecordCount()) break;
  }
  for (q.Last();; q.Prior()) {
    // Prepending while walking back gives the same order as the forward walk, so the two lists can
    // be compared directly.
    backward.prepend(q.FieldByName(QStringLiteral("Detal"))->asString());
    if (q.RecNo() == 1) break;
  }
  EXPECT_EQ(forward.size(), 45);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward.last(), QStringLiteral("P39"));
  // Search through a result larger than the window.
  EXPECT_TRUE(q.Locate(QStringLiteral("Detal"), QStringLiteral("P33")));
  // Each Px row was inserted with Detal_skld = x, so P33 shows 33.
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 33);
  q.Close();
}

TEST_F(WorkshopBase, StockScriptS5AsTheUpdateScript) {
  // Decrements Detal_skld of the record named by :OLD_recno, puts the first nonzero error into
  // retcode, then fixes and selects detal.
  const QString s5 = QStringLiteral(
      "\nvar err;\nupdate detal\nset Detal_skld = Detal_skld-1\nwhere recno = :OLD_recno; \n"
      "       @err = lastnxerr(); \n\t       if (@err == 0) @err = lastsqlerr();\n\t       if (@err "
      "== 0) { \n\t\t @err = lastnxerr();\n\t\t if (@err == 0) @err = lastsqlerr();\n\t       };\n\t  "
      "     retcode(@err);\nfix detal;\nselect * from detal;\n");
  TNxQuery q(QStringLiteral("NxQuery3"));
  TNxUpdateSQL u(QStringLiteral("NxUpdateSQL1"));
  q.setDataBase(&base);
  q.setUpdateObject(&u);
  q.setScriptText(QStringLiteral("select * from detal where Detal = 'Фильтр масляный';"));
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 10);
  u.setModifySQL(s5);
  // Edit and Post without a changed field still run the update object's modify script, so each
  // post subtracts one: 10 becomes 9, then 8.
  q.Edit();
  q.Post();
  EXPECT_EQ(q.retcode().toInt(), 0);
  EXPECT_TRUE(Parts().contains(QStringLiteral("Фильтр масляный|9")));
  q.Edit();
  q.Post();
  EXPECT_TRUE(Parts().contains(QStringLiteral("Фильтр масляный|8")));
  q.Close();
  // q is destroyed after u, so the pointer is cleared first and q does not keep it.
  q.setUpdateObject(nullptr);
}

// A record deleted behind the dataset's back (here by a script of the same
// user; other_user_test.cpp has a second user in a process of its own) is
// found deleted when the edit holds it.
TEST_F(WorkshopBase, ARecordDeletedBeforeTheEdit) {
  TNxQuery q(QStringLiteral("NxQuery1"));
  q.setDataBase(&base);
  q.setScriptText(QStringLiteral("select * from detal;"));
  q.Open();
  ASSERT_EQ(q.RecordCount(), 5);
  QVariant rc;
  // Deletes row 2 through the shared cursor after q has read its result.
  base.CallSql(QStringLiteral("fix detal; delete from detal where recno = 2; retcode(long(0));"), rc);
  ASSERT_EQ(rc.toInt(), 0);
  q.setRecNo(2);
  try {
    q.Edit();
    ADD_FAILURE() << "edit of a deleted record";
  } catch (const ENxDbError& e) {
    // The message is the already-deleted text formatted with the query's name.
    EXPECT_EQ(e.message(), formatText(componentMessage(_erAlreadyDeleted), {q.name()}));
  }
  // After the failed edit the dataset has dropped the row, is back in browse and sits on record 1.
  EXPECT_EQ(q.RecordCount(), 4);
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(q.RecNo(), 1);
}

TEST_F(WorkshopBase, TwoComponentsShareOneContextUntilTheLastDisconnects) {
  TSqlNxBase second(QStringLiteral("NxDataBase2"));
  second.Connect();
  ASSERT_TRUE(second.active());
  TNxQuery q(QStringLiteral("NxQuery2"));
  q.setDataBase(&second);
  q.setScriptText(QStringLiteral("select * from rabota;"));
  q.setAutoActive(true);
  EXPECT_TRUE(q.Active());
  // base disconnects first, yet the query on second still reopens and reads rabota's four rows.
  base.Disconnect();
  q.Close();
  q.Open();  // the context is still there
  EXPECT_EQ(q.RecordCount(), 4);
  second.Disconnect();
  EXPECT_FALSE(q.Active());  // the database's deactivation closes its datasets
  base.Connect();
  // Reconnecting both brings q back because AutoActive is set.
  second.Connect();
  EXPECT_TRUE(q.Active());  // AutoActive opens it again
}

TEST_F(WorkshopBase, UserNamesAndAliases) {
  TSqlNxBase bad(QStringLiteral("Bad"));
  bad.UserName = QStringLiteral("../etc");
  try {
    // A user name with path characters is refused with the bad-ini-record message, and the
    // component stays inactive.
    bad.Connect();
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), componentMessage(_erBadIniRec));
  }
  EXPECT_FALSE(bad.active());
  EXPECT_TRUE(validUserName(QStringLiteral("desk_01")));
  // desk_01 has seven characters and desk_0123 nine; the eight-digit generated names in
  // ConnectTest pass, so these cases put the limit at eight.
  EXPECT_FALSE(validUserName(QStringLiteral("desk_0123")));
  EXPECT_FALSE(validUserName(QString()));
  // An alias resolves to its directory; the switches set the login.
  TSqlNxBase aliased(QStringLiteral("Aliased"));
  programArguments() = {QStringLiteral("garagedesk"), QStringLiteral("-db:work"),
                        QStringLiteral("/U:kate")};
  // The path is cleared so the -db:work switch decides it, and the alias resolves to the db
  // directory.
  aliased.setDbPath(QString());
  aliased.Connect();
  EXPECT_EQ(QDir(aliased.GetPath()).canonicalPath(), QDir(dbPath).canonicalPath());
  EXPECT_EQ(aliased.connectionUser(), QStringLiteral("desk1"));
  aliased.Disconnect();
  programArguments() = {QStringLiteral("garagedesk")};
}

TEST_F(WorkshopBase, StoredProcStartSqlAndCopiedInsert) {
  TNxStoredProc proc(QStringLiteral("Proc"));
  proc.setDataBase(&base);
  proc.setScriptText(QStringLiteral("var n; @n = :Base + 1; retcode(@n);"));
  // Base is 41 with an integer type, so the parameter is written as 41 and the script returns 42.
  proc.ParamByName(QStringLiteral("Base"))->value = 41;
  proc.ParamByName(QStringLiteral("Base"))->dataType = FieldType::kInteger;
  proc.ExecNoSelect();
  EXPECT_EQ(proc.retcode().toInt(), 42);
  EXPECT_FALSE(proc.Active());
  // StartSql runs at once while connected, and after every connect.
  QStringList printed;
  base.OnOutMsg = [&](const QStringList& lines) { printed << lines; };
  // The demo glob table holds one row, so with this row inserted straight away (already connected)
  // the query finds two.
  base.setStartSql({QStringLiteral("insert into glob (Rab, Det) values('r2', 'd2');")});
  QVariant rc;
  // OnOutMsg receives the lines printed by the '?' statement.
  base.CallSql(QStringLiteral("? 'Привет';"), rc);
  EXPECT_TRUE(printed.join(u'|').contains(QStringLiteral("Привет")));
  TNxQuery glob(QStringLiteral("Glob"));
  glob.setDataBase(&base);
  glob.setScriptText(QStringLiteral("select * from glob;"));
  glob.Open();
  EXPECT_EQ(glob.RecordCount(), 2);
  // InsCopy: a new row with the values of the row that was current.
  glob.First();
  // The copy takes Rab from the first row; only Det is changed before posting.
  glob.InsCopy();
  EXPECT_EQ(glob.FieldByName(QStringLiteral("Rab"))->asString(), QStringLiteral("работы"));
  glob.FieldByName(QStringLiteral("Det"))->setValue(QStringLiteral("копия"));
  glob.Post();
  EXPECT_EQ(glob.RecordCount(), 3);
  // Requery reads the table again, showing that the copied row was stored and was not only patched
  // into the result.
  glob.Requery();
  EXPECT_EQ(glob.RecordCount(), 3);
  EXPECT_TRUE(glob.Locate(QStringLiteral("Det"), QStringLiteral("копия")));
  EXPECT_EQ(glob.FieldByName(QStringLiteral("Rab"))->asString(), QStringLiteral("работы"));
}

TEST(ConnectTest, PrepareInitDefaultsAndConnectErrorRetry) {
  QTemporaryDir dir;
  TSqlNxBase db(QStringLiteral("Db"));
  TIniFileRec rec;
  rec.DbPath = dir.path();
  ASSERT_TRUE(db.PrepareInit(rec));
  // A record without TransMode gets 3 from PrepareInit, while readIniRec on an empty ini gives -1
  // (ConfigTest).
  EXPECT_EQ(rec.TransMode, 3);  // absent: 3
  // Neither UserName nor Name: eight digits from the tick count.
  EXPECT_EQ(db.connectionUser().size(), 8);
  EXPECT_TRUE(validUserName(db.connectionUser()));
  EXPECT_EQ(rec.Name, db.connectionUser());
  rec.DbPath = dir.path() + QStringLiteral("/missing");
  // A database directory that does not exist makes PrepareInit return false.
  EXPECT_FALSE(db.PrepareInit(rec));
  // A connect error answered with retry tries again at ypNext; fail re-raises.
  testing::FakeDataBase fake;
  int attempts = 0;
  QList<TYieldPos> positions;
  fake.OnBeforeConnect = [&](TNxDataBase* sender, TIniFileRec&) {
    positions << sender->yieldPos();
    // Fails on attempts 1 and 2, so with retry the third attempt connects, and the first call is
    // at ypFirst and each retry at ypNext.
    if (++attempts < 3) NxDataError(QStringLiteral("no"));
  };
  fake.OnConnectError = [](TNxDataBase*, const ENxDbError&, TDataAction& a) { a = TDataAction::daRetry; };
  fake.Connect();
  EXPECT_TRUE(fake.active());
  EXPECT_EQ(positions, (QList<TYieldPos>{TYieldPos::ypFirst, TYieldPos::ypNext, TYieldPos::ypNext}));
  fake.Disconnect();
  fake.OnConnectError = nullptr;
  attempts = 0;
  // Without a handler the connect error propagates and the component stays inactive; attempts is
  // reset each time so the failures repeat.
  EXPECT_THROW(fake.Connect(), ENxDbError);
  EXPECT_FALSE(fake.active());
  fake.OnConnectError = [](TNxDataBase*, const ENxDbError&, TDataAction& a) { a = TDataAction::daAbort; };
  attempts = 0;
  // Answering abort turns the error into EAbort.
  EXPECT_THROW(fake.Connect(), EAbort);
}

TEST(ConfigTest, DefaultsSwitchesAndTheLoginDialog) {
  nx::os::IniFile empty;
  TIniFileRec rec;
  readIniRec(empty, rec);
  // Defaults that an empty ini gives; the three paths fall back to the temporary directory.
  EXPECT_EQ(rec.TaskHandles, 5);
  EXPECT_EQ(rec.NxHandles, 100);
  EXPECT_EQ(rec.TablesCnt, 10);
  EXPECT_EQ(rec.LockTout, 10);
  EXPECT_EQ(rec.TransMode, -1);
  EXPECT_EQ(rec.ServerNo, -1);
  EXPECT_EQ(rec.NetPath, tempDirectory());
  EXPECT_EQ(rec.TmpPath, tempDirectory());
  EXPECT_EQ(rec.TrtPath, tempDirectory());
  qputenv("NORVEX_PASSWORD", "secret");
  // Switches match without regard to case and take '-' or '/'. The password comes from
  // NORVEX_PASSWORD when no -P is given, and a -P switch overrides it.
  TCmdParams p = CheckParams({QStringLiteral("x"), QStringLiteral("-dlg:n"), QStringLiteral("/DB:base")});
  EXPECT_TRUE(p.hasDlg);
  EXPECT_FALSE(p.dlg);
  EXPECT_EQ(p.dbPath, QStringLiteral("base"));
  EXPECT_EQ(p.password, QStringLiteral("secret"));
  p = CheckParams({QStringLiteral("x"), QStringLiteral("-P:typed"), QStringLiteral("-DLG:yes")});
  EXPECT_EQ(p.password, QStringLiteral("typed"));
  EXPECT_TRUE(p.dlg);
  qunsetenv("NORVEX_PASSWORD");
  nx::os::IniFile ini = nx::os::IniFile::Parse("[Aliases]\nwork=/srv/db\n.C:\\OLD\\=/srv/old\n");
  // The alias key is matched without its trailing slash and the slash is kept on the result; a
  // path that is not an alias comes back unchanged.
  EXPECT_EQ(CheckAlias(ini, QStringLiteral("work/")), QStringLiteral("/srv/db/"));
  EXPECT_EQ(CheckAlias(ini, QStringLiteral("C:\\OLD\\")), QStringLiteral("/srv/old/"));
  EXPECT_EQ(CheckAlias(ini, QStringLiteral("/x/")), QStringLiteral("/x/"));
}

}  // namespace
}  // namespace nx::desk
