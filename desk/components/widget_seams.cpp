/*
 * Connects the Qt widgets to the component seams and disconnects them again. The error-log window
 * backend lives in a function-local static unique_ptr, so repeated installs reuse one window.
 * Uninstall clears the backend pointer before destroying the window.
 */
#include "desk/components/widget_seams.h"

#include <QMessageBox>
#include <memory>

#include "desk/components/ask_form.h"
#include "desk/components/ask_seam.h"
#include "desk/components/connect_progress.h"
#include "desk/components/dataset_widgets.h"
#include "desk/components/error_log_window.h"
#include "desk/components/message_box_seam.h"

namespace nx::desk {
namespace {

std::unique_ptr<ErrorLogWindowBackend>& windowBackend() {
  static std::unique_ptr<ErrorLogWindowBackend> backend;
  return backend;
}

}  // namespace

void installWidgetSeams() {
  setMessageBoxFunction([](MessageKind kind, const QString& caption, const QString& text) {
    // kError maps to Critical, kWarning to Warning, and any other kind to Information.
    QMessageBox::Icon icon = kind == MessageKind::kError     ? QMessageBox::Critical
                             : kind == MessageKind::kWarning ? QMessageBox::Warning
                                                             : QMessageBox::Information;
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.exec();
  });
  setAskFunction([](const QString& question) {
    QString answer;
    TAskW::ShowAsk(question, answer);
    return answer;
  });
  installLoginDialog();
  installConnectProgress();
  // The window is created only on the first install; later installs register the existing one
  // again.
  if (!windowBackend()) windowBackend() = std::make_unique<ErrorLogWindowBackend>();
  setErrorLogBackend(windowBackend().get());
}

void uninstallWidgetSeams() {
  setMessageBoxFunction({});
  setAskFunction({});
  setLoginFunction({});
  setConnectProgressFunction({});
  // The log's backend pointer is cleared before reset, so it never points at a destroyed window.
  setErrorLogBackend(nullptr);
  windowBackend().reset();
}

}  // namespace nx::desk
