/*
 * Binds Qt widgets to a TNxDataSet and keeps both sides in step. The mapper copies field texts
 * into line edits on dataset events and writes them back on submit(). It uses m_showing to tell
 * its own setText calls from typing, and m_dirty to keep typed text over record changes. The
 * navigator runs each dataset action through one wrapper that turns exceptions into error boxes
 * and then recomputes which buttons are enabled. linkViewToDataSet ties a view's 0-based current
 * row to the dataset's 1-based RecNo in both directions, and the login dialog collects path, user
 * and password for the login seam.
 */
#include "desk/components/dataset_widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/components/dataset_model.h"
#include "desk/components/message_box_seam.h"

namespace nx::desk {

// ---- TNxDataSetMapper --------------------------------------------------------------

TNxDataSetMapper::TNxDataSetMapper(TNxDataSet* ds, QObject* parent) : QObject(parent), m_ds(ds) {
  // Any event other than kStateChanged calls show(), which overwrites the edits and clears
  // m_dirty; only a kRecordChanged arriving while m_dirty is set is skipped, so a move of the
  // dataset still discards typing.
  connect(ds, &TNxDataSet::dataEvent, this, [this](int kind) {
    if (kind == TNxDataSet::kStateChanged) return;
    if (kind == TNxDataSet::kRecordChanged && m_dirty) return;  // keep what is typed
    show();
  });
}

void TNxDataSetMapper::addMapping(QLineEdit* edit, const QString& fieldName) {
  m_bindings.append({edit, fieldName});
  // textChanged fires for show()'s own setText calls too; the m_showing check lets only changes
  // made outside show() mark the mapper dirty.
  connect(edit, &QLineEdit::textChanged, this, [this] {
    if (!m_showing) m_dirty = true;
  });
  // Every addMapping redraws all bindings and clears m_dirty, so the new edit shows the current
  // row at once (the stock edit reads "10" right after mapping).
  show();
}

void TNxDataSetMapper::show() {
  // Re-entry guard; while it is set, the textChanged handlers leave m_dirty alone.
  if (m_showing) return;
  m_showing = true;
  for (const Binding& b : m_bindings) {
    // The QPointer turns null when its edit is destroyed, so dead bindings are skipped, never
    // removed.
    if (b.edit == nullptr) continue;
    // A closed or destroyed dataset, or a field name it does not know, gives null, and the edit is
    // emptied and disabled.
    TNxField* f = m_ds != nullptr && m_ds->Active() ? m_ds->FindField(b.field) : nullptr;
    b.edit->setText(f != nullptr ? f->asString() : QString());
    b.edit->setEnabled(f != nullptr);
  }
  m_dirty = false;
  m_showing = false;
}

bool TNxDataSetMapper::submit() {
  if (m_ds == nullptr || !m_ds->Active()) return false;
  try {
    // Only browse is switched to edit; a dataset already in insert or edit keeps its state, so an
    // inserted row is posted as an insert.
    if (m_ds->State() == TDataSetState::dsBrowse) m_ds->Edit();
    for (const Binding& b : m_bindings) {
      TNxField* f = b.edit != nullptr ? m_ds->FindField(b.field) : nullptr;
      // Fields whose text equals the edit's text are not assigned, so only what the user changed
      // goes into the record.
      if (f == nullptr || f->asString() == b.edit->text()) continue;
      f->setAsString(b.edit->text());
    }
    m_ds->Post();
  } catch (const std::exception& e) {
    showMessageBox(MessageKind::kError, QStringLiteral("ОШИБКА"), QString::fromUtf8(e.what()));
    return false;
  }
  m_dirty = false;
  // A kRecordChanged raised during Post was skipped while m_dirty was still set, so this call
  // brings the edits to the posted values.
  show();
  return true;
}

// Throws away the typing and rereads the dataset; the dataset's own state is not changed (no
// Cancel).
void TNxDataSetMapper::revert() {
  m_dirty = false;
  show();
}

// ---- TNxNavigator ---------------------------------------------------------------------

TNxNavigator::TNxNavigator(TNxDataSet* ds, QWidget* parent) : QWidget(parent), m_ds(ds) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Each entry holds the object name that button() searches for, the glyph caption and the dataset
  // call it makes.
  struct Action {
    const char* name;
    const char* text;
    std::function<void(TNxDataSet*)> run;
  };
  const Action actions[] = {
      {"First", "|<", [](TNxDataSet* d) { d->First(); }},
      {"Prior", "<", [](TNxDataSet* d) { d->Prior(); }},
      {"Next", ">", [](TNxDataSet* d) { d->Next(); }},
      {"Last", ">|", [](TNxDataSet* d) { d->Last(); }},
      {"Insert", "+", [](TNxDataSet* d) { d->Insert(); }},
      {"Delete", "-", [](TNxDataSet* d) { d->Delete(); }},
      {"Edit", "^", [](TNxDataSet* d) { d->Edit(); }},
      {"Post", "v", [](TNxDataSet* d) { d->Post(); }},
      {"Cancel", "x", [](TNxDataSet* d) { d->Cancel(); }},
      {"Refresh", "@", [](TNxDataSet* d) { d->Requery(); }},
  };
  for (const Action& a : actions) {
    auto* b = new QPushButton(QString::fromUtf8(a.text), this);
    b->setObjectName(QString::fromLatin1(a.name));
    b->setToolTip(QString::fromLatin1(a.name));
    // The lambda takes its own copy of the function, because the actions array is local and is
    // gone when the constructor returns.
    auto run = a.run;
    connect(b, &QPushButton::clicked, this, [this, run] {
      // this->run names the member wrapper, not the captured local run, so every click goes
      // through the exception handling.
      this->run([this, run] { run(m_ds); });
    });
    layout->addWidget(b);
    m_buttons.append(b);
  }
  // Events of every kind recompute the enabled states, whatever the event kind.
  connect(ds, &TNxDataSet::dataEvent, this, [this](int) { updateButtons(); });
  updateButtons();
}

