// The dataset logic against a fake database: window moves, generated
// scripts byte for byte, the retcode rules, holds, events in order, update
// scripts, master and detail, search and row marks.
#include <gtest/gtest.h>

#include <QDate>
#include <cstring>

#include "desk/components/code_page_text.h"
#include "desk/components/component_messages.h"
#include "desk/components/fake_database.h"
#include "desk/components/nx_dataset.h"
#include "desk/components/sql_literals.h"
#include "desk/components/test_support.h"

namespace nx::desk {
namespace {

using testing::FakeDataBase;

// Builds a field definition as the fake database reports it: name, element type, byte width and
// byte offset within the packed row, with the key kind left 0 unless a test passes one.
TNxFieldDef Def(const char* name, int type, int width, int offset, uint8_t keyKind = 0) {
  TNxFieldDef d;
  d.name = QString::fromUtf8(name);
  d.elementType = type;
  d.width = width;
  d.offset = offset;
  d.keyKind = keyKind;
  return d;
}

// detal: Detal char(46) at 0, Detal_pr double at 46, Detal_skld int at 54.
constexpr int kDetalLength = 56;

// Packs one detal row: the name is converted to the OEM code page and copied from byte 0, and the
// rest of its 46 bytes stay zero, so the text ends at its first zero byte. Then come the price's 8
// raw bytes at 46 and the stock's 2 raw bytes at 54, in host byte order.
QByteArray DetalRow(const QString& name, double price, int16_t stock) {
  QByteArray row(kDetalLength, 0);
  QByteArray oem = textToOem(name);
  std::memcpy(row.data(), oem.constData(), size_t(oem.size()));
  std::memcpy(row.data() + 46, &price, 8);
  std::memcpy(row.data() + 54, &stock, 2);
  return row;
}

// Fixture: a connected fake database with three detal rows (record numbers 1 to 3) and a query
// over it, not yet opened, so each test can change the fake before Open.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Element types 0, 11 and 3 with widths 46, 8 and 2; the first test expects type 0 to read as
    // ftString and type 3 as ftSmallint.
    db.defs = {Def("Detal", 0, 46, 0), Def("Detal_pr", 11, 8, 46), Def("Detal_skld", 3, 2, 54)};
    db.itemLength = kDetalLength;
    db.rows = {DetalRow(QStringLiteral("Фильтр масляный"), 120.5, 10),
               DetalRow(QStringLiteral("Колодки тормозные"), 560, 4),
               DetalRow(QStringLiteral("Свеча зажигания"), 45, 0)};
    db.recnos = {1, 2, 3};
    db.Connect();
    q.setDataBase(&db);
    q.setScriptText(QStringLiteral("select * from detal;"));
  }
  // Rows "Pn" with stock n, n from 0.
  void ManyRows(int n) {
    // Replaces the three rows: row i gets name "P<i>", price i, stock i and record number i + 1,
    // so a row's stock always equals RecNo() - 1.
    db.rows.clear();
    db.recnos.clear();
    for (int i = 0; i < n; ++i) {
      db.rows << DetalRow(QStringLiteral("P%1").arg(i), i, int16_t(i));
      db.recnos << uint32_t(i + 1);
    }
  }
  // db is declared before q, so q is destroyed first and never outlives the database it points to.
  FakeDataBase db;
  // The name "NxQuery3" is the one error texts quote, and an update object's internal script takes
  // it after the "edt_" prefix.
  TNxQuery q{QStringLiteral("NxQuery3")};
};

// Opening lands on the first row with Bof true, and Last sets Eof. FieldByName ignores case:
// "detal_skld" finds Detal_skld.
TEST_F(DataSetTest, OpensWithFieldsAndValues) {
  q.Open();
  ASSERT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 3);
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_TRUE(q.Bof());
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal"))->asString(), QStringLiteral("Фильтр масляный"));
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_pr"))->value().toDouble(), 120.5);
  q.Last();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.FieldByName(QStringLiteral("detal_skld"))->value().toInt(), 0);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal"))->DataType(), TFieldType::ftString);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->DataType(), TFieldType::ftSmallint);
}

// Traced with a capacity of 10. Row 50 is item 49, centred as 44..53: one read of 10 from 44. Item
// 50 is inside, so no read. Item 55 centres to 50..59, keeps 50..53 and reads 6 from 54. Item 99
// centres to 94..103, is clamped to 90..99 and is read whole. Item 87 centres to 82..91, keeps
// 90..91 and reads 8 from 82. Item 0 clamps to 0..9 and reads 10.
TEST_F(DataSetTest, WindowMovesKeepTheOverlapAndReadTheRestInOneBlock) {
  ManyRows(100);
  q.setRecPerBuf(10);
  q.Open();
  // Opening reads exactly one full window, starting at item 0.
  ASSERT_EQ(db.reads.size(), 1u);
  EXPECT_EQ(db.reads[0], std::make_pair(0, 10));
  struct Step {
    int recNo;
    std::pair<int32_t, int32_t> read;  // (-1, -1): no read
  } steps[] = {
      {50, {44, 10}},  // item 49 centred: 49 - 5
      {51, {-1, -1}},  // held
      {56, {54, 6}},   // window 50..59 keeps 50..53
      {100, {90, 10}}, // never past the last item
      {88, {82, 8}},   // window 82..91 keeps 90..91
      {1, {0, 10}},
  };
  // Each step checks both the read, or its absence, and that the delivered row is the one asked
  // for.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.recNo);
    size_t before = db.reads.size();
    q.setRecNo(s.recNo);
    if (s.read.first < 0) {
      EXPECT_EQ(db.reads.size(), before);
    } else {
      ASSERT_EQ(db.reads.size(), before + 1);
      EXPECT_EQ(db.reads.back(), s.read);
    }
    EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), s.recNo - 1);
    EXPECT_EQ(q.FieldByName(QStringLiteral("Detal"))->asString(), QStringLiteral("P%1").arg(s.recNo - 1));
  }
  // Walking the whole result forward sees every row once, in order.
  q.First();
  int seen = 0;
  while (!q.Eof()) {
    EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), seen);
    ++seen;
    q.Next();
  }
  EXPECT_EQ(seen, 100);  // Next at the last row sets Eof without moving
}

