#include "desk/components/ask_form.h"

#include <QVBoxLayout>

namespace nx::desk {

TAskW::TAskW(const QString& question, QWidget* parent) : QDialog(parent) {
  setWindowTitle(question);
  m_edit = new QLineEdit(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_edit);
  setMinimumWidth(360);
  // QDialog closes on Enter (accept) and Escape (reject) by itself.
  connect(m_edit, &QLineEdit::returnPressed, this, &QDialog::accept);
}

bool TAskW::ShowAsk(const QString& question, QString& answer) {
  TAskW form(question);
  bool ok = form.exec() == QDialog::Accepted;
  answer = form.edit()->text();
  return ok;
}

}  // namespace nx::desk
