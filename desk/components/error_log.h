#pragma once
// The error log: where the SQL text preprocessor and other components write
// failures that end an operation silently. The entry points are fixed; what
// shows the log is installed behind them: the widgets library installs the
// "Error Log" window (error_log_window.h), tests install a MemoryErrorLog.
// With nothing installed, the entries are kept by a MemoryErrorLog of the
// process, so nothing is lost in a program without windows.
//
// Thread rules: the GUI thread.

#include <QString>

namespace nx::desk {

class ErrorLogBackend {
 public:
  virtual ~ErrorLogBackend() = default;
  // Appends a line break and |text|; the log exists from the first entry.
  virtual void logError(const QString& text) = 0;
  // Shows the log (stay-on-top when asked).
  virtual void showLog(bool onTop) = 0;
  // Frees the log when it is not shown.
  virtual void clearIfHidden() = 0;
  // Frees the log.
  virtual void freeLog() = 0;
};

// Keeps the log's text; "shown" is remembered, nothing is drawn.
class MemoryErrorLog : public ErrorLogBackend {
 public:
  void logError(const QString& text) override;
  void showLog(bool onTop) override;
  void clearIfHidden() override;
  void freeLog() override;

  bool exists() const { return m_exists; }
  bool shown() const { return m_shown; }
  bool onTop() const { return m_onTop; }
  const QString& text() const { return m_text; }

 private:
  bool m_exists = false;
  bool m_shown = false;
  bool m_onTop = false;
  QString m_text;
};

// Installs |backend| (not owned; nullptr restores the process's MemoryErrorLog)
// and gives the previous one.
ErrorLogBackend* setErrorLogBackend(ErrorLogBackend* backend);
ErrorLogBackend& errorLogBackend();

void LogError(const QString& text);
void ShowLog(bool onTop);
void LogClearErr();
void FreeLog();

}  // namespace nx::desk
