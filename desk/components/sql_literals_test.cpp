// Literals written into scripts: the SQL library reads each back as the value.
#include "desk/components/sql_literals.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "desk/components/code_page_text.h"
#include "desk/components/db_errors.h"
#include "desk/components/test_support.h"

namespace nx::desk {
namespace {

// Each case pins the exact literal. The cases are the empty text, a single quote, double quotes, a
// backslash, a newline and a control character written as hex escapes, and Cyrillic letters, which
// pass through unescaped.
TEST(StrToSqlTest, FormsOfTheLiteral) {
  struct Case {
    QString text;
    QString expected;
  } cases[] = {
      {QString(), QStringLiteral("\"\"")},
      {QStringLiteral("O'Neil"), QStringLiteral("\r\n\"O\\'Neil\"\r\n")},
      {QStringLiteral("say \"hi\""), QStringLiteral("\r\n\"say \\\"hi\\\"\"\r\n")},
      {QStringLiteral("a\\b\nc\x01"), QStringLiteral("\r\n\"a\\x5cb\\x0ac\\x01\"\r\n")},
      {QStringLiteral("Деталь"), QStringLiteral("\r\n\"Деталь\"\r\n")},
  };
  // SCOPED_TRACE labels any failure with its input text, so the failing case can be told apart
  // from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(StrToSQL(c.text), c.expected);
  }
}

// 130 'x' characters are split into pieces of 60, 60 and 10. Each piece but the last ends with
// quote, plus and CR LF, and the next piece opens with a quote.
TEST(StrToSqlTest, LongTextIsSplitIntoPiecesOfSixtyWithoutSplittingAnEscape) {
  QString text(130, u'x');
  QString expected = QStringLiteral("\r\n\"") + QString(60, u'x') + QStringLiteral("\"+\r\n\"") +
                     QString(60, u'x') + QStringLiteral("\"+\r\n\"") + QString(10, u'x') +
                     QStringLiteral("\"\r\n");
  EXPECT_EQ(StrToSQL(text), expected);

  // 58 'y' characters and a newline: the four-character escape would take the piece to 62, past
  // 60, so the whole escape opens the second piece.
  QString escape = QString(58, u'y') + u'\n';
  EXPECT_EQ(StrToSQL(escape), QStringLiteral("\r\n\"") + QString(58, u'y') +
                                  QStringLiteral("\"+\r\n\"\\x0a\"\r\n"));
}

// Round trip: each value is put into a "? literal;" statement and evaluated, and its single
// printed line must equal the value. The values cover statement-like text, escapes at the ends, a
// split literal with quotes near the split, and Cyrillic text with script markers.
TEST(StrToSqlTest, TheSqlLibraryReadsTheLiteralBackAsTheText) {
  testing::SqlContext context;
  ASSERT_EQ(context.initResult(), 0);
  const QString values[] = {
      QStringLiteral("O'Neil said \"hi\"; drop table klient; //"),
      QStringLiteral("back\\slash\\\" and ' quote\nline two\r\tend\\"),
      QString(130, u'z') + QStringLiteral("'\"\\") + QString(70, u'w'),
      QStringLiteral("Иванов :p #ask ##m(1) /* not a comment */"),
  };
  for (const QString& value : values) {
    SCOPED_TRACE(value.toStdString());
    // The printed buffer is shared across iterations, so it is cleared before each statement.
    testing::SqlContext::printed().clear();
    // The library takes code-page bytes, so the statement goes through textToOem and the printed
    // line comes back through oemToText.
    QByteArray statement = textToOem(QStringLiteral("? ") + StrToSQL(value) + u';');
    ASSERT_EQ(SQLEVAL(0, statement.constData()), 0) << statement.constData();
    ASSERT_EQ(testing::SqlContext::printed().size(), 1u);
    EXPECT_EQ(oemToText(testing::SqlContext::printed()[0]), value);
  }
}

// The German default locale uses a decimal comma, so the expected "0.1" and "-2.5" show that
// FloatStr ignores the default locale. The 18-digit value rounds to 15 significant digits in
// exponent form.
TEST(FloatStrTest, GeneralFormWithFifteenDigitsAndAPoint) {
  QLocale::setDefault(QLocale(QLocale::German));
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},           {0.1, "0.1"},        {-2.5, "-2.5"},
      {1.0 / 3, "0.333333333333333"},          {1e20, "1E20"},
      {1.5e-7, "1.5E-7"}, {123456789012345678.0, "1.23456789012346E17"},
      {1125.5, "1125.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FloatStr(c.value), QLatin1String(c.expected));
  }
  // The C locale is restored so that later tests do not run under German formatting.
  QLocale::setDefault(QLocale::c());
  EXPECT_THROW(FloatStr(std::numeric_limits<double>::quiet_NaN()), ENxDbError);
  EXPECT_THROW(FloatStr(std::numeric_limits<double>::infinity()), ENxDbError);
}

// 31 December 1899 is day 1 and is still written out; 30 December 1899 is day 0 and, like a null
// date, gives "0".
TEST(DateLiteralTest, DaysAfterTheEpochOnly) {
  EXPECT_EQ(DateLiteral(QDate(2002, 1, 1)), QStringLiteral("$01-01-2002"));
  EXPECT_EQ(DateLiteral(QDate(1899, 12, 31)), QStringLiteral("$31-12-1899"));
  EXPECT_EQ(DateLiteral(QDate(1899, 12, 30)), QStringLiteral("0"));
  EXPECT_EQ(DateLiteral(QDate()), QStringLiteral("0"));
}

}  // namespace
}  // namespace nx::desk