// Linear search by object name; an unknown name gives null, which updateButtons' setter tolerates.
QPushButton* TNxNavigator::button(const QString& name) const {
  for (QPushButton* b : m_buttons)
    if (b->objectName() == name) return b;
  return nullptr;
}

void TNxNavigator::run(const std::function<void()>& action) {
  // A dataset that was destroyed (QPointer cleared) makes every button a no-op.
  if (m_ds == nullptr) return;
  try {
    // EAbort is swallowed without a message; any other std::exception is shown in an error box.
    action();
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    showMessageBox(MessageKind::kError, QStringLiteral("ОШИБКА"), QString::fromUtf8(e.what()));
  }
  // Recomputed even after a failure, so the buttons match whatever state the action left behind.
  updateButtons();
}

void TNxNavigator::updateButtons() {
  const bool active = m_ds != nullptr && m_ds->Active();
  const bool browse = active && m_ds->State() == TDataSetState::dsBrowse;
  // Editing means any non-browse state of an active dataset, such as edit or insert.
  const bool editing = active && !browse;
  const bool rows = active && m_ds->RecordCount() > 0;
  const bool canModify = active && m_ds->CanModify();
  const int recNo = active ? m_ds->RecNo() : 0;
  const int count = active ? m_ds->RecordCount() : 0;
  // Example: three rows, RecNo 3, browse: First and Prior are on, Next and Last are off, Post and
  // Cancel are off, Refresh is on, and Insert, Edit and Delete follow CanModify.
  auto set = [&](const char* name, bool on) {
    if (QPushButton* b = button(QString::fromLatin1(name))) b->setEnabled(on);
  };
  set("First", rows && recNo > 1);
  set("Prior", rows && recNo > 1);
  set("Next", rows && recNo < count);
  set("Last", rows && recNo < count);
  set("Insert", canModify && browse);
  set("Delete", canModify && browse && rows);
  set("Edit", canModify && browse && rows);
  set("Post", editing);
  set("Cancel", editing);
  set("Refresh", browse);
}

// ---- Views ------------------------------------------------------------------------------

