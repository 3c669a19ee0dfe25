/*
 * Preprocesses script text before it runs, and also collects the parameter names a script uses.
 * scan walks the text one character at a time. It copies quoted strings unchanged and drops
 * comments unless they are kept. It expands ##name(args) through the macro-body callback, handles
 * the #errmsg and #ask directives, and replaces %n with the arguments of the current macro and
 * :name with a literal built from the parameter's value. Parce substitutes and records;
 * ExtractParams only gathers names. The macro state (m_args, m_firstArg, m_macroName, m_depth)
 * works as a stack that each expansion restores, even when it throws. Any syntax error goes
 * through fail, which gives its line and column.
 */
#include "desk/components/sql_parser.h"

#include <QDateTime>
#include <algorithm>

#include "desk/components/ask_seam.h"
#include "desk/components/component_messages.h"
#include "desk/components/error_log.h"
#include "desk/components/message_box_seam.h"
#include "desk/components/sql_literals.h"

namespace nx::desk {
namespace {

// Caps the nesting of macro expansions, so a macro that expands itself ends in a syntax error
// instead of recursing without limit.
constexpr int kMaxMacroDepth = 32;

// Name characters are ASCII letters, digits, '_', '.' and the basic Cyrillic letters
// U+0410..U+044F, so a dotted name such as a.b reads as one name.
bool isNameChar(QChar c) {
  char16_t u = c.unicode();
  return u == u'.' || (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || u == u'_' ||
         (u >= u'a' && u <= u'z') || (u >= 0x0410 && u <= 0x044F);
}

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Gives NUL past the end so lookahead never indexes out of range; scanning code treats NUL as the
// end of text.
QChar at(const QString& text, qsizetype i) { return i < text.size() ? text[i] : QChar(0); }

// Index just after the string that starts at |start| (its quote), honouring
// backslash escapes as the SQL scanner does; at a line end the string stops
// there (the line end is not part of it).
qsizetype stringEnd(const QString& text, qsizetype start) {
  const QChar quote = text[start];
  qsizetype i = start + 1;
  while (i < text.size()) {
    QChar c = text[i];
    // The returned index is that of the newline itself, so the caller copies the newline as
    // ordinary text.
    if (c == QChar(0) || c == u'\n') return i;
    // A backslash skips the character after it, so an escaped quote does not end the string; a
    // backslash as the last character is just copied.
    if (c == u'\\' && i + 1 < text.size() && text[i + 1] != QChar(0)) {
      i += 2;
      continue;
    }
    ++i;
    if (c == quote) return i;
  }
  // An unterminated string runs to the end of the text.
  return i;
}

bool isQuote(QChar c) { return c == u'\'' || c == u'"'; }

}  // namespace

// One scanning position over one text. Each nested scan (a macro body or an argument list) has its
// own Level. text is a reference, so a Level must not outlive the string it scans.
struct TSqlParser::Level {
  const QString& text;
  qsizetype pos = 0;
  // A name starts with a name character or with '!' followed by one; a lone '!' does not start a
  // name.
  bool nameStartsAt(qsizetype i) const {
    return isNameChar(at(text, i)) || (at(text, i) == u'!' && isNameChar(at(text, i + 1)));
  }
  // Reads a name (with a leading '!' when there is one) from pos.
  QString readName() {
    qsizetype start = pos;
    if (at(text, pos) == u'!') ++pos;
    while (isNameChar(at(text, pos))) ++pos;
    return text.mid(start, pos - start);
  }
  void skipBlanks() {
    while (isBlank(at(text, pos))) ++pos;
  }
};

// The owner name prefixes every syntax error message; an empty one is replaced by a fixed default.
TSqlParser::TSqlParser(const QString& ownerName, SqlParams* params, ErrMsgList* messages,
                       MacroBodyFunction getMacro)
    : m_owner(ownerName.isEmpty() ? QStringLiteral("SqlParser") : ownerName),
      m_params(params),
      m_messages(messages),
      m_getMacro(std::move(getMacro)) {}

// Resets the macro stack and scans with substitution and recording on. On a syntax error it logs
// the message, a separator and the text consumed up to the error, shows the log, and throws
// EAbort; result is then left untouched.
void TSqlParser::Parce(const QString& text, bool keepComments, QString& result) {
  m_substitute = true;
  m_keepComments = keepComments;
  m_args.clear();
  m_firstArg = 0;
  m_macroName.clear();
  m_depth = 0;
  QString out;
  try {
    scan(text, out, true);
  } catch (const ESyntax& e) {
    LogError(e.message());
    LogError(QStringLiteral("//------------------------"));
    LogError(m_consumed);
    ShowLog(true);
    throw EAbort();
  }
  result = out;
}

// Scans without substitution, so :name only records the name. A syntax error is shown as a warning
// and returns false before any parameter is added. After a successful scan each recorded name that
// is not yet a parameter is appended with unknown types and a null value.
bool TSqlParser::ExtractParams(const QString& text) {
  m_substitute = false;
  m_keepComments = false;
  m_args.clear();
  m_firstArg = 0;
  m_macroName.clear();
  m_depth = 0;
  m_names.clear();
  QString sink;
  try {
    scan(text, sink, false);
  } catch (const ESyntax& e) {
    showMessageBox(MessageKind::kWarning, QStringLiteral("ОШИБКА"), e.message());
    return false;
  }
  if (m_params) {
    for (const QString& name : std::as_const(m_names)) {
      if (!m_params->findParam(name)) m_params->createParam(name);
    }
  }
  return true;
}

void TSqlParser::ClearResults() {
  if (m_messages) m_messages->clear();
}

// The order of the checks matters. Strings come first, so ':', '#' or '//' inside quotes are
// copied verbatim. '##' is checked before '#', so a macro call is not read as a directive. '%'
// means an argument only inside a macro body (m_depth > 0) and is plain text elsewhere. Every ':'
// starts a parameter, so a colon not followed by a name is a syntax error.
void TSqlParser::scan(const QString& text, QString& out, bool recording) {
  Level lv{text, 0};
  while (lv.pos < text.size()) {
    const QChar c = text[lv.pos];
    const QChar next = at(text, lv.pos + 1);
    // An embedded NUL ends the scan; nothing after it is copied.
    if (c == QChar(0)) return;
    if (isQuote(c)) {
      scanString(lv, &out);
    } else if (c == u'/' && next == u'*') {
      // An unclosed block comment runs to the end of the text.
      qsizetype close = text.indexOf(QStringLiteral("*/"), lv.pos + 2);
      qsizetype end = close < 0 ? text.size() : close + 2;
      if (m_keepComments) out += QStringView(text).sliced(lv.pos, end - lv.pos);
      lv.pos = end;
    } else if (c == u'/' && next == u'/') {
      // A line comment stops before its newline, so the newline stays in the output.
      qsizetype end = lv.pos;
      while (end < text.size() && text[end] != u'\n' && text[end] != QChar(0)) ++end;
      if (m_keepComments) out += QStringView(text).sliced(lv.pos, end - lv.pos);
      lv.pos = end;
    } else if (c == u'#' && next == u'#' && lv.nameStartsAt(lv.pos + 2)) {
      macroCall(lv, out, recording);
    } else if (c == u'#' && lv.nameStartsAt(lv.pos + 1)) {
      directive(lv, out, recording);
    } else if (c == u'%' && isNameChar(next) && m_depth > 0) {
      macroArgument(lv, out);
    } else if (c == u':') {
      parameter(lv, out);
    } else {
      out += c;
      ++lv.pos;
    }
  }
}

// out is null when the string is only skipped, as for the #ask question.
void TSqlParser::scanString(Level& lv, QString* out) {
  qsizetype end = stringEnd(lv.text, lv.pos);
  if (out) *out += QStringView(lv.text).sliced(lv.pos, end - lv.pos);
  lv.pos = end;
}

void TSqlParser::parameter(Level& lv, QString& out) {
  ++lv.pos;  // the colon
  if (!lv.nameStartsAt(lv.pos)) {
    fail(lv, QStringLiteral(" (%s): Имя параметра содержит недопустимые символы"), m_macroName);
  }
  QString name = lv.readName();
  // Extract mode keeps m_names sorted without regard to case and free of duplicates by
  // binary-search insertion; :ID followed by :id records only the first spelling.
  if (!m_substitute) {
    auto less = [](const QString& a, const QString& b) {
      return a.compare(b, Qt::CaseInsensitive) < 0;
    };
    auto it = std::lower_bound(m_names.begin(), m_names.end(), name, less);
    if (it == m_names.end() || it->compare(name, Qt::CaseInsensitive) != 0) {
      m_names.insert(it, name);
    }
    return;
  }
  // In substitute mode a missing parameter list and an unknown name are both syntax errors.
  if (!m_params) {
    fail(lv, QStringLiteral(" (%s): Не назначен Strings для получения списка макросов"), name);
  }
  const SqlParam* param = m_params->findParam(name);
  if (!param) fail(lv, QStringLiteral(" (%s): Параметр не найден"), name);
  out += writeValue(*param);
}

// In extract mode (unless m_paramsInMacro) only the directive name is consumed. Its arguments are
// then scanned as plain text, so parameters inside them are still collected. A leading '!' is
// ignored when the directive is matched.
void TSqlParser::directive(Level& lv, QString& out, bool recording) {
  ++lv.pos;  // '#'
  QString name = lv.readName();
  if (!m_substitute && !m_paramsInMacro) return;  // scanned on as plain text
  QString bare = name.startsWith(u'!') ? name.mid(1) : name;
  if (bare.compare(QLatin1String("errmsg"), Qt::CaseInsensitive) == 0) {
    errmsg(lv, recording);
  } else if (bare.compare(QLatin1String("ask"), Qt::CaseInsensitive) == 0) {
    lv.skipBlanks();
    QString question;
    if (isQuote(at(lv.text, lv.pos))) {
      qsizetype start = lv.pos;
      scanString(lv, nullptr);
      // inner starts as the length after the opening quote and drops one more when the string
      // ended on its own quote. For 'ab' start=0 and pos=4, so inner=2 and the question is ab; for
      // an unterminated 'ab at the end, pos=3, inner=2, the result is the same.
      qsizetype inner = lv.pos - start - 1;
      if (lv.pos > start + 1 && lv.text[lv.pos - 1] == lv.text[start]) --inner;
      question = lv.text.mid(start + 1, inner);
    }
    if (m_substitute) out += askText(question);
  } else if (m_substitute) {
    showMessageBox(MessageKind::kError, QStringLiteral("ОШИБКА"),
                   QStringLiteral("Unknown pragma \"#%1\"").arg(name));
  }
}

// First finds the matching brace, then reads entries of the form [sign] digits quoted-message up
// to it; a doubled quote inside a message stands for one quote. For example { -5 'It''s' 7 "x" }
// gives (It's, -5) and (x, 7). The block adds nothing to the output, and its entries are stored
// only when recording, so an #errmsg inside macro arguments (scanned with recording off) stores
// none.
void TSqlParser::errmsg(Level& lv, bool recording) {
  const QString& text = lv.text;
  lv.skipBlanks();
  if (at(text, lv.pos) != u'{') {
    fail(lv, QStringLiteral(" (%s): Отсутствует открывающая %s скобка"), m_macroName,
         QStringLiteral("фигурная"));
  }
  // The matching brace, counting nesting and skipping quoted texts.
  qsizetype open = lv.pos;
  qsizetype close = -1;
  int nesting = 0;
  // Counts brace nesting and jumps over quoted texts, so braces inside messages do not count.
  for (qsizetype i = open; i < text.size() && close < 0;) {
    QChar c = text[i];
    if (isQuote(c)) {
      i = stringEnd(text, i);
      continue;
    }
    if (c == u'{') ++nesting;
    if (c == u'}' && --nesting == 0) close = i;
    ++i;
  }
  if (close < 0) {
    // Moves to the end so the reported line and column point at the end of the text.
    lv.pos = text.size();
    fail(lv, QStringLiteral(" (%s): Отсутствует закрывающая %s скобка"), m_macroName,
         QStringLiteral("фигурная"));
  }
  const QString badFormat = QStringLiteral(" Неверный формат #errmsg");
  ErrMsgList entries;
  lv.pos = open + 1;
  for (;;) {
    lv.skipBlanks();
    if (lv.pos >= close) break;
    bool negative = false;
    if (text[lv.pos] == u'-' || text[lv.pos] == u'+') {
      negative = text[lv.pos] == u'-';
      ++lv.pos;
      while (text[lv.pos] == u' ' || text[lv.pos] == u'\t') ++lv.pos;
    }
    qsizetype digits = lv.pos;
    while (lv.pos < close && text[lv.pos].isDigit() && text[lv.pos].unicode() < 128) ++lv.pos;
    bool ok = false;
    qint64 value = text.mid(digits, lv.pos - digits).toLongLong(&ok);
    // Empty digits, a failed conversion or a value above INT32_MAX fail; the sign is applied after
    // this check.
    if (lv.pos == digits || !ok || value > INT32_MAX) fail(lv, badFormat, m_macroName);
    lv.skipBlanks();
    if (lv.pos >= close || !isQuote(text[lv.pos])) fail(lv, badFormat, m_macroName);
    const QChar quote = text[lv.pos++];
    QString message;
    for (;;) {
      if (lv.pos >= close) fail(lv, badFormat, m_macroName);
      QChar c = text[lv.pos++];
      if (c != quote) {
        message += c;
      } else if (lv.pos < close && text[lv.pos] == quote) {
        message += quote;
        ++lv.pos;
      } else {
        break;
      }
    }
    entries.append(ErrMsg{message, static_cast<int32_t>(negative ? -value : value)});
  }
  // The whole block, braces included, is consumed even though nothing is written out.
  lv.pos = close + 1;
  if (recording && m_messages) m_messages->append(entries);
}

// Finds the matching ')' while skipping quoted texts, fetches the body by name (with '!' removed),
// and checks the depth before it expands anything.
void TSqlParser::macroCall(Level& lv, QString& out, bool recording) {
  lv.pos += 2;  // "##"
  QString name = lv.readName();
  if (!m_substitute && !m_paramsInMacro) return;  // the arguments are scanned as text
  if (!m_getMacro) fail(lv, QStringLiteral(" (%s): Не назначена функция получения тела макроса"), name);
  const QString& text = lv.text;
  lv.skipBlanks();
  if (at(text, lv.pos) != u'(') {
    fail(lv, QStringLiteral(" (%s): Отсутствует открывающая %s скобка"), name,
         QStringLiteral("круглая"));
  }
  qsizetype open = lv.pos;
  qsizetype close = -1;
  int nesting = 0;
  for (qsizetype i = open; i < text.size() && close < 0;) {
    QChar c = text[i];
    if (isQuote(c)) {
      i = stringEnd(text, i);
      continue;
    }
    if (c == u'(') ++nesting;
    if (c == u')' && --nesting == 0) close = i;
    ++i;
  }
  if (close < 0) {
    lv.pos = text.size();
    fail(lv, QStringLiteral(" (%s): Отсутствует закрывающая %s скобка"), name,
         QStringLiteral("круглая"));
  }
  lv.pos = close + 1;
  QString body;
  if (!m_getMacro(name.startsWith(u'!') ? name.mid(1) : name, body)) {
    fail(lv, QStringLiteral(" (%s): Отсутствует тело макроса"), name);
  }
  if (m_depth >= kMaxMacroDepth) {
    fail(lv, QStringLiteral(" (%s): Слишком глубокая вложенность макросов"), name);
  }

  // The arguments, preprocessed in the caller's own macro context.
  QString expanded;
  // The arguments are preprocessed with recording off, and a ',' is appended so the last argument
  // ends like the others. They are split at commas outside quotes, trimmed, and empty pieces are
  // dropped, which renumbers the rest: ##m(a,,b) gives %1=a and %2=b.
  scan(text.mid(open + 1, close - open - 1) + u',', expanded, false);
  QStringList pieces;
  qsizetype start = 0;
  for (qsizetype i = 0; i < expanded.size();) {
    if (isQuote(expanded[i])) {
      i = stringEnd(expanded, i);
      continue;
    }
    if (expanded[i] == u',') {
      QString piece = expanded.mid(start, i - start).trimmed();
      if (!piece.isEmpty()) pieces.append(piece);
      start = i + 1;
    }
    ++i;
  }

  // This call's arguments are pushed onto m_args, and m_firstArg marks where they start. restore
  // truncates to the earlier size and restores name and depth, both on a normal return and before
  // a rethrow, so the enclosing macro sees its own arguments again.
  const qsizetype first = m_args.size();
  const qsizetype previousFirst = m_firstArg;
  const QString previousName = m_macroName;
  m_args.append(pieces);
  m_firstArg = first;
  m_macroName = name;
  ++m_depth;
  auto restore = [&] {
    m_args.resize(first);
    m_firstArg = previousFirst;
    m_macroName = previousName;
    --m_depth;
  };
  try {
    scan(body, out, recording);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// The number is read as a run of name characters, so %1a reads "1a" and fails as non-numeric. n
// must lie between 1 and the current call's argument count; with ##m(x, y), %2 in the body gives
// y.
void TSqlParser::macroArgument(Level& lv, QString& out) {
  ++lv.pos;  // '%'
  qsizetype start = lv.pos;
  while (isNameChar(at(lv.text, lv.pos))) ++lv.pos;
  bool ok = false;
  qsizetype n = lv.text.mid(start, lv.pos - start).toLongLong(&ok);
  if (!ok) fail(lv, QStringLiteral(" (%s): Параметры макроса могут быть только числовыми"), m_macroName);
  if (n < 1 || n > m_args.size() - m_firstArg) {
    fail(lv, QStringLiteral(" (%s): Параметр имеет номер больший, чем передано фактически"),
         m_macroName);
  }
  out += m_args[m_firstArg + n - 1];
}

void TSqlParser::fail(const Level& lv, const QString& format, const QString& name,
                      const QString& extra) {
  m_consumed = lv.text.left(lv.pos);
  qsizetype line = m_consumed.count(u'\n') + 1;
  qsizetype column = m_consumed.size() - (m_consumed.lastIndexOf(u'\n') + 1) + 1;
  QString message = m_owner + formatText(format, {name, extra}) +
                    QStringLiteral("\r\nСтрока %1; Колонка %2").arg(line).arg(column);
  throw ESyntax(message);
}

// The declared data type is checked first. String input parameters are written raw and other
// strings are quoted through StrToSQL. Integer and unknown types fall back to the held type: a
// held int 41 gives 41, a null value gives an empty string and a bool gives 1 or 0. A date-time
// gives only its date.
QString TSqlParser::writeValue(const SqlParam& param) const {
  const QVariant& v = param.value;
  auto byHeldType = [&]() -> QString {
    if (v.isNull()) return QString();
    switch (v.typeId()) {
      case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::Long:
      case QMetaType::ULong:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
      case QMetaType::Short:
      case QMetaType::UShort:
        return v.toString();
      case QMetaType::Double:
      case QMetaType::Float:
        return FloatStr(v.toDouble());
      case QMetaType::QDate:
        return DateLiteral(v.toDate());
      case QMetaType::QDateTime:
        return DateLiteral(v.toDateTime().date());
      default:
        return StrToSQL(v.toString());
    }
  };
  switch (param.dataType) {
    case FieldType::kString:
      if (param.paramType == ParamType::kInput) return v.toString();
      return StrToSQL(v.toString());
    case FieldType::kBoolean:
      return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case FieldType::kFloat:
    case FieldType::kCurrency:
      return FloatStr(v.toDouble());
    case FieldType::kDate:
    case FieldType::kDateTime:
      // A date-typed parameter may hold either a QDate or a QDateTime; the time part is dropped.
      return DateLiteral(v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate());
    case FieldType::kInteger:
    case FieldType::kUnknown:
      break;
  }
  return byHeldType();
}

}  // namespace nx::desk
