/*
 * Checks the results of SQL and engine calls against an error condition and throws ESqlError or
 * ENxError with the library's message text. One-shot flags let the next check pass its result
 * through untouched. The silent flag turns engine errors into EAbort.
 */
#include "desk/components/call_checks.h"

#include <atomic>
#include <cstring>

#include "desk/components/code_page_text.h"
#include "desk/components/db_errors.h"
#include "nxcore.h"
#include "nxsql.h"

namespace nx::desk {
namespace {

constexpr int32_t kBigResult = 65520;
constexpr size_t kSqlMessageSize = 256;  // 255 characters and the terminator
constexpr size_t kNxMessageSize = 160;

std::atomic<bool> g_sqlNoRaise{false};
std::atomic<bool> g_nxNoRaise{false};
std::atomic<bool> g_nxSilent{false};

[[noreturn]] void raiseSql(int32_t result) {
  // The buffer has 64 bytes of slack beyond the message size, and the text is then cut to 255
  // characters before it is converted.
  char buffer[kSqlMessageSize + 64] = {};
  SQLERRORMESSAGE(result, buffer);
  buffer[kSqlMessageSize - 1] = '\0';
  throw ESqlError(result, oemToText(std::string_view(buffer, std::strlen(buffer))));
}

[[noreturn]] void raiseNx(int32_t result) {
  if (g_nxSilent.load()) throw EAbort();
  char buffer[kNxMessageSize + 64] = {};
  QString text;
  // When the engine has no message for the code, the text falls back to "NX[code]".
  if (NXMESSAGE(result, buffer) != nullptr) {
    buffer[kNxMessageSize - 1] = '\0';
    text = engineText(std::string_view(buffer, std::strlen(buffer)));
  } else {
    text = QStringLiteral("NX[%1]").arg(result);
  }
  throw ENxError(result, text);
}

}  // namespace

// With heNil, SQL always fails and the engine fails on 0. With heNz, SQL fails on any nonzero and
// the engine always fails. With heBig, SQL fails above 65520 and the engine at 65520 or more. With
// heNeg, both fail below 0.
bool checkFails(CallLayer layer, int32_t result, TErrCond cond) {
  const bool sql = layer == CallLayer::kSql;
  switch (cond) {
    case heNil:
      return sql ? true : result == 0;
    case heNz:
      return sql ? result != 0 : true;
    case heBig:
      return sql ? result > kBigResult : result >= kBigResult;
    case heNeg:
      return result < 0;
  }
  return true;
}

int32_t SqlNxRaiseError(int32_t result, TErrCond cond) {
  // exchange clears the flag as it reads it, so one SqlNoRaise covers exactly the next check.
  if (g_sqlNoRaise.exchange(false)) return result;
  if (checkFails(CallLayer::kSql, result, cond)) raiseSql(result);
  return result;
}

int32_t NxRaiseError(int32_t result, TErrCond cond) {
  if (g_nxNoRaise.exchange(false)) return result;
  if (checkFails(CallLayer::kNx, result, cond)) raiseNx(result);
  return result;
}

void SqlNoRaise() { g_sqlNoRaise.store(true); }
void NxNoRaise() { g_nxNoRaise.store(true); }
// Unlike the no-raise flags, the silent flag stays set until it is switched off.
void NxSilent(bool on) { g_nxSilent.store(on); }
bool nxSilent() { return g_nxSilent.load(); }

}  // namespace nx::desk
