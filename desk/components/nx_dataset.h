#pragma once
// The datasets: TNxDataSet (the base of our own dataset layer, QtCore
// only), the buffered query TCustomNxQuery / TNxQuery with its window of
// rows (TSqlBuffer), the script runner TNxStoredProc and the update-script
// component TNxUpdateSQL, and the fields (TNxField).
//
// Contract of the dataset base class
// ----------------------------------
// States: Inactive, Browse, Edit, Insert (and CalcFields while calculated
// fields are computed). Open: Inactive -> Browse; Close: any -> Inactive (a
// pending edit or insert is cancelled first); Edit: Browse -> Edit;
// Insert: Browse -> Insert; Post and Cancel: Edit/Insert -> Browse; Delete:
// Browse -> Browse. A state change is announced by dataEvent(kStateChanged).
//
// Order of events (each "Before" event may raise to stop the operation;
// nothing has changed then):
//   Open    BeforeOpen, (open), AfterOpen, AfterRunSql, AfterScroll
//   Close   BeforeClose, (close), AfterClose
//   Scroll  BeforeScroll, (move), AfterScroll
//   Edit    BeforeEdit, (hold the record), AfterEdit
//   Insert  BeforeInsert, BeforeScroll, (new record), OnNewRecord,
//           AfterInsert, AfterScroll
//   Post    BeforePost, (script), AfterPost, AfterPostEx(state before)
//   Cancel  BeforeCancel, (release), AfterCancel, AfterCancelEx(state before)
//   Delete  BeforeDelete, BeforeScroll, (script), AfterDelete, AfterScroll
//   Requery BeforeRunSql, (evaluate again), AfterRunSql
// A failed operation leaves the state it started from (a failed post stays
// in Edit or Insert with the values typed).
//
// Post on scroll: any move of the current row (First, Last, Next, Prior,
// MoveBy, setRecNo, GotoBookmark, Locate) while in Edit or Insert first
// posts the pending change when a field was modified, and cancels it when
// nothing was; a post that fails stops the move.
//
// Bookmarks: 4 bytes, the item index of the row (0-based). A bookmark stays
// valid until the result set changes shape (requery, insert, delete);
// GotoBookmark clamps to the rows there are.
//
// Rows: the current index is 0-based, -1 before the first; RecNo() is
// 1-based. An empty result has RecordCount() 0, Bof() and Eof() both true.
// Each item is the packed row of the result (TNxFieldDef gives offset and
// width per field); the current row's item is copied into the active
// buffer, which edits change; the held copy keeps the values before the
// edit (oldValue).
//
// Field values (NULL encodings of the engine shown as empty, read as a null
// QVariant): char text (code page 866) up to its first zero byte, trailing
// blanks removed, NULL when the first byte is 255; array bytes, NULL when
// the last byte is 255; byte 255, int 0x8000, word 0xFFFF, number FFFFFF,
// long 0x80000000, dword 0xFFFFFFFF, float and double negative zero are
// NULL; a date is a day number (1 = 1 January 1900), 0 and 0xFFFF show
// empty.
//
// Generated modification scripts (no UpdateObject) write only data fields
// of the main table that are not auto-increment, not calculated and not
// "recno"; a NULL number is written 0, a NULL text "".
//
// Record holds: an edit holds its record (DoLockRecord) until the post's
// script runs; the script's own statement then holds, changes and releases
// it (the engine refuses a user's second hold of one record), and a post
// that fails while the dataset stays in Edit holds the record again.
//
// Retcode rules of a modification (ExecModify): a retcode that is not a
// number counts -2000000000; a positive retcode of a modify or delete
// -2000000001; a negative number raises NxSqlMasterError, and the dataset
// closes first unless the number lies in -1999999999..-1000000000; an
// insertion answering 0 raises NxSqlMasterError with 0. A generated
// modification or deletion that succeeded but changed no record (another
// user deleted it; the script answers retcode 0 all the same) raises
// _erAlreadyDeleted, and an edit stays in Edit with its values. Scripts of
// an UpdateObject answer for themselves through their retcode.
//
// Choices made here:
//   - After a delete the row that followed the deleted one becomes current
//     (the last row when the deleted one was last), as grids expect.
//   - Locate without the partial-key option answers true only when the
//     found string equals the value whole (case by the option); RowByValue
//     itself matches the beginning of a string.
//   - DllLookup searches are not offered: the SQL dialect has no `call`, so
//     Locate always searches by RowByValue.
//   - A generated insertion into a result of several tables puts the new
//     record's handle at the main alias's place in the handle array.
//   - String fields are decoded as code page 866, the code page nxsql hands
//     rows in.
//
// Thread rules: the GUI thread; a dataset and its database on one thread.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>

