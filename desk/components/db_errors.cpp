/*
 * Builds the messages of the component exceptions and provides the functions that throw them. An
 * ENxDbError with a non-zero code takes its message from GetNxErrText while the message file is
 * loaded, else the given text. The EDatabaseError base keeps a UTF-8 copy, so what() returns a
 * pointer that lives as long as the exception.
 */
#include "desk/components/db_errors.h"

#include "desk/components/component_messages.h"
#include "desk/components/message_file.h"

#include <cstdint>

namespace nx::desk {
namespace {

QString codeLine(const char* prefix, int32_t code) {
  // INT32_MIN has no positive int32 counterpart, so it looks up entry 0; otherwise e.g. code -5
  // reads entry 5 and gives "NX[-5]: text".
  int number = code == INT32_MIN ? 0 : -code;
  return QStringLiteral("%1[%2]: %3")
      .arg(QLatin1String(prefix))
      .arg(code)
      .arg(messageFileText(number));
}

QString buildMessage(int32_t nxCode, int32_t sqlCode, const QString& text) {
  // With both codes 0, or no message file, the given text is used as it is.
  if ((nxCode != 0 || sqlCode != 0) && messageFileLoaded()) return GetNxErrText(nxCode, sqlCode);
  return text;
}

}  // namespace

EDatabaseError::EDatabaseError(const QString& message, int helpContext)
    : m_message(message), m_utf8(message.toUtf8()), m_helpContext(helpContext) {}

ENxDbError::ENxDbError(int32_t nxCode, int32_t sqlCode, const QString& text, int helpContext)
    : EDatabaseError(buildMessage(nxCode, sqlCode, text), helpContext),
      m_nxCode(nxCode),
      m_sqlCode(sqlCode) {}

QString GetNxErrText(int32_t nxCode, int32_t sqlCode) {
  QString sqlLine = sqlCode < 0 ? codeLine("SQL", sqlCode) : QString();
  QString nxLine = nxCode < 0 ? codeLine("NX", nxCode) : QString();
  // With both codes negative, the SQL line comes first, separated from the engine line by "\r\r".
  if (!sqlLine.isEmpty() && !nxLine.isEmpty()) return sqlLine + QStringLiteral("\r\r") + nxLine;
  return sqlLine.isEmpty() ? nxLine : sqlLine;
}

void NxDbError(int32_t nxCode, int32_t sqlCode, const QString& format, const QVariantList& args) {
  throw ENxDbError(nxCode, sqlCode, formatText(format, args));
}

void NxDataError(const QString& format, const QVariantList& args) {
  throw ENxDbError(formatText(format, args));
}

void NxSqlMasterError(int32_t code, UpdateKind kind, const QString& datasetName) {
  const char* kindName = kind == UpdateKind::kModify   ? "ModifySQL"
                         : kind == UpdateKind::kInsert ? "InsertSQL"
                                                       : "DeleteSQL";
  // Codes other than the three script codes, including the script's own negative retcode, all use
  // _erRetCode.
  ComponentMessage id = code == kScriptBadResultSelect ? _erSqlBadResultSelect
                        : code == kScriptBadRetCode    ? _erSqlBadRetCode
                        : code == kScriptNoRetCode     ? _erSqlNoRetCode
                                                       : _erRetCode;
  QString text = formatText(componentMessage(id), {datasetName, QLatin1String(kindName), code});
  // Both code fields are 0, so the message is the formatted text; the code travels only as the
  // help context.
  throw ENxDbError(0, 0, text, code);
}

void Abort() { throw EAbort(); }

}  // namespace nx::desk