// A request under 10 is raised to 10, and an odd 11 gives a capacity of 10. With 4000-byte items
// the 65,520-byte limit allows 65,520 / 4,000 = 16.38, rounded down to 16 (already even), and
// RecPerBuf then reports 16 too.
TEST_F(DataSetTest, RecPerBufLimits) {
  q.setRecPerBuf(5);
  EXPECT_EQ(q.RecPerBuf(), 10);
  q.setRecPerBuf(11);
  ManyRows(40);
  q.Open();
  EXPECT_EQ(q.window().capacity(), 10);  // an odd count loses one item
  // Changing the window size while the query is open is refused.
  EXPECT_THROW(q.setRecPerBuf(20), ENxDbError);
  q.Close();
  db.defs = {Def("Big", 0, 4000, 0)};
  db.itemLength = 4000;
  db.rows = QList<QByteArray>(40, QByteArray(4000, 'x'));
  q.setRecPerBuf(25);
  q.Open();
  EXPECT_EQ(q.window().capacity(), 16);
  EXPECT_EQ(q.RecPerBuf(), 16);
}

// Only changed fields appear, in field order rather than in the order they were set (Detal_pr
// before Detal_skld), and the unchanged Detal is left out. The comparison includes the two blanks
// before "where".
TEST_F(DataSetTest, GeneratedScriptsByteForByte) {
  q.Open();
  q.setRecNo(2);
  q.Edit();
  EXPECT_EQ(db.log.value(0), QStringLiteral("init"));
  // Edit itself takes the hold on record 2, before any value is typed.
  EXPECT_EQ(db.log.last(), QStringLiteral("hold 7 2"));
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(3);
  q.FieldByName(QStringLiteral("Detal_pr"))->setValue(555.25);
  q.Post();
  ASSERT_EQ(db.scripts.size(), 1);
  EXPECT_EQ(db.scripts[0],
            QStringLiteral("fix detal; update detal set Detal_pr = 555.25, Detal_skld = 3  "
                           "where recno = 2; retcode(0);"));
  // The edit's hold is handed over to the script, which holds the record
  // itself (a second hold of one user is refused).
  EXPECT_EQ(db.log.mid(db.log.size() - 4),
            (QStringList{QStringLiteral("hold 7 2"), QStringLiteral("release 7 2"),
                         QStringLiteral("script"), QStringLiteral("updateResult 1 2")}));
  EXPECT_FALSE(q.held());
  // Nothing changed.
  q.Edit();
  // Setting a field to the value it already has counts as no change: the script is only "
  // retcode(0);", with its leading blank, and touches no table.
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(4);  // the same value
  q.Post();
  EXPECT_EQ(db.scripts.last(), QStringLiteral(" retcode(0);"));
  // Insertion: every field, new record number from the retcode.
  db.retcodes = {QVariant(42)};
  // An insertion lists every writable field; the text value is written framed by CR LF and quotes,
  // as the expected string shows, and retcode(recnu()) answers the new record number.
  q.Insert();
  q.FieldByName(QStringLiteral("Detal"))->setValue(QStringLiteral("Ремень"));
  q.FieldByName(QStringLiteral("Detal_pr"))->setValue(330.25);
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(1);
  q.Post();
  EXPECT_EQ(db.scripts.last(),
            QStringLiteral("fix detal; insert into detal (Detal, Detal_pr, Detal_skld) values(") +
                QStringLiteral("\r\n\"Ремень\"\r\n") + QStringLiteral(", 330.25, 1) ; retcode(recnu());"));
  // In a table result the new record goes after the last row (index 3 of the three), so RecNo and
  // RecordCount both become 4.
  EXPECT_EQ(db.log.last(), QStringLiteral("insertResult 3 42"));  // a table result: at the end
  EXPECT_EQ(q.RecNo(), 4);
  EXPECT_EQ(q.RecordCount(), 4);
  // Deletion.
  q.setRecNo(1);
  // Deleting row 1 runs a delete by record number whose retcode is long(0), which leaves 3 rows.
  q.Delete();
  EXPECT_EQ(db.scripts.last(),
            QStringLiteral("fix detal; delete from detal where recno = 1; retcode(long(0));"));
  EXPECT_EQ(q.RecordCount(), 3);
}

