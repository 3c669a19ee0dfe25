#pragma once
// Widgets over datasets and the login dialog.
//
// TNxDataSetMapper binds line edits to fields of a dataset with manual
// submit: the edits show the current row's values and follow every move
// of the dataset; what is typed stays in the widgets until submit(), which
// puts the dataset into Edit (unless it is inserting), writes every edited
// text into its field and posts; revert() shows the row's values again.
// A failed post leaves the dataset in Edit with the texts typed and gives
// false.
//
// TNxNavigator: buttons First, Prior, Next, Last, Insert, Delete, Edit,
// Post, Cancel, Refresh (named "First", ...), enabled by the dataset's
// state. A failure of an action goes to the message box seam.
//
// linkViewToDataSet: the current row of an item view over a
// TNxDataSetModel and the dataset's current row follow each other.
//
// TNxLoginDialog: caption "Регистрация", combo box "&База данных", edits
// "&Пользователь" and "Па&роль" (shown as '*'), buttons "Ok" and "Отмена";
// "Ok" is enabled only while all three are non-empty; on show the focus is
// on the password when a user name is present, else on the user name.
// installLoginDialog puts it behind the components' login seam.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "desk/components/nx_database.h"
#include "desk/components/nx_dataset.h"

class QAbstractItemView;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace nx::desk {

class TNxDataSetModel;

class TNxDataSetMapper : public QObject {
  Q_OBJECT
 public:
  explicit TNxDataSetMapper(TNxDataSet* ds, QObject* parent = nullptr);
  void addMapping(QLineEdit* edit, const QString& fieldName);
  bool submit();
  void revert();
  bool dirty() const { return m_dirty; }

 private:
  struct Binding {
    QPointer<QLineEdit> edit;
    QString field;
  };
  void show();
  QPointer<TNxDataSet> m_ds;
  QList<Binding> m_bindings;
  bool m_dirty = false;
  bool m_showing = false;
};

class TNxNavigator : public QWidget {
  Q_OBJECT
 public:
  explicit TNxNavigator(TNxDataSet* ds, QWidget* parent = nullptr);
  QPushButton* button(const QString& name) const;

 private:
  void updateButtons();
  void run(const std::function<void()>& action);
  QPointer<TNxDataSet> m_ds;
  QList<QPushButton*> m_buttons;
};

void linkViewToDataSet(QAbstractItemView* view, TNxDataSetModel* model);

class TNxLoginDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TNxLoginDialog(const LoginRequest& request, QWidget* parent = nullptr);
  void fill(LoginRequest& request) const;
  QComboBox* pathBox() const { return m_path; }
  QLineEdit* userEdit() const { return m_user; }
  QLineEdit* passwordEdit() const { return m_password; }
  QPushButton* okButton() const { return m_ok; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void updateOk();
  QComboBox* m_path;
  QLineEdit* m_user;
  QLineEdit* m_password;
  QPushButton* m_ok;
};

void installLoginDialog();

}  // namespace nx::desk
