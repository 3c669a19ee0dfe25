#pragma once
// TAskW: the modal one-line question of the #ask directive. The question is
// the window's caption; the edit line starts empty. Enter closes it as OK,
// Escape as Cancel; either way the edit's text is the answer.

#include <QDialog>
#include <QLineEdit>

namespace nx::desk {

class TAskW : public QDialog {
  Q_OBJECT

 public:
  explicit TAskW(const QString& question, QWidget* parent = nullptr);
  QLineEdit* edit() const { return m_edit; }

  // Shows the question modally; gives true for OK, false for Cancel, and the
  // edit's text in |answer| either way.
  static bool ShowAsk(const QString& question, QString& answer);

 private:
  QLineEdit* m_edit;
};

}  // namespace nx::desk