// With two aliases and MainAlias "s", the insert writes to statist only. k.Id belongs to klient,
// s.recno is left out by its name, and s.Auto (key kind 3) is left out too, which leaves Nar and
// Id.
TEST_F(DataSetTest, InsertIntoATwoTableResultWritesOnlyTheMainTable) {
  db.aliasList = {{QStringLiteral("k"), QStringLiteral("klient"), 1},
                  {QStringLiteral("s"), QStringLiteral("statist"), 2}};
  db.defs = {Def("k.Id", 0, 7, 0), Def("s.Nar", 4, 2, 7), Def("s.recno", 7, 4, 9),
             Def("s.Id", 0, 7, 13), Def("s.Auto", 7, 4, 20, 3)};
  db.itemLength = 24;
  // Kind 4 gives a result that is not a table, so the new handle is placed at the current row
  // rather than at the end.
  db.kind = 4;
  db.rows = {QByteArray(24, 0)};
  db.recnos = {4};
  q.MainAlias = QStringLiteral("s");
  q.Open();
  db.retcodes = {QVariant(9)};
  q.Insert();
  q.FieldByName(QStringLiteral("k.Id"))->setValue(QStringLiteral("K001"));
  q.FieldByName(QStringLiteral("s.Nar"))->setValue(5);
  q.FieldByName(QStringLiteral("s.Id"))->setValue(QStringLiteral("K001"));
  q.Post();
  EXPECT_EQ(db.scripts.last(), QStringLiteral("fix statist; insert into statist (Nar, Id) values(5, ") +
                                   QStringLiteral("\r\n\"K001\"\r\n") +
                                   QStringLiteral(") ; retcode(recnu());"));
  // A record list addresses records by handle; not a table result: at the current row.
  EXPECT_EQ(db.log.last(), QStringLiteral("insertResult 0 4,%1").arg(9 | 0x1000000));
}

// Each case pairs the script's answer with the expected message, help context and whether the
// dataset closes. Traced: -1500000000, -1000000000 and -1999999999 lie in -1999999999..-1000000000
// and keep it open, while -7 and -999999999 fall outside and close it. A text retcode, even "7",
// is not a number.
TEST_F(DataSetTest, RetcodeRules) {
  struct Case {
    const char* what;
    TUpdateKind kind;
    QVariant retcode;
    ComponentMessage message;
    int code;
    bool closes;
  } cases[] = {
      {"modify, text", TUpdateKind::kModify, QVariant(QStringLiteral("x")), _erSqlNoRetCode,
       kScriptNoRetCode, true},
      {"modify, none", TUpdateKind::kModify, QVariant(), _erSqlNoRetCode, kScriptNoRetCode, true},
      {"modify, positive", TUpdateKind::kModify, QVariant(5), _erSqlBadRetCode, kScriptBadRetCode,
       true},
      {"modify, -7", TUpdateKind::kModify, QVariant(-7), _erRetCode, -7, true},
      {"modify, -1500000000", TUpdateKind::kModify, QVariant(-1500000000), _erRetCode, -1500000000,
       false},
      {"modify, -1000000000", TUpdateKind::kModify, QVariant(-1000000000), _erRetCode, -1000000000,
       false},
      {"modify, -1999999999", TUpdateKind::kModify, QVariant(-1999999999), _erRetCode, -1999999999,
       false},
      {"delete, positive", TUpdateKind::kDelete, QVariant(1), _erSqlBadRetCode, kScriptBadRetCode,
       true},
      {"delete, -999999999", TUpdateKind::kDelete, QVariant(-999999999), _erRetCode, -999999999,
       true},
      {"insert, 0", TUpdateKind::kInsert, QVariant(0), _erRetCode, 0, false},
      {"insert, -3", TUpdateKind::kInsert, QVariant(-3), _erRetCode, -3, true},
      {"insert, text", TUpdateKind::kInsert, QVariant(QStringLiteral("7")), _erSqlNoRetCode,
       kScriptNoRetCode, true},
  };
  // Indexed by int(kind), so the names follow the order kModify, kInsert, kDelete.
  const char* kindNames[] = {"ModifySQL", "InsertSQL", "DeleteSQL"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Close and Open reset the dataset for each case, whatever state the previous case left.
    q.Close();
    q.Open();
    // One retcode per case; the fake hands it to the next script that runs.
    db.retcodes = {c.retcode};
    try {
      if (c.kind == TUpdateKind::kModify) {
        q.Edit();
        q.FieldByName(QStringLiteral("Detal_skld"))->setValue(1);
        q.Post();
      } else if (c.kind == TUpdateKind::kInsert) {
        q.Insert();
        q.FieldByName(QStringLiteral("Detal_skld"))->setValue(1);
        q.Post();
      } else {
        q.Delete();
      }
      ADD_FAILURE() << "no exception";
    } catch (const ENxDbError& e) {
      // The message quotes the dataset name, the script kind's name and the code, and helpContext
      // carries the same code.
      EXPECT_EQ(e.message(), formatText(componentMessage(c.message),
                                        {q.name(), QString::fromLatin1(kindNames[int(c.kind)]), c.code}));
      EXPECT_EQ(e.helpContext(), c.code);
    }
    EXPECT_EQ(q.Active(), !c.closes);
    // A modify that failed without closing had its hold released for the script and taken again
    // after it, as the last three log entries show.
    if (q.Active() && c.kind == TUpdateKind::kModify) {
      // The record is held again for the edit that goes on.
      EXPECT_TRUE(q.held());
      EXPECT_EQ(db.log.mid(db.log.size() - 3),
                (QStringList{QStringLiteral("release 7 1"), QStringLiteral("script"),
                             QStringLiteral("hold 7 1")}));
    }
    // A failed insert or modify that left the dataset open keeps the typed value; Cancel returns
    // it to Browse, so the next case starts clean.
    if (q.Active() && c.kind != TUpdateKind::kDelete) {
      // A failed post stays in its state with the values typed.
      EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 1);
      q.Cancel();
    }
    // Every case ends either in Browse or inactive.
    EXPECT_EQ(q.State() == TDataSetState::dsBrowse, q.Active());
  }
  // A held record is released when the dataset closes after a failure.
  EXPECT_EQ(db.log.filter(QStringLiteral("hold")).size(), db.log.filter(QStringLiteral("release")).size());
}

