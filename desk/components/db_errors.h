#pragma once
// The component exception family and the functions that raise it.
//
// Every failure inside the data-access components reaches the program as one
// of these exceptions; the form's action handler catches them (no exception
// crosses the Qt event loop). what() gives the message as UTF-8.
//
//   EDatabaseError            message and help context
//   └ ENxDbError              + engine completion code and SQL code (0 = none)
//     ├ ENxError              help context = the engine code (engine checks)
//     ├ ESqlError             help context = the SQL code, both code fields 0
//     └ ESrvError             declared for server components; never raised here
//   EAbort                    the silent abort: ends an operation, shows nothing
//
// The message of an ENxDbError built with codes is GetNxErrText of the codes
// when the message file is loaded (message_file.h) and either code is not 0;
// otherwise it is the text given.

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <exception>

namespace nx::desk {

class EDatabaseError : public std::exception {
 public:
  explicit EDatabaseError(const QString& message, int helpContext = 0);
  const QString& message() const noexcept { return m_message; }
  int helpContext() const noexcept { return m_helpContext; }
  const char* what() const noexcept override { return m_utf8.constData(); }

 private:
  QString m_message;
  QByteArray m_utf8;
  int m_helpContext;
};

class ENxDbError : public EDatabaseError {
 public:
  explicit ENxDbError(const QString& text) : ENxDbError(0, 0, text) {}
  ENxDbError(int32_t nxCode, int32_t sqlCode, const QString& text, int helpContext = 0);
  int32_t nxCode() const noexcept { return m_nxCode; }
  int32_t sqlCode() const noexcept { return m_sqlCode; }

 private:
  int32_t m_nxCode;
  int32_t m_sqlCode;
};

class ENxError : public ENxDbError {
 public:
  ENxError(int32_t nxCode, const QString& text) : ENxDbError(nxCode, 0, text, nxCode) {}
};

class ESqlError : public ENxDbError {
 public:
  ESqlError(int32_t sqlCode, const QString& text) : ENxDbError(0, 0, text, sqlCode) {}
};

class ESrvError : public ENxDbError {
 public:
  using ENxDbError::ENxDbError;
};

class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The message-file text of the codes: an SQL code below 0 gives
// "SQL[code]: text", an engine code below 0 "NX[code]: text"; with both, the
// SQL line, "\r\r", then the engine line. The text is the entry numbered by the
// code without its sign. Codes of 0 or above give nothing.
QString GetNxErrText(int32_t nxCode, int32_t sqlCode);

// Raises ENxDbError with both codes; the text is |format| applied to |args|.
[[noreturn]] void NxDbError(int32_t nxCode, int32_t sqlCode, const QString& format,
                            const QVariantList& args = {});
// Raises ENxDbError without codes.
[[noreturn]] void NxDataError(const QString& format, const QVariantList& args = {});

// The update a modification script makes.
enum class UpdateKind { kModify, kInsert, kDelete };

// Codes a modification script's run gives besides its own negative retcode.
inline constexpr int32_t kScriptNoRetCode = -2000000000;
inline constexpr int32_t kScriptBadRetCode = -2000000001;
inline constexpr int32_t kScriptBadResultSelect = -2000000002;

// Raises the failure of a modification script: the component message chosen
// by |code| (_erSqlBadResultSelect, _erSqlBadRetCode, _erSqlNoRetCode, else
// _erRetCode) with (dataset name, "ModifySQL"/"InsertSQL"/"DeleteSQL", code),
// as an ENxDbError without codes and with |code| as help context.
[[noreturn]] void NxSqlMasterError(int32_t code, UpdateKind kind, const QString& datasetName);

// Ends the current operation silently.
[[noreturn]] void Abort();

}  // namespace nx::desk