void linkViewToDataSet(QAbstractItemView* view, TNxDataSetModel* model) {
  // setModel comes first because it replaces the view's selection model, which the connection
  // below must use.
  view->setModel(model);
  // follow takes a 0-based row and ignores rows outside the model; a row already current is
  // skipped, which breaks the loop with the view-to-dataset handler.
  auto follow = [view, model](int row) {
    if (row < 0 || row >= model->rowCount()) return;
    QModelIndex current = view->currentIndex();
    if (current.isValid() && current.row() == row) return;
    // Keeps the current column when there is one, else column 0.
    view->setCurrentIndex(model->index(row, current.isValid() ? current.column() : 0));
  };
  QObject::connect(model, &TNxDataSetModel::currentRowChanged, view, follow);
  QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                   [model](const QModelIndex& current) {
                     TNxDataSet* ds = model->dataSet();
                     if (ds == nullptr || !ds->Active() || !current.isValid()) return;
                     // RecNo counts from 1: view row 1 is RecNo 2; when they already match, the
                     // move came from the dataset and is not sent back.
                     if (ds->RecNo() == current.row() + 1) return;
                     try {
                       // A failing move is reported in an error box; the view's current row is not
                       // reset.
                       ds->setRecNo(current.row() + 1);
                     } catch (const std::exception& e) {
                       showMessageBox(MessageKind::kError, QStringLiteral("ОШИБКА"),
                                      QString::fromUtf8(e.what()));
                     }
                   });
  // Initial sync, e.g. RecNo 1 selects row 0; a closed dataset leaves the view as it is.
  if (TNxDataSet* ds = model->dataSet(); ds != nullptr && ds->Active()) follow(ds->RecNo() - 1);
}

// ---- TNxLoginDialog -------------------------------------------------------------------------

TNxLoginDialog::TNxLoginDialog(const LoginRequest& request, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Регистрация"));
  auto* form = new QFormLayout;
  m_path = new QComboBox(this);
  m_path->setEditable(true);
  m_path->addItems(request.paths);
  // On an editable combo this sets the edit text even when the path is not among the listed paths.
  m_path->setCurrentText(request.path);
  m_user = new QLineEdit(request.user, this);
  m_password = new QLineEdit(request.password, this);
  m_password->setEchoMode(QLineEdit::Password);
  auto* pathLabel = new QLabel(QStringLiteral("&База данных"), this);
  auto* userLabel = new QLabel(QStringLiteral("&Пользователь"), this);
  auto* passLabel = new QLabel(QStringLiteral("Па&роль"), this);
  // The buddies make each label's & mnemonic move focus to its field.
  pathLabel->setBuddy(m_path);
  userLabel->setBuddy(m_user);
  passLabel->setBuddy(m_password);
  form->addRow(pathLabel, m_path);
  form->addRow(userLabel, m_user);
  form->addRow(passLabel, m_password);
  m_ok = new QPushButton(QStringLiteral("Ok"), this);
  // Enter accepts the dialog only while Ok is enabled.
  m_ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_path, &QComboBox::currentTextChanged, this, [this] { updateOk(); });
  connect(m_user, &QLineEdit::textChanged, this, [this] { updateOk(); });
  connect(m_password, &QLineEdit::textChanged, this, [this] { updateOk(); });
  // Evaluated once at construction, so a request without a password opens with Ok disabled.
  updateOk();
}

void TNxLoginDialog::updateOk() {
  m_ok->setEnabled(!m_path->currentText().isEmpty() && !m_user->text().isEmpty() &&
                   !m_password->text().isEmpty());
}

void TNxLoginDialog::showEvent(QShowEvent* event) {
  // Focus is set after the base show handling, which would otherwise leave it on the first
  // focusable widget.
  QDialog::showEvent(event);
  if (!m_user->text().isEmpty()) m_password->setFocus();
  else m_user->setFocus();
}

// Copies only the three texts; request.paths is left unchanged.
void TNxLoginDialog::fill(LoginRequest& request) const {
  request.path = m_path->currentText();
  request.user = m_user->text();
  request.password = m_password->text();
}

void installLoginDialog() {
  // A new dialog is built for each login; a cancelled dialog returns false and leaves the request
  // untouched.
  setLoginFunction([](LoginRequest& request) {
    TNxLoginDialog dialog(request);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.fill(request);
    return true;
  });
}

}  // namespace nx::desk
