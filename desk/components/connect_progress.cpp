/*
 * Shows the connect progress form and plugs it into the components' progress seam. Each connect
 * gets a ProgressForm whose constructor shows and paints the dialog and whose destruction closes
 * and frees it, so the form lives exactly as long as the object the seam returns.
 */
#include "desk/components/connect_progress.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <memory>

#include "desk/components/nx_database.h"

namespace nx::desk {

TNxLogProgress::TNxLogProgress(const QString& rtPath, const QString& path, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("NxLogProgress"));
  setWindowTitle(QStringLiteral("Подключение..."));
  // Non-modal, so show() returns at once and the connect can run.
  setModal(false);
  m_upper = new QLabel(rtPath, this);
  m_upper->setObjectName(QStringLiteral("Label1"));
  QFont bold = m_upper->font();
  bold.setBold(true);
  m_upper->setFont(bold);
  m_lower = new QLabel(path, this);
  m_lower->setObjectName(QStringLiteral("Label2"));
  for (QLabel* label : {m_upper, m_lower}) {
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);  // a path is shown as it is
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_upper);
  layout->addWidget(m_lower);
  setMinimumWidth(320);
  // Sizing comes before centring, so the rectangle that gets centred is the final one.
  adjustSize();
  // Without a primary screen, for example headless, the form stays where it is.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

namespace {

class ProgressForm : public ConnectProgress {
 public:
  ProgressForm(const QString& rtPath, const QString& path) : m_form(rtPath, path) {
    m_form.show();
    // A single pass of the event queue paints the form before the connect blocks the loop.
    QCoreApplication::processEvents();
  }
  // The form member itself is destroyed right after, which removes the top-level widget.
  ~ProgressForm() override { m_form.close(); }

 private:
  TNxLogProgress m_form;
};

}  // namespace

void installConnectProgress() {
  setConnectProgressFunction([](const QString& rtPath, const QString& path) {
    // Converts to the base pointer the seam expects; the caller owns each form.
    return std::unique_ptr<ConnectProgress>(std::make_unique<ProgressForm>(rtPath, path));
  });
}

}  // namespace nx::desk