#include "desk/components/db_errors.h"
#include "desk/components/nx_database.h"
#include "desk/components/nx_field_def.h"
#include "desk/components/sql_params.h"
#include "desk/components/sql_parser.h"
#include "desk/components/xbits.h"

namespace nx::desk {

class TNxDataSet;
class TNxUpdateSQL;
class TNxStoredProc;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };
enum class TRaiseMode { rmSmart, rmAlwais, rmNone };
enum TLockModeBit { lmAllJoin = 1, lmCanTwise = 2 };
using TUpdateKind = UpdateKind;

// A field of a dataset: one column of the result.
class TNxField {
 public:
  TNxField(TNxDataSet* ds, int index, const TNxFieldDef& def) : m_ds(ds), m_index(index), m_def(def) {}
  const QString& FieldName() const { return m_def.name; }
  const TNxFieldDef& def() const { return m_def; }
  TFieldType DataType() const { return m_def.dataType(); }
  int index() const { return m_index; }
  bool ReadOnly = false;
  QVariant DefaultExpression;
  QVariant value() const;
  QVariant oldValue() const;
  void setValue(const QVariant& v);
  bool isNull() const { return value().isNull(); }
  QString asString() const;
  void setAsString(const QString& text);
  double asFloat() const { return value().toDouble(); }
  // The value of this field in |item| (a packed row).
  QVariant valueIn(const QByteArray& item) const;
  // Writes |v| into |item| (no state checks).
  void writeTo(QByteArray& item, const QVariant& v) const;
  static QString textOf(const QVariant& v, TFieldType type);

 private:
  TNxDataSet* m_ds;
  int m_index;
  TNxFieldDef m_def;
};

class TNxDataSet : public QObject {
  Q_OBJECT
 public:
  enum DataEventKind { kActiveChanged, kDataSetChanged, kRecordChanged, kScrolled, kStateChanged };
  using Notify = std::function<void(TNxDataSet*)>;
  using StateNotify = std::function<void(TNxDataSet*, TDataSetState)>;
  using UserSend = std::function<void(TNxDataSet*, int code, const QString& msg, bool& handled)>;

  explicit TNxDataSet(const QString& name = QString(), QObject* parent = nullptr);
  ~TNxDataSet() override;

  QString name() const { return objectName(); }

  // ---- Properties -----------------------------------------------------------
  TNxDataBase* DataBase() const { return m_db; }
  void setDataBase(TNxDataBase* db);
  bool AutoActive() const { return m_autoActive; }
  void setAutoActive(bool on);
  const QStringList& Script() const { return m_script; }
  void setScript(const QStringList& lines);
  void setScriptText(const QString& text) { setScript(text.split(u'\n')); }
  SqlParams& Params() { return m_params; }
  SqlParam* ParamByName(const QString& name);
  int ParamCount() const { return int(m_params.size()); }
  QStringList CalcNames;
  bool CalcFieldsOnly = false;
  bool DoLockRecord = true;
  bool ReadOnly = false;
  bool ParamsInMacro = false;
  bool DllLookup = false;
  QString MainAlias;
  int LockMode = 0;
  TRaiseMode RaiseMode = TRaiseMode::rmSmart;
  int RefreshDelay() const { return m_refreshDelay; }
  void setRefreshDelay(int ms);
  TNxDataSet* DataSource() const { return m_master; }
  void setDataSource(TNxDataSet* master);
  TNxUpdateSQL* UpdateObject() const { return m_updateObject; }
  void setUpdateObject(TNxUpdateSQL* u);
  TMacrosList* MacrosList = nullptr;
  bool CanModify() const;