// A generated modification or deletion that changed no record (another user
// deleted it) answers retcode 0 all the same: the record is reported gone,
// and an edit stays in Edit with the value typed. A post that changed no
// field names no record and is not checked.
TEST_F(DataSetTest, AGeneratedScriptThatChangedNoRecordReportsTheRecordGone) {
  q.Open();
  q.setRecNo(2);
  // recCounts {0} makes the next script change no record.
  db.recCounts = {0};
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(9);
  try {
    q.Post();
    ADD_FAILURE() << "a post that changed nothing succeeded";
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erAlreadyDeleted), {q.name()}));
  }
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.State(), TDataSetState::dsEdit);
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 9);
  // No updateResult is logged, so the result row keeps its old value, and Cancel shows 4 again
  // from the held copy.
  EXPECT_EQ(db.log.filter(QStringLiteral("updateResult")).size(), 0);
  q.Cancel();
  EXPECT_EQ(q.FieldByName(QStringLiteral("Detal_skld"))->value().toInt(), 4);

  // The count is set again, yet the unchanged post sends only " retcode(0);" and ends in Browse.
  db.recCounts = {0};
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(4);  // the same value
  q.Post();
  EXPECT_EQ(db.scripts.last(), QStringLiteral(" retcode(0);"));
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);

  // The deletion of row 2 still sends its full script; the dataset stays open in Browse.
  db.recCounts = {0};
  try {
    q.Delete();
    ADD_FAILURE() << "a deletion that deleted nothing succeeded";
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erAlreadyDeleted), {q.name()}));
  }
  EXPECT_EQ(db.scripts.last(), QStringLiteral("fix detal; delete from detal where recno = 2; retcode(long(0));"));
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
}

// Each handler appends its name, and AfterPostEx notes whether the state before the post was Edit.
// Next gives one scroll pair, and a cancelled insert adds no scroll events of its own.
TEST_F(DataSetTest, EventsInOrder) {
  QStringList events;
  // rec returns a handler that captures the list by reference and the event name by value.
  auto rec = [&](const char* n) { return [&events, n](TNxDataSet*) { events << QString::fromLatin1(n); }; };
  q.BeforeOpen = rec("BeforeOpen");
  q.AfterOpen = rec("AfterOpen");
  q.AfterRunSql = rec("AfterRunSql");
  q.BeforeScroll = rec("BeforeScroll");
  q.AfterScroll = rec("AfterScroll");
  q.BeforeEdit = rec("BeforeEdit");
  q.AfterEdit = rec("AfterEdit");
  q.BeforePost = rec("BeforePost");
  q.AfterPost = rec("AfterPost");
  q.AfterPostEx = [&](TNxDataSet*, TDataSetState s) {
    events << (s == TDataSetState::dsEdit ? QStringLiteral("AfterPostEx(edit)") : QStringLiteral("AfterPostEx"));
  };
  q.BeforeCancel = rec("BeforeCancel");
  q.AfterCancel = rec("AfterCancel");
  q.BeforeInsert = rec("BeforeInsert");
  q.OnNewRecord = rec("OnNewRecord");
  q.AfterInsert = rec("AfterInsert");
  q.BeforeDelete = rec("BeforeDelete");
  q.AfterDelete = rec("AfterDelete");
  q.BeforeClose = rec("BeforeClose");
  q.AfterClose = rec("AfterClose");
  q.Open();
  q.Next();
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(2);
  q.Post();
  q.Insert();
  q.Cancel();
  q.Delete();
  q.Close();
  EXPECT_EQ(events, (QStringList{"BeforeOpen", "AfterOpen", "AfterRunSql", "AfterScroll",
                                 "BeforeScroll", "AfterScroll",
                                 "BeforeEdit", "AfterEdit",
                                 "BeforePost", "AfterPost", "AfterPostEx(edit)",
                                 "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                 "AfterScroll",
                                 "BeforeCancel", "AfterCancel",
                                 "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll",
                                 "BeforeClose", "AfterClose"}));
}

