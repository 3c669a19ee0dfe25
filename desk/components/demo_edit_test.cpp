// A query dataset on a copy of the workshop demonstration database: open,
// scroll through more rows than its window holds, edit and post, insert and
// delete, each checked by the script that runs and by what a fresh query
// reads afterwards.
#include <gtest/gtest.h>

#include "desk/components/demo_base.h"

namespace nx::desk {
namespace {

using DemoEditTest = testing::DemoBase;

TEST_F(DemoEditTest, ScrollEditInsertDelete) {
  // The number of parts as the library counts them, without a dataset.
  auto countParts = [&] {
    QVariant rc;
    base.CallSql(QStringLiteral("fix detal; select * from detal; retcode(reccount());"), rc);
    return rc.toInt();
  };
  const int32_t parts = countParts();
  ASSERT_GT(parts, 100);

  TNxQuery q(QStringLiteral("NxQuery3"));
  q.setDataBase(&base);
  q.setRecPerBuf(10);
  q.setScriptText(QStringLiteral("select * from detal;"));
  q.Open();
  ASSERT_EQ(q.RecordCount(), parts);
  EXPECT_EQ(q.window().capacity(), 10);
  // Forward and back through every row: the same rows, each part once.
  QStringList forward, backward;
  for (q.First(); !q.Eof(); q.Next()) forward << q.FieldByName(QStringLiteral("Detal"))->asString();
  for (q.Last(); !q.Bof(); q.Prior()) backward.prepend(q.FieldByName(QStringLiteral("Detal"))->asString());
  ASSERT_EQ(forward.size(), parts);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(QSet<QString>(forward.begin(), forward.end()).size(), parts);

  // Edit a row far past the first window.
  q.setRecNo(57);
  const QString part = q.FieldByName(QStringLiteral("Detal"))->asString();
  EXPECT_EQ(part, forward[56]);
  const int32_t recno = q.GetMainRecNo();
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_pr"))->setValue(4321.5);
  EXPECT_EQ(q.GeneratedScript(TUpdateKind::kModify),
            QStringLiteral("fix detal; update detal set Detal_pr = 4321.5  where recno = %1; retcode(0);")
                .arg(recno));
  q.Post();
  EXPECT_EQ(q.RecNo(), 57);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_pr"))->asFloat(), 4321.5);
  EXPECT_EQ(freshValue(part, QStringLiteral("Detal_pr")), QStringLiteral("4321.5"));

  // Insert: the new record is patched in at the end of the table result.
  const QString added = QStringLiteral("Прокладка клапанной крышки \"тест\"");
  q.Insert();
  q.FieldByName(QStringLiteral("Detal"))->setValue(added);
  q.FieldByName(QStringLiteral("Detal_pr"))->setValue(350.5);
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(6);
  q.Post();
  EXPECT_EQ(q.RecordCount(), parts + 1);
  EXPECT_EQ(q.RecNo(), parts + 1);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal"))->asString(), added);
  EXPECT_EQ(freshValue(added, QStringLiteral("Detal_skld")), QStringLiteral("6"));
  EXPECT_EQ(freshValue(added, QStringLiteral("Detal_pr")), QStringLiteral("350.5"));

  // Delete it again.
  const int32_t addedRecno = q.GetMainRecNo();
  EXPECT_EQ(q.GeneratedScript(TUpdateKind::kDelete),
            QStringLiteral("fix detal; delete from detal where recno = %1; retcode(long(0));").arg(addedRecno));
  q.Delete();
  EXPECT_EQ(q.RecordCount(), parts);
  EXPECT_EQ(freshValue(added, QStringLiteral("Detal")), QString());
  EXPECT_EQ(countParts(), parts);
}

}  // namespace
}  // namespace nx::desk