  // ---- Events -------------------------------------------------------------------
  Notify BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
      BeforeScroll, AfterScroll, AfterRunSql, BeforeRunSql, OnCalcFields, OnNewRecord,
      OnFieldsCreated, OnRefreshDelay;
  StateNotify AfterPostEx, AfterCancelEx;
  UserSend OnUserSend;
  // A failed post, edit or delete: the handler chooses fail (the failure
  // goes on, the default), abort (EAbort) or retry (the operation runs again).
  using ErrorEvent = std::function<void(TNxDataSet*, const std::exception&, TDataAction&)>;
  ErrorEvent OnPostError, OnEditError, OnDeleteError;
  TNxDataBase::GetMacroEvent OnGetMacro;

  // ---- State and navigation ------------------------------------------------------
  bool Active() const { return m_state != TDataSetState::dsInactive; }
  void setActive(bool on);
  void Open() { setActive(true); }
  void Close() { setActive(false); }
  TDataSetState State() const { return m_state; }
  int32_t RecordCount() const { return Active() ? m_cursor.count : 0; }
  int32_t RecNo() const { return m_current + 1; }
  void setRecNo(int32_t n);
  bool Bof() const { return m_bof; }
  bool Eof() const { return m_eof; }
  bool IsEmpty() const { return RecordCount() == 0; }
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int n);
  QByteArray GetBookmark() const;
  void GotoBookmark(const QByteArray& bookmark);
  bool Modified() const { return m_modified; }

  void Edit() { withRetry(OnEditError, [this] { doEdit(); }); }
  void Insert();
  void InsCopy();
  void Post() { withRetry(OnPostError, [this] { doPost(); }); }
  void Cancel();
  void Delete() { withRetry(OnDeleteError, [this] { doDelete(); }); }
  void CheckBrowseMode();
  void Refresh() { InternalRefresh(); }

  // ---- Fields ----------------------------------------------------------------------
  const QList<TNxFieldDef>& FieldDefs() const { return m_defs; }
  int FieldCount() const { return int(m_fields.size()); }
  TNxField* Fields(int i) const { return m_fields.value(i).get(); }
  TNxField* FindField(const QString& name) const;
  TNxField* FieldByName(const QString& name) const;
  // The item (packed row) of row |index| (0-based); empty when none.
  QByteArray itemAt(int32_t index);
  const QByteArray& activeBuffer() const { return m_buffer; }
  const QByteArray& heldCopy() const { return m_heldCopy; }

  // ---- Results and records ---------------------------------------------------------
  const TNxCursor& cursor() const { return m_cursor; }
  const TNxAliasList& aliases() const { return m_aliases; }
  QString GetMainTable() const;
  int32_t GetMainRecNo();
  int32_t GetAliasRecNo(const QString& alias);
  uint32_t GetMainRHandle() const { return m_handles.value(0, 0xFFFFFFFFu); }
  int AliasIndex(const QString& alias) const;
  void HoldCurrent(TUpdateKind kind);
  void ReleaseCurrent();
  bool held() const { return m_held; }
  const QList<uint32_t>& handles() const { return m_handles; }
  QList<uint32_t>& handles() { return m_handles; }
  void Requery();
  void Reorder(const QStringList& fields);
  bool Locate(const QString& field, const QVariant& value, bool caseInsensitive = false,
              bool partialKey = false);
  QVariant Lookup(const QString& keyField, const QVariant& value, const QString& resultField);
  int32_t RowByValue(TNxField* field, const QString& text);
  void RefreshParams();
  // A master change waiting for the refresh delay; flushRefresh runs it now.
  bool refreshPending() const { return m_timer && m_timer->isActive(); }
  void flushRefresh() {
    if (refreshPending()) refreshFromMaster();
  }
  void SetParamsFromCursor();
  void InsertElement(TNxDataSet* other) { UpdateElement(other, TUpdateKind::kInsert); }
  void ReplaceElement(TNxDataSet* other) { UpdateElement(other, TUpdateKind::kModify); }
  void DeleteElement();
  bool UserSendHandle(int code, const QString& text);
  QVariant retcode() const { return m_retcode; }
  void setRetcode(const QVariant& v) { m_retcode = v; }
  int32_t lastNxError() const { return m_lastNx; }
  int32_t lastSqlError() const { return m_lastSql; }
  void setErrorCodes(int32_t nx, int32_t sql) { m_lastNx = nx, m_lastSql = sql; }
  bool errorHandled() const { return m_handled; }
  ErrMsgList& messageList() { return m_messages; }
  // The generated script of |kind| for the current record (no UpdateObject).
  QString GeneratedScript(TUpdateKind kind);

  // ---- Row marks (1-based rows; -1 when none) -----------------------------------
  void SetMarker(int32_t n, bool on);
  bool GetMarker(int32_t n) const;
  void InvertMark(int32_t n);
  void InvertAll();
  void MarkRows(int32_t first, int32_t last, bool on);
  void SelectAll(bool on);
  int32_t MarkCount() const;
  int32_t FirstMarker() const;
  int32_t NextMarker(int32_t n) const;
  void MakeMarkedCursor(const QString& alias);
  void MarkedToDS(const QString& alias, TNxDataSet* ds);
  const TNxCursor& markedCursor() const { return m_marked; }

  QString GetCalculateName(int index) const;
  // Owned by a TNxUpdateSQL (its internal script components).
  void setServed(TNxDataSet* served) { m_served = served; }

 signals:
  void dataEvent(int kind);

 protected:
  // Fills |out| with item |index|; false when there is none.
  virtual bool readItem(int32_t index, QByteArray& out);
  virtual void windowOpened() {}
  virtual void windowClosed() {}
  virtual void invalidateWindow() {}
  void InternalRefresh();
  void RecreateCursor(bool withDefs);
  void CheckConnect();
  void doOpen();
  void doClose();
  void CheckException(const EDatabaseError& e);
  void showRetcodeMessage();
  void takeCodes();
  TNxDataBase* m_db = nullptr;
  TNxCursor m_cursor;
  QList<TNxFieldDef> m_defs;
  bool m_handled = false;
  bool m_working = false;
  QVariant m_retcode;
  int32_t m_lastNx = 0, m_lastSql = 0;
  TNxDataSet* m_served = nullptr;  // for an update component's scripts
  ErrMsgList m_messages;
  void fire(const Notify& n) {
    if (n) n(this);
  }
  QString preprocess(const QString& text, ErrMsgList* messages, bool updateScript);
  friend class TNxUpdateSQL;
  friend class TNxField;

 private:
  template <typename Body>
  void withRetry(const ErrorEvent& handler, Body body) {
    for (;;) {
      try {
        body();
        return;
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception& e) {
        TDataAction action = TDataAction::daFail;
        if (handler) handler(this, e, action);
        if (action == TDataAction::daFail) throw;
        if (action == TDataAction::daAbort) Abort();
      }
    }
  }
  void doEdit();
  void doPost();
  void doDelete();
  void setState(TDataSetState s);
  void loadCurrent();
  void moveTo(int32_t index);
  int32_t ExecModify(TUpdateKind kind);
  int32_t runModification(TUpdateKind kind, int32_t recno);
  int32_t retcodeNumber(TUpdateKind kind) const;
  void UpdateElement(TNxDataSet* other, TUpdateKind kind);
  void createFields();
  void fieldChanged();
  void onMasterEvent(int kind);
  void refreshFromMaster();

  bool m_autoActive = false;
  QStringList m_script;
  SqlParams m_params;
  int m_refreshDelay = 250;
  std::unique_ptr<QTimer> m_timer;
  QPointer<TNxDataSet> m_master;
  QMetaObject::Connection m_masterConnection;
  TNxUpdateSQL* m_updateObject = nullptr;
  TDataSetState m_state = TDataSetState::dsInactive;
  TNxCursor m_marked;
  int32_t m_current = -1;
  bool m_bof = true, m_eof = true;
  TNxAliasList m_aliases;
  std::unique_ptr<TXBits> m_marks;
  QList<uint32_t> m_handles;
  QByteArray m_heldCopy;
  bool m_held = false;
  bool m_modified = false;
  QByteArray m_buffer;
  QList<std::shared_ptr<TNxField>> m_fields;
  bool m_fullOpening = false;
  bool m_closing = false;
};

