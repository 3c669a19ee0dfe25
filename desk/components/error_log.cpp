/*
 * Routes LogError, ShowLog, LogClearErr and FreeLog to the installed backend, or to a
 * MemoryErrorLog of the process while none is installed. setErrorLogBackend swaps the pointer and
 * hands back the old one so a caller can put it back.
 */
#include "desk/components/error_log.h"

namespace nx::desk {
namespace {

MemoryErrorLog& processLog() {
  static MemoryErrorLog log;
  return log;
}

// Returned by reference so setErrorLogBackend can assign through it; nullptr means the process log
// answers.
ErrorLogBackend*& current() {
  static ErrorLogBackend* backend = nullptr;
  return backend;
}

}  // namespace

void MemoryErrorLog::logError(const QString& text) {
  m_exists = true;
  // The break goes before the text, so a first entry "a" leaves m_text as "\na".
  m_text += u'\n';
  m_text += text;
}

void MemoryErrorLog::showLog(bool onTop) {
  m_exists = true;
  m_shown = true;
  m_onTop = onTop;
}

void MemoryErrorLog::clearIfHidden() {
  if (!m_shown) freeLog();
}

void MemoryErrorLog::freeLog() {
  m_exists = m_shown = m_onTop = false;
  m_text.clear();
}

ErrorLogBackend* setErrorLogBackend(ErrorLogBackend* backend) {
  ErrorLogBackend* previous = current();
  current() = backend;
  return previous;
}

ErrorLogBackend& errorLogBackend() { return current() ? *current() : processLog(); }

void LogError(const QString& text) { errorLogBackend().logError(text); }
void ShowLog(bool onTop) { errorLogBackend().showLog(onTop); }
void LogClearErr() { errorLogBackend().clearIfHidden(); }
void FreeLog() { errorLogBackend().freeLog(); }

}  // namespace nx::desk