TEST_F(DataSetTest, ScrollPostsAModifiedRecordAndCancelsAnUntouchedOne) {
  q.Open();
  q.Edit();
  q.Next();  // nothing typed: cancelled, no script
  EXPECT_TRUE(db.scripts.isEmpty());
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(q.RecNo(), 2);
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(7);
  // The typed value is posted first, then the move goes on to row 3.
  q.Next();
  ASSERT_EQ(db.scripts.size(), 1);
  EXPECT_TRUE(db.scripts[0].startsWith(QStringLiteral("fix detal; update detal set Detal_skld = 7")));
  EXPECT_EQ(q.RecNo(), 3);
  // A post that fails stops the move.
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(8);
  // -1500000000 fails the post without closing the dataset, so Prior stops and the dataset stays
  // in Edit on row 3.
  db.retcodes = {QVariant(-1500000000)};
  EXPECT_THROW(q.Prior(), ENxDbError);
  EXPECT_EQ(q.State(), TDataSetState::dsEdit);
  EXPECT_EQ(q.RecNo(), 3);
}

// The handler chooses retry on its first call and abort on every later one.
TEST_F(DataSetTest, ErrorEventsChooseFailAbortOrRetry) {
  q.Open();
  int calls = 0;
  q.OnPostError = [&](TNxDataSet*, const std::exception&, TDataAction& a) {
    a = ++calls == 1 ? TDataAction::daRetry : TDataAction::daAbort;
  };
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(2);
  // The two retcodes feed the first script, which fails, and the retry's script, which succeeds:
  // two scripts, one handler call.
  db.retcodes = {QVariant(-1500000000), QVariant(0)};
  q.Post();  // the retry succeeds
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(db.scripts.size(), 2);
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(3);
  // The failure reaches the handler a second time, it chooses abort, Post raises EAbort and the
  // dataset stays in Edit until Cancel.
  db.retcodes = {QVariant(-1500000000)};
  EXPECT_THROW(q.Post(), EAbort);
  EXPECT_EQ(q.State(), TDataSetState::dsEdit);
  q.Cancel();
}

TEST_F(DataSetTest, HoldFailuresAreTranslated) {
  q.Open();
  // holdError makes the fake refuse the hold with that code. -46 is reported as the record locked,
  // and Edit leaves the dataset in Browse.
  db.holdError = -46;
  try {
    q.Edit();
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erRecordLocked), {q.name()}));
  }
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
  // Deleted by another user: the row leaves the result.
  db.holdError = -45;
  q.setRecNo(2);
  try {
    q.Edit();
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erAlreadyDeleted), {q.name()}));
  }
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_EQ(db.log.last(), QStringLiteral("deleteResult 1 2"));
  // Without DoLockRecord nothing is held.
  db.holdError = 0;
  // With DoLockRecord off, Edit takes no hold at all, so no "hold" entry appears in the log.
  q.DoLockRecord = false;
  q.Edit();
  EXPECT_TRUE(db.log.filter(QStringLiteral("hold")).isEmpty());
  q.Cancel();
}

// ReadOnly makes CanModify false and Edit raise. Kind 3 is not modifiable until both MainAlias and
// an update object are set.
TEST_F(DataSetTest, ReadOnlyAndKinds) {
  q.ReadOnly = true;
  q.Open();
  EXPECT_FALSE(q.CanModify());
  EXPECT_THROW(q.Edit(), ENxDbError);
  q.Close();
  q.ReadOnly = false;
  db.kind = 3;
  q.Open();
  EXPECT_FALSE(q.CanModify());  // a join needs a main alias and an update object
  q.MainAlias = QStringLiteral("detal");
  TNxUpdateSQL u(QStringLiteral("NxUpdateSQL1"));
  q.setUpdateObject(&u);
  EXPECT_TRUE(q.CanModify());
  // u is local and q lives on until the fixture ends, so q is detached from it here.
  q.setUpdateObject(nullptr);
}

// :Detal_skld takes the edited value, and the :OLD_ names take values held before the edit.
// Traced: evals[0] is the open's select, and evals[1] is the script with retcode(-2000000000); in
// front, then 3 as the new stock, 2 as row 2's record number and the old name quoted by StrToSQL.
TEST_F(DataSetTest, UpdateObjectSetsParametersAndRunsItsScript) {
  TNxUpdateSQL u(QStringLiteral("NxUpdateSQL1"));
  u.setModifySQL(QStringLiteral("update detal set Detal_skld = :Detal_skld where recno = :OLD_recno "
                                "and Detal = :OLD_Detal;\nretcode(0);\nselect * from detal;"));
  q.setUpdateObject(&u);
  q.Open();
  q.setRecNo(2);
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(3);
  db.evalRetcode = 0;
  q.Post();
  ASSERT_EQ(db.evals.size(), 2);
  EXPECT_EQ(db.evals[1], QStringLiteral("retcode(-2000000000);\nupdate detal set Detal_skld = 3 where "
                                        "recno = 2 and Detal = ") +
                             StrToSQL(QStringLiteral("Колодки тормозные")) +
                             QStringLiteral(";\nretcode(0);\nselect * from detal;"));
  // The script runs on an internal stored procedure named "edt_" plus the dataset's name, which
  // stays inactive afterwards; no generated script is sent, so db.scripts stays empty.
  EXPECT_EQ(u.Query(TUpdateKind::kModify)->name(), QStringLiteral("edt_NxQuery3"));
  EXPECT_FALSE(u.Query(TUpdateKind::kModify)->Active());
  EXPECT_TRUE(db.scripts.isEmpty());
  // The script's own retcode decides: none at all is "no retcode".
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(2);
  // A null evalRetcode means the script set no retcode, so the post raises with help context
  // kScriptNoRetCode.
  db.evalRetcode = QVariant();
  try {
    q.Post();
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.helpContext(), kScriptNoRetCode);
  }
  // A parameter without a field.
  q.Open();
  // :Nope names no field of the dataset, so the post raises _erNoParamField, quoting the update
  // object and the parameter.
  u.setModifySQL(QStringLiteral("update detal set x = :Nope;"));
  q.Edit();
  q.FieldByName(QStringLiteral("Detal_skld"))->setValue(1);
  try {
    q.Post();
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erNoParamField), {u.name(), QStringLiteral("Nope")}));
  }
  // Cancel ends the edit, and the local update object is detached before it goes out of scope.
  q.Cancel();
  q.setUpdateObject(nullptr);
}

