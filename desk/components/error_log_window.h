#pragma once
// The "Error Log" window and the backend that puts it behind LogError,
// ShowLog, LogClearErr and FreeLog.
//
// The window is centred, stays on top when ShowLog asks, and holds a
// fixed-pitch read-only memo with both scroll bars. LogError creates it on
// first use, appends a line break and the text, scrolls to the end and
// restores the window when it is minimised (it does not show it: ShowLog
// does). Its context menu has "Clear" (empties the memo) and "Font.." (a font
// dialog that applies each choice at once; Cancel puts the old font back).
// Closing the window frees it.

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "desk/components/error_log.h"

namespace nx::desk {

class TErrorLog : public QWidget {
  Q_OBJECT

 public:
  explicit TErrorLog(QWidget* parent = nullptr);
  void append(const QString& text);
  QPlainTextEdit* memo() const { return m_memo; }

 private slots:
  void onContextMenu(const QPoint& pos);
  void chooseFont();

 private:
  QPlainTextEdit* m_memo;
};

class ErrorLogWindowBackend : public ErrorLogBackend {
 public:
  ~ErrorLogWindowBackend() override;
  void logError(const QString& text) override;
  void showLog(bool onTop) override;
  void clearIfHidden() override;
  void freeLog() override;
  // The window while it exists (nullptr after it was closed or freed).
  TErrorLog* window() const { return m_window; }

 private:
  TErrorLog* ensureWindow();
  QPointer<TErrorLog> m_window;
};

}  // namespace nx::desk
