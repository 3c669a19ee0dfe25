#include "desk/components/sql_literals.h"

#include <cmath>

#include "desk/components/db_errors.h"

namespace nx::desk {
namespace {

constexpr qsizetype kPieceLength = 60;

QString escaped(QChar c) {
  char16_t u = c.unicode();
  if (u == u'"' || u == u'\'') return QString(u'\\') + c;
  if (u < 32 || u == u'\\') {
    return QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QLatin1Char('0'));
  }
  return QString(c);
}

}  // namespace

QString StrToSQL(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("\"\"");
  QString out = QStringLiteral("\r\n\"");
  qsizetype piece = 0;
  for (QChar c : text) {
    QString unit = escaped(c);
    if (piece > 0 && piece + unit.size() > kPieceLength) {
      out += QStringLiteral("\"+\r\n\"");
      piece = 0;
    }
    out += unit;
    piece += unit.size();
  }
  out += QStringLiteral("\"\r\n");
  return out;
}

QString FloatStr(double value) {
  if (!std::isfinite(value)) throw ENxDbError(QStringLiteral("FloatStr: the value is not a finite number"));
  QString text = QString::number(value, 'g', 15);
  qsizetype e = text.indexOf(u'e');
  if (e < 0) return text;
  QString mantissa = text.left(e);
  QString exponent = text.mid(e + 1);
  bool negative = exponent.startsWith(u'-');
  if (exponent.startsWith(u'-') || exponent.startsWith(u'+')) exponent.remove(0, 1);
  while (exponent.size() > 1 && exponent.startsWith(u'0')) exponent.remove(0, 1);
  return mantissa + QStringLiteral("E") + (negative ? QStringLiteral("-") : QString()) + exponent;
}

QString DateLiteral(const QDate& date) {
  if (!date.isValid() || date <= QDate(1899, 12, 30)) return QStringLiteral("0");
  return u'$' + date.toString(QStringLiteral("dd-MM-yyyy"));
}

}  // namespace nx::desk
