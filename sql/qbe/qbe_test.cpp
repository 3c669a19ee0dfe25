// The query-by-example translator: every form and condition operator to its
// statement text, every error it reports, and produced queries run on the
// workshop demonstration database.
#include "sql/qbe/qbe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "nxsql.h"
#include "sql/lex/cp866.h"
#include "sql/run/sql_test_env.h"
#include "sql/tests/demo_db.h"
#include "sql/tests/result_rows.h"

namespace nx::sql::qbe {
namespace {

struct Outcome {
  std::string text;
  std::vector<int32_t> errors;
  std::vector<std::string> names;
  int32_t result = 0;
};

// Runs Translate with sinks that record every error and every character and always answer 0, so
// translation never stops early and the result should equal the number of errors reported.
Outcome Translated(const std::string& qbe) {
  Outcome o;
  o.result = Translate(
      qbe.c_str(),
      [&](int32_t, int32_t number, const std::string& name) {
        o.errors.push_back(number);
        o.names.push_back(name);
        return 0;
      },
      [&](char c) {
        o.text.push_back(c);
        return 0;
      });
  return o;
}

// One expected translation: the QBE text and the exact statement text it must produce, CR LF line
// ends and final ';' included.
struct Case {
  const char* qbe;
  const char* sql;
};

// Each form and operator with the text it must give (lines end in CR LF).
const Case kCases[] = {
    // One table, one output field, no condition.
    {"detal(Detal: *)", "select _1.Detal\r\nfrom detal _1;"},
    {"detal(Detal: *; Detal_skld: < 3)",
     "select _1.Detal\r\nfrom detal _1\r\nwhere _1.Detal_skld < 3;"},
    // Every condition operator.
    {"t(a: * =1; b: !=2; c: <3; d: >4; e: <=5; f: >=6; g: #'x*'; h: !#'y*'; i: @'Z*'; "
     "j: !@'W*'; k: [1, 2]; l: ![3, 4]; m: ]5, 6[; n: !]7, 8[; o: 9; p: \"q\")",
     "select _1.a\r\nfrom t _1\r\nwhere _1.a = 1\r\n      and _1.b <> 2\r\n      and _1.c < 3"
     "\r\n      and _1.d > 4\r\n      and _1.e <= 5\r\n      and _1.f >= 6"
     "\r\n      and _1.g like 'x*'\r\n      and _1.h not like 'y*'"
     "\r\n      and _1.i likecase 'Z*'\r\n      and _1.j not likecase 'W*'"
     "\r\n      and _1.k between 1 and 2\r\n      and _1.l not between 3 and 4"
     "\r\n      and _1.m inrange 5 and 6\r\n      and _1.n outrange 7 and 8"
     "\r\n      and _1.o = 9\r\n      and _1.p = \"q\";"},
    // Conditions of one field: ',' and, '|' alternatives.
    {"t(a: * >1, <5 | =9)", "select _1.a\r\nfrom t _1\r\nwhere (_1.a > 1 and _1.a < 5 or _1.a = 9);"},
    {"t(a: * 1.5e3 | 2)", "select _1.a\r\nfrom t _1\r\nwhere (_1.a = 1.5e3 or _1.a = 2);"},
    // An example variable shared by two tables links them.
    {"klient(Id: x; Id_fam: *) statist(Id: x; Summa: *)",
     "select _1.Id_fam, _2.Summa\r\nfrom klient _1, statist _2\r\nwhere _1.Id = _2.Id;"},
    // Outer links: '~' marks the side whose rows stay.
    {"klient(Id: ~x; Id_fam: *) statist(Id: x; Summa: *)",
     "select _1.Id_fam, _2.Summa\r\nfrom klient _1, statist _2\r\nwhere _1.Id *= _2.Id;"},
    {"klient(Id: x; Id_fam: *) statist(Id: ~x; Summa: *)",
     "select _1.Id_fam, _2.Summa\r\nfrom klient _1, statist _2\r\nwhere _1.Id =* _2.Id;"},
    {"klient(Id: ~x; Id_fam: *) statist(Id: ~x; Summa: *)",
     "select _1.Id_fam, _2.Summa\r\nfrom klient _1, statist _2\r\nwhere _1.Id ** _2.Id;"},
    // Kind u makes its occurrence the defining one.
    {"klient(Id: x; Id_fam: *) statist(Id/u: x; Summa: *)",
     "select _1.Id_fam, _2.Summa\r\nfrom klient _1, statist _2\r\nwhere _2.Id = _1.Id;"},
    {"klient(Id/n: x; Id_fam: *) statist(Id/yes: x; Summa: *)",
     "select _1.Id_fam, _2.Summa\r\nfrom klient _1, statist _2\r\nwhere _1.Id = _2.Id;"},
    // A variable chain over three tables.
    {"a(k: x; v: *) b(k: x; m: y) c(m: y; w: *)",
     "select _1.v, _3.w\r\nfrom a _1, b _2, c _3\r\nwhere _1.k = _2.k\r\n      and _2.m = _3.m;"},
    // Two unrelated tables give two selects joined by union.
    {"a(x: *) b(y: *)", "select _1.x\r\nfrom a _1\r\nunion\r\nselect _2.y\r\nfrom b _2;"},
    // An answer table: its expressions are the columns; aggregates group.
    {"klient(Id: x; Id_fam: f) statist(Id: x; Summa: s) *ans(name: f; total: {sum} s)",
     "select _1.Id_fam, sum(_2.Summa)\r\nfrom klient _1, statist _2\r\nwhere _1.Id = _2.Id"
     "\r\ngroup by _1.Id_fam;"},
    {"detal(Detal: d; Detal_pr: p) *ans(n: d; v: p * 2 + 1; r: round(p / 3, 2); m: -(p - 1))",
     "select _1.Detal, _1.Detal_pr * 2 + 1, round(_1.Detal_pr / 3, 2), -(_1.Detal_pr - 1)"
     "\r\nfrom detal _1;"},
    {"statist(Id: *; Summa: *{sum}; Nar: *{count}; Zap: *{min}; Rab: *{max}; Dat: *{avg})",
     "select _1.Id, sum(_1.Summa), count(_1.Nar), min(_1.Zap), max(_1.Rab), avg(_1.Dat)"
     "\r\nfrom statist _1\r\ngroup by _1.Id;"},
    // A condition on a variable's field elsewhere uses the defining field.
    {"detal(Detal: *; Detal_pr: p) rabota(Rabota: *; Rabota_pr: > p)",
     "select _1.Detal, _2.Rabota\r\nfrom detal _1, rabota _2\r\nwhere _2.Rabota_pr > _1.Detal_pr;"},
    // Sort specifiers: positions first, then directions alone.
    {"detal(Detal: *{asc, 1}; Detal_pr: *{desc, 0}; Detal_skld: *{desc})",
     "select _1.Detal, _1.Detal_pr, _1.Detal_skld\r\nfrom detal _1"
     "\r\norder by _1.Detal_pr desc, _1.Detal asc, _1.Detal_skld desc;"},
    // An entry that repeats a table without variables is the same row.
    {"detal(Detal: *) detal(Detal_pr: > 100)",
     "select _1.Detal\r\nfrom detal _1\r\nwhere _1.Detal_pr > 100;"},
    {"detal(Detal: *) (Detal_pr: > 100)",
     "select _1.Detal\r\nfrom detal _1\r\nwhere _1.Detal_pr > 100;"},
    {"detal(Detal: *; Detal_pr: p) detal(Detal: *; Detal_pr: p)",
     "select _1.Detal, _2.Detal\r\nfrom detal _1, detal _2\r\nwhere _1.Detal_pr = _2.Detal_pr;"},
    // Quoted table and field names are written back as they were.
    {"'my table'(\"a b\": *)", "select _1.\"a b\"\r\nfrom 'my table' _1;"},
    // Condition boxes.
    {"detal(Detal: *; Detal_pr: p; Detal_skld: s) #(p > 100 | s = 0 & p < 50)",
     "select _1.Detal\r\nfrom detal _1\r\nwhere (_1.Detal_pr > 100 or _1.Detal_skld = 0 and "
     "_1.Detal_pr < 50);"},
    {"detal(Detal: *; Detal_pr: p) #((p >= 1 | p <= 2) & p != 3 & p # 'a*' & p !@ 'b*')",
     "select _1.Detal\r\nfrom detal _1\r\nwhere ((_1.Detal_pr >= 1 or _1.Detal_pr <= 2) and "
     "_1.Detal_pr <> 3 and _1.Detal_pr like 'a*' and _1.Detal_pr not likecase 'b*');"},
    {"detal(Detal: *) #(1 = 1)", "select _1.Detal\r\nfrom detal _1\r\nwhere (1 = 1);"},
    // Operation words in any letter case; dates.
    {"delete detal(Detal_skld: 0)", "delete from detal _1\r\nwhere _1.Detal_skld = 0;"},
    {"DELETE statist(Dat: < $01-06-2026)", "delete from statist _1\r\nwhere _1.Dat < $01-06-2026;"},
    {"DELETE klient(Id: x) statist(Id: x; Summa: > 1000)",
     "delete from klient\r\nwhere recno in (select _1.recno\r\nfrom klient _1, statist _2"
     "\r\nwhere _1.Id = _2.Id\r\n      and _2.Summa > 1000);"},
    {"DELETE a(x: 1) b(y: 2)",
     "delete from a _1\r\nwhere _1.x = 1;\r\ndelete from b _2\r\nwhere _2.y = 2;"},
    {"Update detal(Detal: 'x'; Detal_skld: n) *detal(Detal_skld: n - 1)",
     "update detal _1\r\nset Detal_skld = _1.Detal_skld - 1\r\nwhere _1.Detal = 'x';"},
    {"UPDATE detal(Detal: d; Detal_pr: p) rabota(Rabota: d) *detal(Detal_pr: p * 1.1; Detal_skld: 0)",
     "update detal _1\r\nset Detal_pr = _1.Detal_pr * 1.1, Detal_skld = 0"
     "\r\nwhere recno in (select _1.recno\r\nfrom detal _1, rabota _2\r\nwhere _1.Detal = _2.Rabota);"},
    {"INSERT *detal(Detal: 'x'; Detal_pr: 10.5; Detal_skld: 3)",
     "insert into detal (Detal, Detal_pr, Detal_skld) values ('x', 10.5, 3);"},
    {"insert rabota(Rabota: d; Rabota_pr: p * 2) detal(Detal: d; Detal_pr: p; Detal_skld: 0)",
     "insert into rabota (Rabota, Rabota_pr)\r\nselect _2.Detal, _2.Detal_pr * 2\r\nfrom detal _2"
     "\r\nwhere _2.Detal_skld = 0;"},
    // A table called like an operation word is a table.
    {"delete(x: *)", "select _1.x\r\nfrom delete _1;"},
};

// Each case must give result 0 and no error. The failure message shows the first error number, or
// 0 when there is none, so a wrong case names its cause.
TEST(QbeTest, EachFormTranslatesToItsStatement) {
  for (const Case& c : kCases) {
    Outcome o = Translated(c.qbe);
    EXPECT_EQ(o.result, 0) << c.qbe;
    EXPECT_TRUE(o.errors.empty()) << c.qbe << ": error " << (o.errors.empty() ? 0 : o.errors[0]);
    EXPECT_EQ(o.text, c.sql) << c.qbe;
  }
}

// The errors vector is the whole expected sequence, in the order the sink receives them. Only the
// first error's name is checked.
struct ErrorCase {
  const char* qbe;
  std::vector<int32_t> errors;
  const char* name;  // of the first error
};

// Builds n entries "t0(a: *) t1(a: *) ...", each with one output field. With n = 33, one more than
// kMaxTables, the entry named t32 (index 32) is the one that overflows.
std::string ManyTables(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "t" + std::to_string(i) + "(a: *) ";
  return s;
}

// Many cases also expect kNoColumns after the first error, because the field that failed adds no
// column. For example, "detal(: *)" loses its only field, so nothing is left to select.
TEST(QbeTest, EachErrorIsReportedWithItsNumberAndName) {
  const std::string many = ManyTables(33);
  const ErrorCase cases[] = {
      {"(x: *)", {kTableNameExpected}, "("},
      {"123(x: *)", {kTableNameExpected}, "123"},
      {"detal Detal: *)", {kOpenParenExpected, kNoColumns}, "Detal"},
      {"detal(Detal: * 'a' 'b')", {kCloseParenExpected}, "'b'"},
      {"detal(Detal: *", {kCloseParenExpected}, ""},
      {"detal(: *)", {kFieldNameExpected, kNoColumns}, ":"},
      {"detal(Detal *)", {kColonExpected, kNoColumns}, "*"},
      {"*a(x: zz) detal(Detal: *)", {kUndefinedVariable, kNoTables}, "zz"},
      {"detal(Detal: d) *a(x: d) *b(y: d)", {kSeveralAnswerTables}, "b"},
      {"*a(x: 1)", {kNoTables}, "a"},
      {"detal(Detal: 'x')", {kNoColumns}, "detal"},
      {"a(x: *; y: *) b(z: *)", {kColumnCountsDiffer}, ""},
      {"detal(Detal/: *)", {kKindExpected, kNoColumns}, ":"},
      {"detal(Detal/q: *)", {kUnknownKind, kNoColumns}, "q"},
      {"detal(Detal: * > )", {kOperandExpected, kNoColumns}, ")"},
      {"detal(Detal: * [1 2])", {kCommaExpected, kNoColumns}, "2"},
      {"detal(Detal: * [1, 2)", {kCloseBracketExpected, kNoColumns}, ")"},
      {"detal(Detal: * ]1, 2])", {kOpenBracketExpected, kNoColumns}, "]"},
      {"detal(Detal: * !<3)", {kBadNotOperator, kNoColumns}, "<"},
      {many.c_str(), {kTooManyTables}, "t32"},
      {"detal(Detal: *{asc desc})", {kCloseBraceExpected, kNoColumns}, "desc"},
      {"detal(Detal: *{})", {kSpecifierExpected, kNoColumns}, "}"},
      {"detal(Detal: *{foo})", {kUnknownSpecifier, kNoColumns}, "foo"},
      {"UPDATE detal(Detal: 'x')", {kNoColumns}, ""},
      {"UPDATE detal(Detal: 'x') *rabota(Rabota_pr: 1)", {kNoTables}, "rabota"},
      {"INSERT *detal(Detal: d)", {kUndefinedVariable}, "d"},
      // Translation goes on after an error: the second field's error too.
      {"detal(Detal/q: *; Detal_pr: * !<3)", {kUnknownKind, kBadNotOperator, kNoColumns}, "q"},
  };
  // Since Translated's error sink answers 0, every error in the text is reported. The result must
  // therefore equal the size of the recorded list, not just be non-zero.
  for (const ErrorCase& c : cases) {
    Outcome o = Translated(c.qbe);
    EXPECT_EQ(o.errors, c.errors) << c.qbe;
    EXPECT_EQ(o.result, static_cast<int32_t>(o.errors.size())) << c.qbe;
    // The name is compared only when something was reported, so indexing names[0] is guarded.
    if (!o.names.empty()) {
      EXPECT_EQ(o.names[0], c.name) << c.qbe;
    }
  }
}

// The field with the unknown kind q is dropped while Detal_pr is still written. The statement
// selects only Detal_pr, even though an error was reported.
TEST(QbeTest, AfterAnErrorTheRestIsStillTranslated) {
  Outcome o = Translated("detal(Detal/q: *; Detal_pr: *)");
  EXPECT_EQ(o.text, "select _1.Detal_pr\r\nfrom detal _1;");
}

// The error sink answers ++errors, which is 1 on its first call. That non-zero answer stops
// translation, so the second error (the bad '!') is never reported and the result is 1.
TEST(QbeTest, TheCallbacksCanStopTheTranslation) {
  int errors = 0;
  int32_t n = Translate(
      "detal(Detal/q: *; Detal_pr: * !<3)",
      [&](int32_t, int32_t, const std::string&) { return ++errors; },
      [&](char) { return 0; });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(errors, 1);
  std::string out;
  // A null error sink is accepted here. The output sink answers 1 after the sixth character, which
  // ends "select", so output stops there. The result stays 0 because no error occurred.
  n = Translate("detal(Detal: *)", nullptr, [&](char c) {
    out.push_back(c);
    return out.size() == 6 ? 1 : 0;
  });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out, "select");
}

// The exported function: error records, characters, and no re-entry.
std::vector<std::string> g_names;
// OnError and OnChar are free functions with no captured state. What they observe goes into these
// globals, which the test clears before each call.
std::vector<int32_t> g_lines;
std::string g_text;
// Set by the nested call that OnChar makes during the first character of output.
int32_t g_nested = 0;

// The record's name is built from its Text and Length rather than read as a terminated string. The
// error number and name are joined as "number:name" so one vector checks both.
int32_t OnError(const TQbeErrorRec* e) {
  g_lines.push_back(e->Line);
  g_names.push_back(std::to_string(e->Error) + ":" +
                    std::string(e->Name->Text, e->Name->Length));
  return 0;
}
// On the first character the translation is already running, so this nested QBE2SQL call must get
// -1. Later characters only append to g_text.
int32_t OnChar(int32_t c) {
  g_text.push_back(static_cast<char>(c));
  if (g_text.size() == 1) g_nested = QBE2SQL("a(x: *)", nullptr, nullptr);
  return 0;
}

TEST(QbeTest, TheExportGivesErrorRecordsAndCharacters) {
  g_names.clear();
  g_lines.clear();
  g_text.clear();
  EXPECT_EQ(QBE2SQL("detal(Detal: *;\n  Detal_pr: *{foo})", OnError, OnChar), 1);
  EXPECT_EQ(g_names, (std::vector<std::string>{"28:foo"}));
  EXPECT_EQ(g_lines, (std::vector<int32_t>{2}));
  EXPECT_EQ(g_text, "select _1.Detal\r\nfrom detal _1;");
  // Shows that the call made from inside OnChar was refused rather than run.
  EXPECT_EQ(g_nested, -1);  // a call from inside a running translation
  // A long name is cut to 80 characters in the record.
  g_names.clear();
  // The 100-character undefined variable gives error 6; the reference table t then gives error 12,
  // for two errors in all. A null output sink is accepted. The record's name is cut to
  // kMaxErrorName, 80 characters.
  std::string long_name(100, 'z');
  EXPECT_EQ(QBE2SQL(("*a(x: " + long_name + ") t(y: *)").c_str(), OnError, nullptr), 2);
  ASSERT_FALSE(g_names.empty());
  EXPECT_EQ(g_names[0], "6:" + long_name.substr(0, 80));
}

// Produced queries run on the demonstration database.
class QbeRunTest : public ::testing::Test {
 protected:
  // The working directory is changed before the session and database are created, so the workshop
  // database files are made in the fresh test directory. If getcwd fails, TearDown returns to "/".
  void SetUp() override {
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    session_ = std::make_unique<testing::SqlSession>();
    ASSERT_EQ(session_->init_result, 0);
    ASSERT_EQ(testing::MakeWorkshopDatabase("."), "");
  }
  // The session is closed before leaving the directory, so nothing still open refers to the test
  // directory's files when it goes away.
  void TearDown() override {
    session_.reset();
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  // QBE text is converted to code page 866, the translator's input. A translation error is
  // returned as 1000 plus its number, so an expectation of 0 still fails and the number shows
  // whether the fault came from the QBE or from SQLEVAL.
  int32_t Exec(const std::string& utf8_qbe) {
    Outcome o = Translated(Utf8To866(utf8_qbe));
    if (!o.errors.empty()) return 1000 + o.errors[0];
    return SQLEVAL(0, o.text.c_str());
  }
  // Any failure becomes a one-element vector describing it, so EXPECT_EQ prints the cause in place
  // of rows. The generated statement is converted back to UTF-8 for the message.
  std::vector<std::string> Rows(const std::string& utf8_qbe) {
    Outcome o = Translated(Utf8To866(utf8_qbe));
    if (!o.errors.empty()) return {"qbe error " + std::to_string(o.errors[0])};
    int32_t rc = SQLEVAL(0, o.text.c_str());
    if (rc != 0) return {"error " + std::to_string(rc) + " in " + Cp866ToUtf8(o.text)};
    testing::ResultTable table;
    std::string failure = testing::ReadResults(0, table);
    if (!failure.empty()) return {failure};
    std::vector<std::string> rows;
    for (const auto& row : table.rows) rows.push_back(testing::JoinRow(row));
    return rows;
  }

  testing::TestDirectory dir_;
  std::string old_cwd_;
  std::unique_ptr<testing::SqlSession> session_;
};

// Detal_skld has a condition but no '*', so it filters without being a column. Each row has two
// values, sorted by Detal ascending through position 0.
TEST_F(QbeRunTest, AQueryOfOneTableGivesItsRows) {
  EXPECT_EQ(Rows("detal(Detal: *{asc, 0}; Detal_pr: *; Detal_skld: < 3)"),
            (std::vector<std::string>{"Ремень генератора | 330.25", "Свеча зажигания | 45",
                                      "Фильтр воздушный | 210"}));
  // '#' is written as like, and '*' in the pattern matches any ending. Both works beginning with
  // that word come back, sorted by price descending.
  EXPECT_EQ(Rows("rabota(Rabota: * #'Замена*'; Rabota_pr: *{desc, 0})"),
            (std::vector<std::string>{"Замена тормозных колодок | 420", "Замена масла | 300"}));
}

// The shared variable x joins klient to statist on Id. The rows follow Nar ascending, so a
// client's name appears once for each of their statist rows.
TEST_F(QbeRunTest, ALinkedQueryJoinsTheTables) {
  EXPECT_EQ(Rows("klient(Id: x; Id_fam: *) statist(Id: x; Nar: *{asc, 0})"),
            (std::vector<std::string>{"Иванов | 1", "Петров | 2", "Иванов | 4"}));
}

// The update reads the stock through n and writes n + 5 to one record. The later read of 5 shows
// the stock was 0 before.
TEST_F(QbeRunTest, ProducedChangesRun) {
  EXPECT_EQ(Exec("UPDATE detal(Detal: 'Свеча зажигания'; Detal_skld: n) *detal(Detal_skld: n + 5)"), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 1);
  EXPECT_EQ(Exec("INSERT *rabota(Rabota: 'Мойка'; Rabota_pr: 250)"), 0);
  EXPECT_EQ(Rows("detal(Detal: * 'Свеча зажигания'; Detal_skld: *)"),
            (std::vector<std::string>{"Свеча зажигания | 5"}));
  EXPECT_EQ(Rows("rabota(Rabota: * 'Мойка'; Rabota_pr: *)"),
            (std::vector<std::string>{"Мойка | 250"}));
  // The inserted work at price 250 is the only one below 300, so this delete removes it. One
  // record is counted, and the four older works remain in name order.
  EXPECT_EQ(Exec("DELETE rabota(Rabota_pr: < 300)"), 0);
  EXPECT_EQ(SQLLASTRECCOUNT(), 1);
  EXPECT_EQ(Rows("rabota(Rabota: *{asc, 0})"),
            (std::vector<std::string>{"Диагностика двигателя", "Замена масла",
                                      "Замена тормозных колодок", "Регулировка развала"}));
}

}  // namespace
}  // namespace nx::sql::qbe