// The detail, on its own fake database, takes :Detal_skld from the master's current row. With
// delay 0 each master scroll evaluates the detail again at once: row 1 gives 10, row 2 gives 4.
// With 250 ms, row 3's change waits on the timer until flushRefresh, which gives 0.
TEST_F(DataSetTest, MasterAndDetailFollowWithTheRefreshDelay) {
  FakeDataBase detailDb(QStringLiteral("DetailBase"));
  detailDb.defs = {Def("Detal", 0, 46, 0)};
  detailDb.itemLength = kDetalLength;
  detailDb.rows = {DetalRow(QStringLiteral("x"), 0, 0)};
  detailDb.recnos = {1};
  detailDb.Connect();
  TNxQuery detail(QStringLiteral("Detail"));
  detail.setDataBase(&detailDb);
  detail.setScriptText(QStringLiteral("select * from detal where Detal_skld = :Detal_skld;"));
  detail.setRefreshDelay(0);
  detail.setDataSource(&q);
  q.Open();
  detail.Open();
  EXPECT_EQ(detailDb.evals.last(), QStringLiteral("select * from detal where Detal_skld = 10;"));
  q.Next();
  EXPECT_EQ(detailDb.evals.last(), QStringLiteral("select * from detal where Detal_skld = 4;"));
  // With a delay, a change waits for the timer.
  detail.setDataSource(nullptr);
  detail.setRefreshDelay(250);
  detail.setDataSource(&q);
  qsizetype before = detailDb.evals.size();
  q.Next();
  EXPECT_TRUE(detail.refreshPending());
  EXPECT_EQ(detailDb.evals.size(), before);
  detail.flushRefresh();
  EXPECT_EQ(detailDb.evals.last(), QStringLiteral("select * from detal where Detal_skld = 0;"));
  // A cycle is refused.
  EXPECT_THROW(q.setDataSource(&detail), ENxDbError);
  detail.setDataSource(nullptr);
}

// The three rows fit the default window of 25 items, so every search here stays off the database
// (findCalls 0). A null value answers false and leaves the row where it is, and a number matches
// as well as a text. RowByValue matches "Колод" as the start of the second row's name and answers
// 2. A failed Locate ends on the last row.
TEST_F(DataSetTest, LocateWalksTheWindowOrAsksTheDatabase) {
  q.Open();
  q.setRecNo(2);
  EXPECT_FALSE(q.Locate(QStringLiteral("Detal"), QVariant()));
  EXPECT_EQ(q.RecNo(), 2);  // a Null value does not move
  EXPECT_TRUE(q.Locate(QStringLiteral("Detal"), QStringLiteral("Свеча зажигания")));
  EXPECT_EQ(q.RecNo(), 3);
  EXPECT_TRUE(q.Locate(QStringLiteral("Detal_pr"), 120.5));
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_EQ(q.RowByValue(q.FieldByName(QStringLiteral("Detal")), QStringLiteral("Колод")), 2);
  EXPECT_EQ(q.Lookup(QStringLiteral("Detal"), QStringLiteral("Колодки тормозные"),
                     QStringLiteral("Detal_skld")).toInt(), 4);
  EXPECT_FALSE(q.Locate(QStringLiteral("Detal"), QStringLiteral("Нет такой")));
  EXPECT_EQ(q.RecNo(), 3);  // not found: the last row
  EXPECT_EQ(db.findCalls, 0);
  // More rows than the window: the database searches.
  q.Close();
  // With 60 rows and a window of 10, the search for P47 asks the database once and lands on RecNo
  // 48 (stock 47); the number 33 lands on RecNo 34.
  ManyRows(60);
  q.setRecPerBuf(10);
  q.Open();
  EXPECT_TRUE(q.Locate(QStringLiteral("Detal"), QStringLiteral("P47")));
  EXPECT_EQ(q.RecNo(), 48);
  EXPECT_EQ(db.findCalls, 1);
  EXPECT_TRUE(q.Locate(QStringLiteral("Detal_skld"), 33));
  EXPECT_EQ(q.RecNo(), 34);
  EXPECT_FALSE(q.Locate(QStringLiteral("Detal"), QStringLiteral("Q")));
}

