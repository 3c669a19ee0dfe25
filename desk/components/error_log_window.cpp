/*
 * Builds the "Error Log" window and the backend that keeps at most one of them through a QPointer.
 * logError creates the window hidden on first use and appends to it, showLog sets the stay-on-top
 * flag and shows it, and freeLog deletes it. Because the window deletes itself on close, the
 * QPointer turns null and the next entry starts a fresh, empty window.
 */
#include "desk/components/error_log_window.h"

#include <QFontDatabase>
#include <QFontDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

namespace nx::desk {

TErrorLog::TErrorLog(QWidget* parent) : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Error Log"));
  m_memo = new QPlainTextEdit(this);
  m_memo->setReadOnly(true);
  m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  m_memo->setFont(font);
  m_memo->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_memo, &QWidget::customContextMenuRequested, this, &TErrorLog::onContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_memo);
  resize(560, 320);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TErrorLog::append(const QString& text) {
  // The whole text is rebuilt and set again with one break before each entry, so entries "a" then
  // "b" read "\na\nb".
  QString body = m_memo->toPlainText();
  body += u'\n';
  body += text;
  m_memo->setPlainText(body);
  m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
  m_memo->moveCursor(QTextCursor::End);
  if (isMinimized()) showNormal();
}

void TErrorLog::onContextMenu(const QPoint& pos) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("Clear"), m_memo, &QPlainTextEdit::clear);
  menu.addAction(QStringLiteral("Font.."), this, &TErrorLog::chooseFont);
  menu.exec(m_memo->mapToGlobal(pos));
}

void TErrorLog::chooseFont() {
  const QFont old = m_memo->font();
  QFontDialog dialog(old, this);
  // The preview runs through currentFontChanged, so the memo's font has already changed when the
  // dialog returns; |old| is taken before it opens so Cancel can restore it.
  connect(&dialog, &QFontDialog::currentFontChanged, m_memo, &QWidget::setFont);
  if (dialog.exec() == QDialog::Accepted) {
    m_memo->setFont(dialog.selectedFont());
  } else {
    m_memo->setFont(old);
  }
}

ErrorLogWindowBackend::~ErrorLogWindowBackend() { freeLog(); }

TErrorLog* ErrorLogWindowBackend::ensureWindow() {
  if (!m_window) m_window = new TErrorLog();
  return m_window;
}

void ErrorLogWindowBackend::logError(const QString& text) { ensureWindow()->append(text); }

void ErrorLogWindowBackend::showLog(bool onTop) {
  TErrorLog* window = ensureWindow();
  // The flag is set before show() because changing window flags hides a widget in Qt; this order
  // keeps the log visible.
  window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  window->show();
  window->raise();
}

void ErrorLogWindowBackend::clearIfHidden() {
  // A closed window is already null here, and a visible one is kept.
  if (m_window && !m_window->isVisible()) freeLog();
}

// Deleting a null QPointer target does nothing, so freeing twice or after a close is harmless;
// otherwise the QPointer clears itself.
void ErrorLogWindowBackend::freeLog() { delete m_window.data(); }

}  // namespace nx::desk
