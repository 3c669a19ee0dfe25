#pragma once
// Puts the widgets behind the QtCore components' seams: message boxes become
// QMessageBox, the #ask question becomes TAskW, the error log becomes the
// "Error Log" window, a connect shows TNxLogProgress. Call once after the
// QApplication exists; the program calls uninstallWidgetSeams before the
// QApplication ends.

namespace nx::desk {

void installWidgetSeams();
void uninstallWidgetSeams();

}  // namespace nx::desk
