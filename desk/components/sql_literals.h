#pragma once
// Literals of the SQL dialect written by the components: into preprocessed
// scripts (parameter values) and into generated modification scripts.
// Whatever the value, the literal it becomes ends where it should: a quote,
// backslash or control character in a text can never close the literal early
// or change what the statement does.

#include <QDate>
#include <QString>

namespace nx::desk {

// A text as a string literal. Empty text gives "" (two double quotes).
// Otherwise: CR LF, a double quote, the text, a double quote, CR LF. Inside,
// a double or single quote is preceded by a backslash; characters 0 to 31 and
// the backslash are written as a backslash, 'x' and two lower-case hex digits.
// Whenever the piece on the current line would pass 60 characters, the
// literal is closed and continued: double quote, '+', CR LF, double quote.
// An escape is never split between two pieces.
QString StrToSQL(const QString& text);

// A number as a numeric literal: 15 significant digits, '.' as the decimal
// separator whatever the locale, an exponent written "E" and its digits
// ("1.5E-7", "1E20"). A value that is not finite raises ENxDbError: no
// literal of the dialect holds it.
QString FloatStr(double value);

// A date as the dialect's date literal "$dd-mm-yyyy"; a null, invalid or
// not-after-30-December-1899 date (day number 0 or below) gives "0".
QString DateLiteral(const QDate& date);

}  // namespace nx::desk
