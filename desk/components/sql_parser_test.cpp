// The SQL text preprocessor: parameters, macros, directives, comments and
// the messages of its syntax errors.
#include "desk/components/sql_parser.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <map>

#include "desk/components/ask_seam.h"
#include "desk/components/sql_literals.h"
#include "desk/components/test_support.h"

namespace nx::desk {
namespace {

// Every parser built here is named "Q1", which starts each error message, records into m_messages
// and reads macro bodies from m_macros; a name not in the map makes the macro-body function give
// false.
class SqlParserTest : public ::testing::Test {
 protected:
  // The lambda captures the fixture, so a parser made here must not outlive the test. A null
  // |params| falls back to the fixture's own list.
  TSqlParser parser(SqlParams* params = nullptr) {
    return TSqlParser(QStringLiteral("Q1"), params ? params : &m_params, &m_messages,
                      [this](const QString& name, QString& body) {
                        auto it = m_macros.find(name);
                        if (it == m_macros.end()) return false;
                        body = it->second;
                        return true;
                      });
  }
  // Each call builds a fresh parser, so nesting depth and collected names never carry over between
  // calls. An EAbort from Parce goes straight to the test.
  QString parce(const QString& text, bool keepComments = false) {
    QString out;
    parser().Parce(text, keepComments, out);
    return out;
  }