TEST_F(DataSetTest, RowMarksAndTheMarkedCursor) {
  // A 4-byte recno field is appended at offset 56, so each row grows to 60 bytes and carries
  // record numbers 11, 12 and 13.
  db.defs << Def("recno", 7, 4, 56);
  db.itemLength = 60;
  for (qsizetype i = 0; i < db.rows.size(); ++i) {
    int32_t r = int32_t(i + 11);
    db.rows[i].resize(60);
    std::memcpy(db.rows[i].data() + 56, &r, 4);
  }
  q.Open();
  EXPECT_EQ(q.MarkCount(), 0);
  EXPECT_EQ(q.FirstMarker(), -1);
  // Traced: marks on 3 and 1 give a count of 2; InvertAll leaves only 2; MarkRows(3, 1) takes the
  // range in either order and marks 1..3; InvertMark(2) leaves 1 and 3, whose record numbers 11
  // and 13 go into the marked cursor.
  q.SetMarker(3, true);
  q.SetMarker(1, true);
  EXPECT_EQ(q.MarkCount(), 2);
  EXPECT_EQ(q.FirstMarker(), 1);
  EXPECT_EQ(q.NextMarker(1), 3);
  EXPECT_EQ(q.NextMarker(3), -1);
  q.InvertAll();
  EXPECT_EQ(q.MarkCount(), 1);
  EXPECT_TRUE(q.GetMarker(2));
  q.MarkRows(3, 1, true);
  EXPECT_EQ(q.MarkCount(), 3);
  q.InvertMark(2);
  q.MakeMarkedCursor(QString());
  EXPECT_EQ(db.log.last(), QStringLiteral("insertResults detal 11,13"));
  q.SelectAll(false);
  q.setRecNo(2);
  q.MakeMarkedCursor(QString());  // nothing marked: the current row
  EXPECT_EQ(db.log.last(), QStringLiteral("insertResults detal 12"));
  // Building the marked cursor leaves a positive cursor number in markedCursor.
  EXPECT_GT(q.markedCursor().cursor, 0);
  try {
    // An alias that is not in the result raises _erUnknownAliasForMarked, quoting the alias.
    q.MakeMarkedCursor(QStringLiteral("zz"));
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erUnknownAliasForMarked), {q.name(), QStringLiteral("zz")}));
  }
}

// A bookmark of row 3 leads back to row 3. Reorder refuses "-Detal" as not an ordering field, and
// a blank or unknown name raises too. After the last row is removed, Requery leaves 2 rows, moves
// the current row from 3 to 2 and makes the second evaluation.
TEST_F(DataSetTest, BookmarksReorderAndRequery) {
  q.Open();
  q.setRecNo(3);
  QByteArray mark = q.GetBookmark();
  ASSERT_EQ(mark.size(), 4);
  q.First();
  q.GotoBookmark(mark);
  EXPECT_EQ(q.RecNo(), 3);
  try {
    q.Reorder({QStringLiteral("-Detal")});
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erNotOrderingField), {q.name(), QStringLiteral("Detal")}));
  }
  EXPECT_THROW(q.Reorder({QStringLiteral(" ")}), ENxDbError);
  EXPECT_THROW(q.Reorder({QStringLiteral("Nope")}), ENxDbError);
  db.rows.removeLast();
  q.Requery();
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_EQ(q.RecNo(), 2);
  EXPECT_EQ(db.evals.size(), 2);
}

TEST_F(DataSetTest, OpenFailuresAndNonSelectScripts) {
  // A query with no database refuses to open, and _erNotDataBase quotes its name; an empty script
  // also raises.
  TNxQuery none(QStringLiteral("NoBase"));
  none.setScriptText(QStringLiteral("select * from detal;"));
  try {
    none.Open();
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), formatText(componentMessage(_erNotDataBase), {QStringLiteral("NoBase")}));
  }
  q.setScriptText(QString());
  EXPECT_THROW(q.Open(), ENxDbError);
  // A script ending without a select opens and closes; its retcode stays.
  q.setScriptText(QStringLiteral("update detal set Detal_skld = 0; retcode(5);"));
  // Kind -1 is a script that ends without a select: Open leaves the dataset inactive yet keeps
  // retcode 5.
  db.kind = -1;
  db.evalRetcode = 5;
  q.Open();
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.retcode().toInt(), 5);
  // A failing script whose retcode is in its #errmsg table: under rmSmart
  // no exception, the text in a box.
  testing::RecordedMessages boxes;
  // The #errmsg table maps -5 to a text. The evaluation fails with retcode -5, and under rmSmart
  // that text appears in one message box, Open raises nothing and the dataset stays inactive.
  q.setScriptText(QStringLiteral("#errmsg { -5 'Нет связи' }\nselect bad;"));
  db.failEval = true;
  db.evalRetcode = -5;
  q.Open();
  EXPECT_FALSE(q.Active());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("ОШИБКА"));
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Нет связи"));
  // rmAlwais raises instead, and the message ends with a carriage return and the table's text.
  q.RaiseMode = TRaiseMode::rmAlwais;
  try {
    q.Open();
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_TRUE(e.message().endsWith(QStringLiteral("\rНет связи")));
  }
  db.evalRetcode = -6;  // not in the table: rmSmart raises
  q.RaiseMode = TRaiseMode::rmSmart;
  EXPECT_THROW(q.Open(), ESqlError);
}

