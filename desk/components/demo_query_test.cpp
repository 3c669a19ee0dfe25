// Field definitions of query datasets on the workshop demonstration
// database, from the query description nxsql gives: fields of tables are
// named by their elements (with the table's alias when the result has
// several tables or an alias of its own), the record number "recno", and
// expressions and aggregates by the dataset's calculated-field names.
#include <gtest/gtest.h>

#include "desk/components/demo_base.h"

namespace nx::desk {
namespace {

using DemoQueryTest = testing::DemoBase;

struct Column {
  QString name;
  TFieldType type;
  int32_t width;
  bool calculated;
};

std::vector<Column> columnsOf(const TNxQuery& q) {
  std::vector<Column> out;
  for (const TNxFieldDef& d : q.FieldDefs()) out.push_back({d.name, d.dataType(), d.width, d.calculated});
  return out;
}

bool operator==(const Column& a, const Column& b) {
  return a.name == b.name && a.type == b.type && a.width == b.width && a.calculated == b.calculated;
}
void PrintTo(const Column& c, std::ostream* os) {
  *os << c.name.toStdString() << '/' << int(c.type) << '/' << c.width << (c.calculated ? "/calc" : "");
}

// Widths are those of the packed rows: a text column its field's width plus
// the terminating zero byte, double 8, int 2, word 2, long 4, date 2.
TEST_F(DemoQueryTest, ColumnNamesAndTypesComeFromTheQueryDescription) {
  struct Case {
    QString script;
    QStringList calcNames;
    std::vector<Column> columns;
  };
  const std::vector<Case> cases = {
      // One table without an alias: element names alone; an expression is a
      // calculated column.
      {QStringLiteral("select Detal, Detal_pr * 2, recno, Detal_skld from detal where Detal_skld > 10;"),
       {},
       {{QStringLiteral("Detal"), TFieldType::ftString, 46, false},
        {QStringLiteral("calc_0"), TFieldType::ftFloat, 8, true},
        {QStringLiteral("recno"), TFieldType::ftInteger, 4, false},
        {QStringLiteral("Detal_skld"), TFieldType::ftSmallint, 2, false}}},
      // The dataset's calculated-field names name the expressions in order.
      {QStringLiteral("select Detal_pr * Detal_skld, Detal, Detal_pr + 1 from detal;"),
       {QStringLiteral("Стоимость"), QStringLiteral("Плюс")},
       {{QStringLiteral("Стоимость"), TFieldType::ftFloat, 8, true},
        {QStringLiteral("Detal"), TFieldType::ftString, 46, false},
        {QStringLiteral("Плюс"), TFieldType::ftFloat, 8, true}}},
      // A table alias of its own names every field of the table.
      {QStringLiteral("select d.Detal, d.recno from detal d where d.Detal_skld > 10;"),
       {},
       {{QStringLiteral("d.Detal"), TFieldType::ftString, 46, false},
        {QStringLiteral("d.recno"), TFieldType::ftInteger, 4, false}}},
      // Two tables: alias and element.
      {QStringLiteral("select k.Fam, s.Nar, s.Summa, s.Dat from klient k, statist s where k.Id = s.Id;"),
       {},
       {{QStringLiteral("k.Fam"), TFieldType::ftString, 21, false},
        {QStringLiteral("s.Nar"), TFieldType::ftWord, 2, false},
        {QStringLiteral("s.Summa"), TFieldType::ftFloat, 8, false},
        {QStringLiteral("s.Dat"), TFieldType::ftDate, 2, false}}},
      // Aggregates of a grouping are calculated columns.
      {QStringLiteral("select Master, count(*), sum(Summa) from statist group by Master;"),
       {},
       {{QStringLiteral("Master"), TFieldType::ftString, 21, false},
        {QStringLiteral("calc_0"), TFieldType::ftInteger, 4, true},
        {QStringLiteral("calc_1"), TFieldType::ftFloat, 8, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.toStdString());
    TNxQuery q(QStringLiteral("NxQuery1"));
    q.setDataBase(&base);
    q.CalcNames = c.calcNames;
    q.setScriptText(c.script);
    q.Open();
    ASSERT_TRUE(q.Active());
    EXPECT_GT(q.RecordCount(), 0);
    EXPECT_EQ(columnsOf(q), c.columns);
  }
}

// The values under those names: each computed column equals what the
// reading of the table's own fields gives for the same record.
TEST_F(DemoQueryTest, ExpressionColumnsReadTheirValues) {
  TNxQuery all(QStringLiteral("All"));
  all.setDataBase(&base);
  all.setScriptText(QStringLiteral("select * from detal;"));
  all.Open();
  ASSERT_GT(all.RecordCount(), 100);
  TNxQuery q(QStringLiteral("NxQuery1"));
  q.setDataBase(&base);
  q.setRecPerBuf(10);
  q.CalcNames = {QStringLiteral("Stoim")};
  q.setScriptText(QStringLiteral("select recno, Detal, Detal_pr * Detal_skld from detal;"));
  q.Open();
  ASSERT_EQ(q.RecordCount(), all.RecordCount());
  int checked = 0;
  for (int32_t row = 1; row <= all.RecordCount(); row += 17) {
    all.setRecNo(row);
    ASSERT_TRUE(q.Locate(QStringLiteral("Detal"), all.FieldByName(QStringLiteral("Detal"))->value()));
    EXPECT_EQ(q.FieldByName(QStringLiteral("recno"))->value().toInt(), all.GetMainRecNo());
    EXPECT_DOUBLE_EQ(q.FieldByName(QStringLiteral("Stoim"))->asFloat(),
                     all.FieldByName(QStringLiteral("Detal_pr"))->asFloat() *
                         all.FieldByName(QStringLiteral("Detal_skld"))->asFloat());
    ++checked;
  }
  EXPECT_GT(checked, 5);
  // A result with a calculated column and recno is still editable through
  // its table fields: the generated script leaves the calculated column out.
  EXPECT_TRUE(q.CanModify());
  EXPECT_EQ(q.GeneratedScript(TUpdateKind::kInsert).left(38),
            QStringLiteral("fix detal; insert into detal (Detal) v"));
}

// Aggregates without grouping give one row, whatever the number of records
// they are computed over.
TEST_F(DemoQueryTest, AggregatesWithoutGroupingGiveOneRow) {
  TNxQuery all(QStringLiteral("All"));
  all.setDataBase(&base);
  all.setScriptText(QStringLiteral("select * from detal;"));
  all.Open();
  ASSERT_GT(all.RecordCount(), 100);
  int64_t stock = 0;
  for (all.First(); !all.Eof(); all.Next()) stock += all.FieldByName(QStringLiteral("Detal_skld"))->value().toInt();
  TNxQuery q(QStringLiteral("NxQuery1"));
  q.setDataBase(&base);
  q.setScriptText(QStringLiteral("select count(*), sum(Detal_skld) from detal;"));
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.Fields(0)->value().toInt(), all.RecordCount());
  EXPECT_EQ(q.Fields(1)->value().toLongLong(), stock);
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.RecNo(), 1);
}

}  // namespace
}  // namespace nx::desk