// The window of rows of a query: capacity even, at most 65,520 bytes; a
// move keeps the overlapping part and reads the rest in one BlockRead.
class TSqlBuffer {
 public:
  using Reader = std::function<int32_t(int32_t first, int32_t size, char* buffer)>;
  void open(int32_t capacity, int32_t itemLength, Reader reader);
  void close();
  void invalidate() { m_first = m_last = 0; m_delivered = -1; }
  // Item |a| of |count| (clamped); nullptr when none.
  const char* item(int32_t a, int32_t count);
  int32_t capacity() const { return m_capacity; }
  int32_t first() const { return m_first; }
  int32_t last() const { return m_last; }

 private:
  QByteArray m_buffer;
  int32_t m_capacity = 0;
  int32_t m_itemLength = 0;
  int32_t m_first = 0, m_last = 0;
  int32_t m_delivered = -1;
  bool m_guard = false;
  Reader m_reader;
};

class TCustomNxQuery : public TNxDataSet {
  Q_OBJECT
 public:
  explicit TCustomNxQuery(const QString& name = QString(), QObject* parent = nullptr);
  int32_t RecPerBuf() const { return m_recPerBuf; }
  void setRecPerBuf(int32_t n);
  const TSqlBuffer& window() const { return m_window; }
  // SeekRead on the main cursor.
  int32_t BlockRead(int32_t first, char* buffer, int32_t size);

