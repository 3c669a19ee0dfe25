#pragma once
// TSqlNxBase: the database connection component over the local SQL library
// (nxsql) and, for record-level work, the engine (nxcore). It never names
// the remote client.
//
// PrepareInit(rec): TransMode below 0 becomes 3; the working path is the
// record's DbPath, overridden by a non-empty DbPath property, then its
// alias; with LoginPrompt the DbPath property is cleared; the connection
// user is UserName, else the record's Name, else the tick count / 16 as
// eight digits; it must be a plain name (validUserName), else false. The
// result: whether the database directory exists.
//
// InitSql(rec) fills the process-wide initialisation record (only the
// fields read from the configuration change at each connect) and calls
// SQLINIT; a non-zero result raises ESqlError.
//
// One SQL context per thread is shared by every connected component: the
// first SQLINIT makes it (and its configuration stays in force), later ones
// find it. The context ends when the LAST component disconnects: DoneSql
// calls SQLDONE only when no other TSqlNxBase is still registered, so a
// component that stays connected keeps working after another disconnects.
// DoneSql then removes the connection user's directories under NetPath,
// TrtPath and TmpPath when they are empty.
//
// EvalSql(c, text): runs in the working directory (restored afterwards),
// shows the statement to the debugging hook (event 104; a veto gives 0 and
// runs nothing), converts the text to code page 866 and calls SQLEVAL; the
// cursor's item count and result kind come from SQLSABRESULTS and
// NXRESULTSTYPE (-1 without a result set). The retcode and the cached error
// numbers are reset at every evaluation, creation and release of a cursor.
//
// ComplexEval reads the query description (SQLCURSORINTERNALINFO) into
// field definitions: names alias.element (element alone for one table whose
// alias is its name), "recno" for column 0, the name callback's names for
// calculated columns (expressions and aggregates, whose field number is
// negative). Types, widths and offsets are those of the packed rows (a text
// column is its field's width plus the terminating zero byte). A query of
// aggregates or constants only has one row (its packed rows end after row
// 0), whatever the number of records its result set holds.
//
// Patching a table result (kind 0) touches the result set so that it shows
// the table as it is now (NXTOUCHRESULTS into the library's result record,
// the part of SQLCURSORTOUCH this component needs) and reopens its rows.
//
// Holding a record for an edit (GetHoldRec without a buffer) holds and
// reads it (NXHOLDREADRECORD into a buffer of the table's record length):
// a record deleted since the result was made is then reported at the edit
// (-45, _erAlreadyDeleted), where a bare hold of one's own context would
// succeed and the post would write a deleted record.
//
// FindRecordInCursor reads the result's packed rows block by block (at most
// 65,520 bytes each) and compares the bytes at the column's offset; the
// dataset gives the column's offset in the item rather than its index.
//
// The default table open mode is 9: shared tables (other programs may use
// them at the same time, holds count) in photo mode (a table's first search
// takes its photo, later searches see the table as of that photo until a
// `fix`; the generated modification scripts begin with one).
//
// Every evaluation clears the library's retcode first (SQLCLEARRETCODE), so
// a script that sets none reads Null rather than the retcode of an earlier
// script.
//
// Retcode (ReadRetCode): Null when the script set none; texts in code page
// 866 become text; numbers by the engine's element types; a retcode longer
// than 1,024 bytes is read whole.

#include <QString>
#include <QStringList>
#include <functional>

#include "desk/components/nx_database.h"

namespace nx::desk {

class TSqlNxBase : public TNxDataBase {
 public:
  using MessProc = std::function<void(const QStringList& lines)>;

  explicit TSqlNxBase(const QString& name = QString());
  ~TSqlNxBase() override;

  QString UserName;
  MessProc OnOutMsg;
  const QString& connectionUser() const { return m_user; }
  static void SetDefaultOpenMode(int32_t mode);

  // Hooks of the callbacks given to nxsql (process-wide).
  static std::function<bool(int32_t msg, int32_t c, int32_t b, const QString& name)>&
  infoHook();
  static std::function<bool(const QString& file, int32_t op, int32_t code)>& ioErrorHook();
  static std::function<void(const QString& text)>& printHook();

  void DoneSql() override;
  void ExecStartSql() override;
  void HandleMsg(int32_t code, int32_t param, const QString& text) override;
  void InitSql(TIniFileRec& rec) override;
  bool PrepareInit(TIniFileRec& rec) override;
  void CallSql(const QString& text, QVariant& retcode) override;
  int32_t ComplexEval(TNxCursor& c, const QString& text, TNxDataSet* ds,
                      const std::function<QString(int)>& nameOf, TNxAliasList& aliases,
                      ErrMsgList* messages, QList<TNxFieldDef>* defs) override;
  void CreateCursor(TNxCursor& c) override;
  int32_t DeleteResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles) override;
  int32_t InsertResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles) override;
  void UpdateResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles) override;
  int32_t EvalSql(TNxCursor& c, const QString& text) override;
  void GetResult(TNxCursor& c, int32_t index, QList<uint32_t>& handles) override;
  void FreeCursor(TNxCursor& c) override;
  // Reads the rows block by block and gives the first whose bytes at
  // |offset| equal |value|'s first |length| bytes (the row in |item|), or -1.
  int32_t FindRecordInCursor(TNxCursor& c, int32_t offset, int32_t length, QByteArray& item,
                             const QByteArray& value) override;
  void GetHoldRec(int32_t table, int32_t recno, void* buffer) override;
  void ReleaseRec(int32_t table, int32_t recno) override;
  int32_t HandleFromRecNo(TNxCursor& c, int32_t table, int32_t recno) override;
  int32_t RecNoFromHandle(int32_t table, uint32_t handle) override;
  void NoRaise() override;
  void OpenResults(TNxCursor& c) override;
  int32_t SeekRead(TNxCursor& c, int32_t first, int32_t size, void* buffer) override;
  int32_t GetSqlError() override;
  int32_t GetNxError() override;
  void ReadRetCode(QVariant& value) override;
  int32_t THandleByName(const QString& table) override;

  // The names of the tables (*.nxb, any case, without extension) in the
  // working path, sorted.
  QStringList FillTablesList() const;

 private:
  void resetCaches();
  void touchResults(TNxCursor& c);
  struct ColumnDesc {
    int table = 0, field = 0, type = 0, width = 0, offset = 0;
    QByteArray coder;
  };
  bool describe(TNxCursor& c, TNxAliasList& tables, QList<int>& order,
                QList<ColumnDesc>& columns);

  QString m_user;
  int m_retState = -1;
  QVariant m_retcode;
  int32_t m_lastNx = 1;
  int32_t m_lastSql = 1;
};

}  // namespace nx::desk
