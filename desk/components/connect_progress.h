#pragma once
// TNxLogProgress: the form shown while a database component connects
// (unless its HideConnect is set). Caption "Подключение...", on top of
// other windows, centred on the screen; the upper label (bold) shows the
// display path, the lower one the working path. It is shown and painted
// at once (the event queue runs once), since the connect that follows
// keeps the event loop busy until it ends.
//
// installConnectProgress puts it behind the components' progress seam
// (nx_database.h): each connect shows a new form, closed and freed when
// the registration ends.

#include <QDialog>

class QLabel;

namespace nx::desk {

class TNxLogProgress : public QDialog {
  Q_OBJECT
 public:
  TNxLogProgress(const QString& rtPath, const QString& path, QWidget* parent = nullptr);
  QLabel* upperLabel() const { return m_upper; }
  QLabel* lowerLabel() const { return m_lower; }

 private:
  QLabel* m_upper;
  QLabel* m_lower;
};

void installConnectProgress();

}  // namespace nx::desk