  SqlParams m_params;
  ErrMsgList m_messages;
  std::map<QString, QString> m_macros;
  // These hold what reached the error log and the message boxes during the test; the assertions
  // read them back.
  testing::RecordedLog m_log;
  testing::RecordedMessages m_boxes;
};

// Each case makes one parameter "Val" and scans ":val", so the lookup ignores case. The cases show
// that an input-type string is inserted raw ("a > 1"), that an integer parameter holding the text
// "1; drop" is still quoted with StrToSQL, that null gives "" for a string and "0" for a date, and
// that a date-time keeps only its date (13:05 vanishes).
TEST_F(SqlParserTest, ParametersAreWrittenByTheirType) {
  struct Case {
    FieldType type;
    ParamType paramType;
    QVariant value;
    QString expected;
  } cases[] = {
      {FieldType::kString, ParamType::kUnknown, QStringLiteral("O'Neil"),
       StrToSQL(QStringLiteral("O'Neil"))},
      {FieldType::kString, ParamType::kInput, QStringLiteral("a > 1"), QStringLiteral("a > 1")},
      {FieldType::kString, ParamType::kUnknown, QVariant(), QStringLiteral("\"\"")},
      {FieldType::kBoolean, ParamType::kUnknown, true, QStringLiteral("1")},
      {FieldType::kBoolean, ParamType::kUnknown, false, QStringLiteral("0")},
      {FieldType::kInteger, ParamType::kUnknown, 42, QStringLiteral("42")},
      {FieldType::kInteger, ParamType::kUnknown, QStringLiteral("1; drop"),
       StrToSQL(QStringLiteral("1; drop"))},
      {FieldType::kFloat, ParamType::kUnknown, 1125.5, QStringLiteral("1125.5")},
      {FieldType::kCurrency, ParamType::kUnknown, 0.1, QStringLiteral("0.1")},
      {FieldType::kDate, ParamType::kUnknown, QDate(2002, 1, 1), QStringLiteral("$01-01-2002")},
      {FieldType::kDate, ParamType::kUnknown, QDate(), QStringLiteral("0")},
      {FieldType::kDateTime, ParamType::kUnknown, QDateTime(QDate(2002, 1, 1), QTime(13, 5)),
       QStringLiteral("$01-01-2002")},
      {FieldType::kUnknown, ParamType::kUnknown, 7, QStringLiteral("7")},
      {FieldType::kUnknown, ParamType::kUnknown, QStringLiteral("x\"y"),
       StrToSQL(QStringLiteral("x\"y"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    // The list is cleared so that each case sees only its own "Val".
    m_params.clear();
    SqlParam& p = m_params.createParam(QStringLiteral("Val"), c.type, c.paramType);
    p.value = c.value;
    // The ';' ends the name because it is not a name character, and it is copied after the value.
    EXPECT_EQ(parce(QStringLiteral("select * from t where f = :val;")),
              QStringLiteral("select * from t where f = ") + c.expected + u';');
  }
}

// A '!' directly after ':' belongs to the name, giving "!id". Cyrillic letters are name
// characters.
TEST_F(SqlParserTest, BangNamesAndStringsAreHandledLikeTheScanner) {
  m_params.createParam(QStringLiteral("!id"), FieldType::kInteger).value = 5;
  m_params.createParam(QStringLiteral("Деталь"), FieldType::kString).value = QStringLiteral("a");
  EXPECT_EQ(parce(QStringLiteral("x = :!id and d = :Деталь")),
            QStringLiteral("x = 5 and d = ") + StrToSQL(QStringLiteral("a")));
  // Nothing inside a string is a parameter, directive or comment, even after \".
  const QString quoted = QStringLiteral("'a :id \\' #ask // x' \"b \\\" :id /* y\"");
  EXPECT_EQ(parce(quoted), quoted);
  // A string stops at a line end; scanning goes on after it.
  EXPECT_EQ(parce(QStringLiteral("'open\n:!id")), QStringLiteral("'open\n5"));
  // A %n outside a macro body is copied.
  EXPECT_EQ(parce(QStringLiteral("a %1 b")), QStringLiteral("a %1 b"));
}

// The block comment, together with its newline and :x, is cut out, which leaves two spaces after
// "select 1". The line comment is cut up to its newline but not including it. A lone '/' (in "a /
// 2") stays text.
TEST_F(SqlParserTest, CommentsAreRemovedUnlessKept) {
  const QString text = QStringLiteral("select 1 /* block\n:x */ from t // tail :y\nwhere a / 2");
  EXPECT_EQ(parce(text), QStringLiteral("select 1  from t \nwhere a / 2"));
  EXPECT_EQ(parce(text, true), text);
  // An unclosed block comment runs to the end of the text and is not an error.
  EXPECT_EQ(parce(QStringLiteral("a /* open")), QStringLiteral("a "));
}

// The body "select %2 from t%1" with the arguments 1 and 'a,b' gives t1 and 'a,b'; the comma
// inside the string does not split the argument.
TEST_F(SqlParserTest, MacrosExpandWithArgumentsAndNest) {
  m_macros[QStringLiteral("m")] = QStringLiteral("select %2 from t%1");
  EXPECT_EQ(parce(QStringLiteral("##m(1, 'a,b')")), QStringLiteral("select 'a,b' from t1"));

  // Arguments of an inner call are read in the outer macro's arguments; empty
  // pieces are dropped; strings keep their commas and parentheses.
  m_macros[QStringLiteral("outer")] = QStringLiteral("##m(%1, %2) where k = %1");
  m_params.createParam(QStringLiteral("v"), FieldType::kInteger).value = 9;
  EXPECT_EQ(parce(QStringLiteral("##outer ( 7 , , \"x(,)\" );")),
            QStringLiteral("select \"x(,)\" from t7 where k = 7;"));
  // Parameters inside arguments and bodies are substituted.
  m_macros[QStringLiteral("p")] = QStringLiteral("f = :v and g = %1");
  // The argument :v is preprocessed to 9 before it replaces %1, and the :v in the body is
  // substituted too.
  EXPECT_EQ(parce(QStringLiteral("##p(:v)")), QStringLiteral("f = 9 and g = 9"));
}

TEST_F(SqlParserTest, ErrmsgTablesAreCollectedAndProduceNothing) {
  // The directive vanishes but the blanks around it stay ("a  b"). The second entry has an empty
  // text.
  EXPECT_EQ(parce(QStringLiteral("a #errmsg { -5 'a' 7 \"\" } b")), QStringLiteral("a  b"));
  ASSERT_EQ(m_messages.size(), 2);
  EXPECT_EQ(m_messages[0].code, -5);
  EXPECT_EQ(m_messages[0].text, QStringLiteral("a"));
  EXPECT_EQ(m_messages[1].code, 7);
  EXPECT_EQ(m_messages[1].text, QString());

  m_messages.clear();
  // Newlines are allowed between the parts. "- 12" shows blanks after the sign; doubled quotes
  // stand for one; and the braces inside the string do not close the table.
  parce(QStringLiteral("#errmsg\n{\n - 12 'it''s {here}'\n+3 \"say \"\"x\"\"\"\n}"));
  ASSERT_EQ(m_messages.size(), 2);
  EXPECT_EQ(m_messages[0].code, -12);
  EXPECT_EQ(m_messages[0].text, QStringLiteral("it's {here}"));
  EXPECT_EQ(m_messages[1].code, 3);
  EXPECT_EQ(m_messages[1].text, QStringLiteral("say \"x\""));

  // Macro arguments are preprocessed without recording.
  m_messages.clear();
  m_macros[QStringLiteral("e")] = QStringLiteral("x");
  // The argument is preprocessed without recording, so its #errmsg adds nothing. The body "x"
  // never uses %1.
  parce(QStringLiteral("##e(#errmsg{1 'no'})"));
  EXPECT_TRUE(m_messages.isEmpty());
  parser().ClearResults();
}

// setAskFunction gives back the previous function, which is put back at the end. The question
// reaches the seam without its quotes, and the answer replaces the whole directive.
TEST_F(SqlParserTest, AskIsAnsweredThroughTheSeamAndUnknownDirectivesAreReported) {
  QStringList questions;
  AskFunction previous = setAskFunction([&](const QString& q) {
    questions << q;
    return QStringLiteral("k > 3");
  });
  EXPECT_EQ(parce(QStringLiteral("where #ask 'Условие?' order")),
            QStringLiteral("where k > 3 order"));
  EXPECT_EQ(questions, QStringList{QStringLiteral("Условие?")});
  // An unknown directive produces nothing and is reported once in a box.
  EXPECT_EQ(parce(QStringLiteral("a #frob b")), QStringLiteral("a  b"));
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("ОШИБКА"));
  EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Unknown pragma \"#frob\""));
  setAskFunction(std::move(previous));
}

// The column is one past the position reached on that line; for example "select :" is 8
// characters, so column 9. Errors inside a macro body count from the body's start and record the
// body as the consumed text ("a %x", column 5). The #errmsg format error has no "(name)" part.
TEST_F(SqlParserTest, SyntaxErrorsGoToTheLogWithLineAndColumnAndAbortSilently) {
  m_macros[QStringLiteral("bad")] = QStringLiteral("a %x b");
  m_macros[QStringLiteral("m2")] = QStringLiteral("%3");
  m_macros[QStringLiteral("self")] = QStringLiteral("##self()");
  m_params.createParam(QStringLiteral("p")).value = 1;
  struct Case {
    QString text;
    QString message;
    QString consumed;
  } cases[] = {
      {QStringLiteral("select :  from"), QStringLiteral("Q1 (): Имя параметра содержит недопустимые символы\r\nСтрока 1; Колонка 9"), QStringLiteral("select :")},
      {QStringLiteral("x = :nope"), QStringLiteral("Q1 (nope): Параметр не найден\r\nСтрока 1; Колонка 10"), QStringLiteral("x = :nope")},
      {QStringLiteral("#errmsg x"), QStringLiteral("Q1 (): Отсутствует открывающая фигурная скобка\r\nСтрока 1; Колонка 9"), QStringLiteral("#errmsg ")},
      {QStringLiteral("#errmsg {1 'a'"), QStringLiteral("Q1 (): Отсутствует закрывающая фигурная скобка\r\nСтрока 1; Колонка 15"), QStringLiteral("#errmsg {1 'a'")},
      {QStringLiteral("#errmsg {x}"), QStringLiteral("Q1 Неверный формат #errmsg\r\nСтрока 1; Колонка 10"), QStringLiteral("#errmsg {")},
      {QStringLiteral("#errmsg {1 2}"), QStringLiteral("Q1 Неверный формат #errmsg\r\nСтрока 1; Колонка 12"), QStringLiteral("#errmsg {1 ")},
      {QStringLiteral("##m x"), QStringLiteral("Q1 (m): Отсутствует открывающая круглая скобка\r\nСтрока 1; Колонка 5"), QStringLiteral("##m ")},
      {QStringLiteral("a\n##m(1"), QStringLiteral("Q1 (m): Отсутствует закрывающая круглая скобка\r\nСтрока 2; Колонка 6"), QStringLiteral("a\n##m(1")},
      {QStringLiteral("##zz(1)"), QStringLiteral("Q1 (zz): Отсутствует тело макроса\r\nСтрока 1; Колонка 8"), QStringLiteral("##zz(1)")},
      {QStringLiteral("##bad(1)"), QStringLiteral("Q1 (bad): Параметры макроса могут быть только числовыми\r\nСтрока 1; Колонка 5"), QStringLiteral("a %x")},
      {QStringLiteral("##m2(1)"), QStringLiteral("Q1 (m2): Параметр имеет номер больший, чем передано фактически\r\nСтрока 1; Колонка 3"), QStringLiteral("%3")},
      {QStringLiteral("select 1\nfrom t where a = :\n"), QStringLiteral("Q1 (): Имя параметра содержит недопустимые символы\r\nСтрока 2; Колонка 19"), QStringLiteral("select 1\nfrom t where a = :")},
      {QStringLiteral("##self()"), QStringLiteral("Q1 (self): Слишком глубокая вложенность макросов\r\nСтрока 1; Колонка 9"), QStringLiteral("##self()")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The log is emptied so that text() holds only this case's entry.
    m_log.freeLog();
    // The preset value shows that an aborted Parce leaves the result untouched.
    QString out = QStringLiteral("untouched");
    EXPECT_THROW(parser().Parce(c.text, false, out), EAbort);
    EXPECT_EQ(out, QStringLiteral("untouched"));
    // A log entry is a leading newline, the message, the separator line, then the text consumed so
    // far.
    EXPECT_EQ(m_log.text(), u'\n' + c.message + QStringLiteral("\n//------------------------\n") + c.consumed);
    EXPECT_TRUE(m_log.shown());
    EXPECT_TRUE(m_log.onTop());
  }
}

// With no owner name, messages start with "SqlParser". With no parameter list, ":p" fails at
// column 7, just past the name. With no macro function, "##m" fails at column 4, before its
// arguments are read.
TEST_F(SqlParserTest, MissingListsOrMacroFunctionAreErrors) {
  TSqlParser bare(QString(), nullptr, nullptr, nullptr);
  QString out;
  EXPECT_THROW(bare.Parce(QStringLiteral("x = :p"), false, out), EAbort);
  EXPECT_TRUE(m_log.text().startsWith(QStringLiteral(
      "\nSqlParser (p): Не назначен Strings для получения списка макросов\r\nСтрока 1; Колонка 7")));
  m_log.freeLog();
  EXPECT_THROW(bare.Parce(QStringLiteral("##m(1)"), false, out), EAbort);
  EXPECT_TRUE(m_log.text().startsWith(QStringLiteral(
      "\nSqlParser (m): Не назначена функция получения тела макроса\r\nСтрока 1; Колонка 4")));
  // Without a message list, #errmsg still produces nothing.
  EXPECT_NO_THROW(bare.Parce(QStringLiteral("#errmsg{1 'a'}x"), false, out));
  EXPECT_EQ(out, QStringLiteral("x"));
}

// The names come sorted without duplicates (":b" appears twice), and names inside strings and
// comments are skipped. Macro arguments count (":arg"), but the body's :inMacro does not while
// paramsInMacro is off. The list grows to 4: the existing "B" keeps its integer type and A, arg
// and !c are added; findParam also ignores case.
TEST_F(SqlParserTest, ExtractParamsCollectsSortedNamesAndCreatesParameters) {
  m_macros[QStringLiteral("m")] = QStringLiteral("g = :inMacro");
  m_params.createParam(QStringLiteral("B"), FieldType::kInteger).value = 1;
  TSqlParser p = parser();
  ASSERT_TRUE(p.ExtractParams(QStringLiteral(
      "select :b, :A, :b, :!c from t where x = ':notparam' and ##m(:arg) /* :comment */")));
  EXPECT_EQ(p.collectedNames(),
            (QStringList{QStringLiteral("!c"), QStringLiteral("A"), QStringLiteral("arg"),
                         QStringLiteral("b")}));
  EXPECT_EQ(m_params.size(), 4);
  EXPECT_EQ(m_params.findParam(QStringLiteral("b"))->dataType, FieldType::kInteger);
  EXPECT_EQ(m_params.findParam(QStringLiteral("a"))->dataType, FieldType::kUnknown);
  EXPECT_EQ(m_params.findParam(QStringLiteral("!C"))->paramType, ParamType::kUnknown);

  // The collected names start afresh with each call; with paramsInMacro on, the body's :inMacro is
  // collected too.
  p.setParamsInMacro(true);
  ASSERT_TRUE(p.ExtractParams(QStringLiteral("##m(:arg)")));
  EXPECT_EQ(p.collectedNames(), (QStringList{QStringLiteral("arg"), QStringLiteral("inMacro")}));

  // A blank after ':' is an invalid name, so the call gives false. This is the test's first and
  // only box.
  EXPECT_FALSE(p.ExtractParams(QStringLiteral("a = : b")));
  ASSERT_EQ(m_boxes.boxes.size(), 1u);
  EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("ОШИБКА"));
  EXPECT_TRUE(m_boxes.boxes[0].text.startsWith(QStringLiteral("Q1 (): Имя параметра")));
}

}  // namespace
}  // namespace nx::desk