// Twelve fields are packed back to back in 45 bytes. Row 0 holds each field's NULL pattern, and
// every one of them must read null and show empty. Row 1 is mostly zeros.
TEST(FieldTest, NullEncodingsShowEmptyAndDatesConvert) {
  FakeDataBase db;
  db.defs = {Def("c", 0, 4, 0),  Def("a", 1, 3, 4),  Def("b", 2, 1, 7),  Def("i", 3, 2, 8),
             Def("w", 4, 2, 10), Def("d", 5, 2, 12), Def("n", 6, 3, 14), Def("l", 7, 4, 17),
             Def("u", 8, 4, 21), Def("f", 9, 4, 25), Def("m", 10, 8, 29), Def("x", 11, 8, 37)};
  db.itemLength = 45;
  QByteArray nulls(45, 0);
  // put writes bytes from the offset on, low byte first, so {0x00, 0x80} is 0x8000 and {0, 0, 0,
  // 0x80} is 0x80000000.
  auto put = [&](int off, std::initializer_list<int> bytes) {
    for (int b : bytes) nulls[off++] = char(b);
  };
  // The first byte 255 makes the char field NULL even though blanks follow.
  put(0, {255, ' ', ' ', 0});
  // For the array field the last byte, 255, decides.
  put(4, {0, 0, 255});
  put(7, {255});
  put(8, {0x00, 0x80});
  put(10, {0xFF, 0xFF});
  put(12, {0xFF, 0xFF});
  put(14, {0xFF, 0xFF, 0xFF});
  put(17, {0, 0, 0, 0x80});
  put(21, {0xFF, 0xFF, 0xFF, 0xFF});
  put(25, {0, 0, 0, 0x80});
  put(29, {0, 0, 0, 0, 0, 0, 0, 0x80});
  put(37, {0, 0, 0, 0, 0, 0, 0, 0x80});
  QByteArray values(45, 0);
  uint16_t day = 1;
  // Day 1 at offset 12 is 1 January 1900 under the day-number rule and shows as 01.01.1900.
  std::memcpy(values.data() + 12, &day, 2);
  int32_t l = -5;
  std::memcpy(values.data() + 17, &l, 4);
  db.rows = {nulls, values};
  db.recnos = {1, 2};
  db.Connect();
  TNxQuery q(QStringLiteral("Q"));
  q.setDataBase(&db);
  q.setScriptText(QStringLiteral("select * from t;"));
  q.Open();
  for (int i = 0; i < q.FieldCount(); ++i) {
    SCOPED_TRACE(q.Fields(i)->FieldName().toStdString());
    EXPECT_TRUE(q.Fields(i)->isNull());
    EXPECT_EQ(q.Fields(i)->asString(), QString());
  }
  q.Next();
  EXPECT_EQ(q.FieldByName(QStringLiteral("d"))->asString(), QStringLiteral("01.01.1900"));
  EXPECT_EQ(q.FieldByName(QStringLiteral("l"))->value().toInt(), -5);
  // Positive zero in row 1 is a value, unlike the negative zero that reads as NULL in row 0.
  EXPECT_EQ(q.FieldByName(QStringLiteral("x"))->value().toDouble(), 0.0);
  q.Edit();
  TNxField* d = q.FieldByName(QStringLiteral("d"));
  // 4 June 2079 is day 65534. The next day would be 65535, that is 0xFFFF, which shows empty, so
  // setValue refuses it with the message below.
  d->setValue(QDate(2079, 6, 4));  // day 65534
  EXPECT_EQ(d->asString(), QStringLiteral("04.06.2079"));
  try {
    d->setValue(QDate(2079, 6, 5));
    ADD_FAILURE();
  } catch (const ENxDbError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Дата не может быть больше 04 июня 2079 г."));
  }
  // setAsString with text that is not a date empties the field instead of raising.
  d->setAsString(QStringLiteral("не дата"));  // clears instead of raising
  EXPECT_TRUE(d->isNull());
  // 255 is the byte field's NULL code, so writing it is refused, while 254 is stored and read
  // back.
  EXPECT_THROW(q.FieldByName(QStringLiteral("b"))->setValue(255), ENxDbError);
  q.FieldByName(QStringLiteral("b"))->setValue(254);
  EXPECT_EQ(q.FieldByName(QStringLiteral("b"))->value().toInt(), 254);
  // "Ёж" goes through code page 866 and back unchanged in the 4-byte char field.
  q.FieldByName(QStringLiteral("c"))->setAsString(QStringLiteral("Ёж"));
  EXPECT_EQ(q.FieldByName(QStringLiteral("c"))->asString(), QStringLiteral("Ёж"));
  // Cancel restores the held copy, so d shows day 1 again.
  q.Cancel();
  EXPECT_EQ(q.FieldByName(QStringLiteral("d"))->asString(), QStringLiteral("01.01.1900"));
}

}  // namespace
}  // namespace nx::desk
