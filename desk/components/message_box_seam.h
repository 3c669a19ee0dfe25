#pragma once
// The one way the QtCore components show a message box. The widgets library
// installs a QMessageBox behind it (installWidgetSeams); without it, and in
// tests, the message goes to the installed function or to standard error.
//
// Thread rules: install and call on the GUI thread.

#include <QString>
#include <functional>

namespace nx::desk {

enum class MessageKind { kInformation, kWarning, kError };

using MessageBoxFunction =
    std::function<void(MessageKind kind, const QString& caption, const QString& text)>;

// Installs |show| (an empty function restores the standard-error default);
// gives the previous one back.
MessageBoxFunction setMessageBoxFunction(MessageBoxFunction show);
void showMessageBox(MessageKind kind, const QString& caption, const QString& text);

}  // namespace nx::desk