 protected:
  bool readItem(int32_t index, QByteArray& out) override;
  void windowOpened() override;
  void windowClosed() override { m_window.close(); }
  void invalidateWindow() override { m_window.invalidate(); }

 private:
  int32_t m_recPerBuf = 25;
  TSqlBuffer m_window;
};

using TNxQuery = TCustomNxQuery;

class TNxStoredProc : public TNxDataSet {
  Q_OBJECT
 public:
  using TNxDataSet::TNxDataSet;
  void ExecNoSelect();
  bool ownedByUpdate = false;
};

// Three scripts that write a served dataset's changes back.
class TNxUpdateSQL : public QObject {
  Q_OBJECT
 public:
  using KindEvent = std::function<void(TNxUpdateSQL*, TNxDataSet*, TUpdateKind)>;
  explicit TNxUpdateSQL(const QString& name = QString(), QObject* parent = nullptr);
  ~TNxUpdateSQL() override;
  QString name() const { return objectName(); }
  QStringList SQL(TUpdateKind kind) const { return m_sql[int(kind)]; }
  void setSQL(TUpdateKind kind, const QStringList& lines);
  void setModifySQL(const QString& text) { setSQL(TUpdateKind::kModify, text.split(u'\n')); }
  void setInsertSQL(const QString& text) { setSQL(TUpdateKind::kInsert, text.split(u'\n')); }
  void setDeleteSQL(const QString& text) { setSQL(TUpdateKind::kDelete, text.split(u'\n')); }
  TNxDataSet* DataSet() const { return m_dataSet; }
  void setDataSet(TNxDataSet* ds) { m_dataSet = ds; }
  TNxStoredProc* Query(TUpdateKind kind);
  void SetParams(TUpdateKind kind);
  void ExecSQL(TUpdateKind kind);
  void Apply(TUpdateKind kind) {
    SetParams(kind);
    ExecSQL(kind);
  }
  QVariant retcode() const { return m_retcode; }
  bool errorHandled() const { return m_handled; }
  KindEvent OnSetParams, OnExecuted;
  TNxDataBase::GetMacroEvent OnGetMacro;

 private:
  QStringList m_sql[3];
  std::unique_ptr<TNxStoredProc> m_procs[3];
  TNxDataSet* m_dataSet = nullptr;
  QVariant m_retcode;
  bool m_handled = false;
};

}  // namespace nx::desk
