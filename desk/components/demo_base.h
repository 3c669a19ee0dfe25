#pragma once
// Test fixture: a connection component on a fresh copy of the workshop
// demonstration database (the one nxsh --make-demo makes), with its own
// NORVEX.INI, net and temporary directories, tables opened shared in photo
// mode (open mode 9) as the desk opens them.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "desk/components/nx_dataset.h"
#include "desk/components/sql_literals.h"
#include "desk/components/sql_nx_base.h"
#include "desk/components/test_support.h"
#include "tools/demo/workshop_demo.h"

namespace nx::desk::testing {

class DemoBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir root(m_dir.path());
    for (const char* d : {"db", "net", "tmp"}) root.mkdir(QString::fromLatin1(d));
    dbPath = m_dir.path() + QStringLiteral("/db");
    QByteArray p = m_dir.path().toUtf8();
    writeFile(m_dir.path() + QStringLiteral("/NORVEX.INI"),
              "[Limits]\nTablesCnt=20\nLockTout=1\nPollDelay=1\n[Paths]\nNetPath=" + p +
                  "/net\nTmpPath=" + p + "/tmp\nTrtPath=" + p + "/net\nDbPath=" + p +
                  "/db\nName=desk1\n");
    qputenv("NORVEX_INI", p + "/NORVEX.INI");
    for (const char* name : {"NXNAME", "NXNET", "NXTMP", "NXTRT"}) qunsetenv(name);
    programArguments() = {QStringLiteral("garagedesk")};
    TSqlNxBase::SetDefaultOpenMode(9);
    base.Connect();
    ASSERT_TRUE(base.active());
    ASSERT_EQ(nx::demo::MakeDemoWorkshop(dbPath.toStdString()), "");
  }
  void TearDown() override { base.Disconnect(); }

  // The value of |field| of part |name| as a fresh query of this user reads
  // it now (after fix, so not from an earlier photo); empty when there is
  // no such part.
  QString freshValue(const QString& name, const QString& field) {
    QVariant rc;
    base.CallSql(QStringLiteral("fix detal;"), rc);
    TNxQuery fresh(QStringLiteral("Fresh"));
    fresh.setDataBase(&base);
    fresh.setScriptText(QStringLiteral("select * from detal where Detal = %1;").arg(StrToSQL(name)));
    fresh.Open();
    if (!fresh.Active() || fresh.RecordCount() == 0) return QString();
    return fresh.FieldByName(field)->asString();
  }

  QString netPath() const { return m_dir.path() + QStringLiteral("/net"); }
  QString tmpPath() const { return m_dir.path() + QStringLiteral("/tmp"); }

  QTemporaryDir m_dir;
  QString dbPath;
  TSqlNxBase base{QStringLiteral("NxDataBase1")};
};

}  // namespace nx::desk::testing
