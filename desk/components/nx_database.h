#pragma once
// TNxDataBase: the abstract database connection component, the process-wide
// registry of connected components (TNxDataBases), the configuration read
// at connect (TIniFileRec), aliases and the command-line switches.
//
// The datasets (nx_dataset.h) reach their database only through the virtual
// operations of TNxDataBase; TSqlNxBase (sql_nx_base.h) implements them over
// nxsql and nxcore, and tests implement them over a fake database. An
// operation this class does not implement raises ENxDbError "Abstract error"
// (the platform's abstract-operation error).
//
// Connecting (setActive(true); the same value again does nothing; while the
// owner form is still loading the value is only remembered):
//   1. the login user name and password are cleared;
//   2. an earlier registration is dropped; the yield position is ypFirst;
//   3. repeat: Active := true, Registering (when not registered) and
//      DoAfterConnect. Any other exception: Active := false and re-raised.
//      An ENxDbError: Active := false, OnConnectError decides (default
//      fail): fail re-raises, abort ends with EAbort, retry repeats. After
//      every attempt the yield position is ypNext, so the command line is
//      read once;
//   4. the login password is cleared again: it is never kept after a
//      connect (success or failure);
//   5. every registered dataset with AutoActive opens.
// Disconnecting: the registered datasets close, DoBeforeDisconnect,
// Unregistering, DoAfterDisconnect, Active := false.
//
// Registration (TNxDataBases::RegisterNxBase): the configuration file is
// found (findIniPath) and read into a TIniFileRec, DoBeforeConnect(rec),
// the login (a cancelled login is EAbort), PrepareInit(rec) (false raises
// _erBadIniRec), the connect progress (unless HideConnect), InitSql(rec),
// the connect-user hook when asked (its failure runs DoneSql and is
// re-raised), then the component joins the registry and ExecStartSql runs.
//
// Configuration file (findIniPath): $NORVEX_INI when set; else the
// program's own name with ".INI" (".ini") in the program's directory; else
// NORVEX.INI where the engine looks for it (engine/os/ini_file.h); else the
// temporary directory plus "/NORVEX.INI", which need not exist: every key
// then takes its default (readIniRec lists keys and defaults).
//
// Aliases (CheckAlias): the path without its final separator is looked up
// as a key of [Aliases]; if absent, "." followed by the path. A value found
// replaces the path (a separator appended when missing).
//
// Command-line switches (CheckParams): -U:name, -P:password, -DB:path,
// -DLG:Y|N (also with '/', any case); "DEBUG" is the debugging hook's
// (debug_hook.h). A password on the command line is visible to every user
// of the machine (ps): it is accepted, and a warning goes to standard
// error. The environment variable NORVEX_PASSWORD is the quiet way to give
// it; the switch wins when both are given.
//
// User names: a connection user name names the per-user directories under
// NetPath, TrtPath and TmpPath, so it must be a plain name: letters, digits
// and '_', at most 8 characters (validUserName). PrepareInit refuses any
// other name (it never becomes part of a path).
//
// A start script (ExecStartSql) that fails unregisters the component again
// before the failure goes on, so a component is never left half connected.
// Unless HideConnect, the connect progress form (ConnectProgress below) is
// shown from just before InitSql to the end of the registration, whatever
// happens in between.
//
// Thread rules: everything runs on the GUI thread; the registry is
// process-wide and not locked.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>

#include "desk/components/db_errors.h"
#include "desk/components/nx_field_def.h"
#include "desk/components/sql_parser.h"

namespace nx::os {
class IniFile;
}

namespace nx::desk {

class TNxDataSet;
class TNxDataBases;
class TMacrosList;

enum class TYieldPos { ypFirst, ypNext, ypLast, ypCrash };
enum class TDataAction { daFail, daAbort, daRetry };
enum class TDataEvent { deBaseActivated, deBaseDeactivated };

// The handle of one statement's evaluation.
struct TNxCursor {
  int32_t cursor = -1;      // -1 none; 0 the shared default cursor (never closed here)
  int32_t count = 0;        // items of the result
  int32_t tables = 0;       // tables of the result (from the query description)
  int32_t itemLength = 0;   // bytes of one item
  int32_t kind = -1;        // -1 no result set; 0 table result; 3, 4, 6 engine kinds
  void clear() { *this = TNxCursor(); }
};
inline void ClearCursorRec(TNxCursor& c) { c.clear(); }

// The configuration of one connect.
struct TIniFileRec {
  const nx::os::IniFile* ini = nullptr;
  int32_t TaskHandles = 5;
  int32_t NxHandles = 100;
  int32_t TablesCnt = 10;
  int32_t LockTout = 10;
  int32_t TransMode = -1;
  int32_t TransTout = 10;
  int32_t Chanels = 0;
  int32_t Messages = 0;
  int32_t ServerNo = -1;
  int32_t LocalID = -1;
  QString Name;
  QString DbPath;
  QString MsgPath;
  QString NetPath;
  QString TrtPath;
  QString TmpPath;
};

// One table of a result: alias, table name and table handle.
struct TNxAlias {
  QString alias;
  QString table;
  int32_t handle = -1;
};
using TNxAliasList = QList<TNxAlias>;

// Globals of the connection unit.
QString& IniPath();         // the configuration file found at the last connect
int64_t& NxConnectTimeOut();  // tick count (ms) taken when the library start begins
// The temporary directory without a trailing separator.
QString tempDirectory();
// Where the configuration file is (rules above) and the temporary directory.
QString findIniPath();
// Fills |rec| from |ini| by the table of keys and defaults; sets the macro path.
void readIniRec(const nx::os::IniFile& ini, TIniFileRec& rec);
// The alias's path for |path| (rules above), or |path|.
QString CheckAlias(const nx::os::IniFile& ini, const QString& path);
// Letters, digits and '_', 1 to 8 characters.
bool validUserName(const QString& name);

// The switches of the command line.
struct TCmdParams {
  QString user, password, dbPath;
  bool hasUser = false, hasPassword = false, hasDbPath = false, hasDlg = false;
  bool dlg = false;
};
// Reads the switches of |arguments| (the first is the program); warns on
// standard error when a password is given on the command line; a password
// from NORVEX_PASSWORD when the switch is absent.
TCmdParams CheckParams(const QStringList& arguments);
// The arguments the components read (default: QCoreApplication's, or none).
QStringList& programArguments();

// The login dialog: given the choices, fills path, user and password; false
// when cancelled. The widgets library installs TNxLoginDialog.
struct LoginRequest {
  QStringList paths;  // sorted, without duplicates; the selected one first
  QString path, user, password;
};
using LoginFunction = std::function<bool(LoginRequest& request)>;
LoginFunction setLoginFunction(LoginFunction fn);
bool runLoginDialog(LoginRequest& request);

// The connect progress form: shown with the display path (RtPath) and the
// working path while a component registers, unless its HideConnect is set;
// destroying the object closes it. The widgets library installs
// TNxLogProgress; without it nothing is shown.
class ConnectProgress {
 public:
  virtual ~ConnectProgress() = default;
};
using ConnectProgressFunction =
    std::function<std::unique_ptr<ConnectProgress>(const QString& rtPath, const QString& path)>;
ConnectProgressFunction setConnectProgressFunction(ConnectProgressFunction fn);
std::unique_ptr<ConnectProgress> showConnectProgress(const QString& rtPath, const QString& path);

class TNxDataBase {
 public:
  using NotifyEvent = std::function<void(TNxDataBase* sender)>;
  using BeforeConnectEvent = std::function<void(TNxDataBase* sender, TIniFileRec& rec)>;
  using GetMacroEvent = std::function<void(TNxDataBase* sender, QString& s, bool& found)>;
  using ConnectErrorEvent =
      std::function<void(TNxDataBase* sender, const ENxDbError& e, TDataAction& action)>;
  using YieldHook = std::function<void(TNxDataBase* sender, TYieldPos pos, int& result)>;

  explicit TNxDataBase(const QString& name = QString());
  virtual ~TNxDataBase();
  TNxDataBase(const TNxDataBase&) = delete;
  TNxDataBase& operator=(const TNxDataBase&) = delete;

  const QString& name() const { return m_name; }
  void setName(const QString& n) { m_name = n; }
  QString ownerName;
  QString DebugName() const { return ownerName + QStringLiteral(".") + m_name; }

  // ---- Connection -----------------------------------------------------------
  bool active() const { return m_active; }
  void setActive(bool on);
  bool Connect() { setActive(true); return m_active; }
  void Disconnect() { setActive(false); }
  // Form loading: setActive only remembers; loaded() applies the switches
  // and the remembered value.
  void beginLoading() { m_loading = true; }
  void loaded();
  bool registered() const { return m_registry != nullptr; }

  QString DbPath() const { return m_dbPath; }
  void setDbPath(const QString& p);
  QString GetPath() const { return m_path.isEmpty() ? m_dbPath : m_path; }
  QString GetRtPath() const { return m_rtPath.isEmpty() ? m_dbPath : m_rtPath; }
  QString GetUser() const { return m_loginUser.isEmpty() ? m_user2 : m_loginUser; }
  QString GetPass() const { return m_loginPass.isEmpty() ? m_pass2 : m_loginPass; }
  void setConfiguredUser(const QString& u) { m_user2 = u; }
  void setConfiguredPassword(const QString& p) { m_pass2 = p; }
  const QStringList& StartSql() const { return m_startSql; }
  void setStartSql(const QStringList& s);
  bool HideConnect = true;
  bool LoginPrompt = false;
  bool connectUser = false;
  bool OpenShare() const { return m_openShare; }
  void setOpenShare(bool on);
  TMacrosList* MacrosList = nullptr;
  int32_t serverVersion() const { return m_serverVersion; }
  int32_t lastRecCount() const { return m_lastRecCount; }
  TYieldPos yieldPos() const { return m_yieldPos; }
  const ErrMsgList& messages() const { return m_messages; }
  ErrMsgList& messages() { return m_messages; }
  TNxDataSet* workingDataSet() const { return m_workingDataSet; }
  int workingDepth() const { return m_workDepth; }

  // ---- Events ---------------------------------------------------------------
  BeforeConnectEvent OnBeforeConnect;
  NotifyEvent OnAfterConnect, OnBeforeDisconnect, OnAfterDisconnect;
  GetMacroEvent OnGetMacro;
  ConnectErrorEvent OnConnectError;
  NotifyEvent OnConnectUser;
  YieldHook OnYield;

  // ---- Datasets ---------------------------------------------------------------
  void RegisterDataSet(TNxDataSet* ds);
  void UnRegisterDataSet(TNxDataSet* ds);
  void NotifyDataSets(TDataEvent event);
  const QList<TNxDataSet*>& dataSets() const { return m_dataSets; }

  // ---- Waiting and macros -------------------------------------------------------
  int StartWait();
  void StopWait(int cursor = 0);
  void GetMacro(QString& s);

  // ---- Virtual operations (slot order of the component) --------------------------
  virtual void DoAfterConnect();
  virtual void DoBeforeDisconnect();
  virtual void DoneSql();
  virtual void DoYield();
  virtual void ExecStartSql();
  virtual void HandleMsg(int32_t code, int32_t param, const QString& text);
  virtual void DefaultConnectUser();
  virtual void InitSql(TIniFileRec& rec);
  virtual bool PrepareInit(TIniFileRec& rec);
  virtual void Registering();
  virtual void Unregistering();
  virtual void CallSql(const QString& text, QVariant& retcode);
  // Evaluates |text| on |c| for |ds|; with |defs| the cursor is created and
  // the query description becomes field definitions and aliases. Gives the
  // evaluation's result.
  virtual int32_t ComplexEval(TNxCursor& c, const QString& text, TNxDataSet* ds,
                              const std::function<QString(int)>& nameOf, TNxAliasList& aliases,
                              ErrMsgList* messages, QList<TNxFieldDef>* defs);
  virtual void CreateCursor(TNxCursor& c);
  virtual int32_t CursorOrder(TNxCursor& c, const QList<int32_t>& keys);
  virtual TDataAction DefaultConnectError(const ENxDbError& e);
  virtual void DefaultGetMacro(QString& s);
  // Item counts after the change.
  virtual int32_t DeleteResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles);
  virtual int32_t InsertResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles);
  virtual void UpdateResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles);
  virtual int32_t EvalSql(TNxCursor& c, const QString& text);
  // Row |index| of the result: one record handle per table of the result.
  virtual void GetResult(TNxCursor& c, int32_t index, QList<uint32_t>& handles);
  virtual int32_t FindRecordInCursor(TNxCursor& c, int32_t column, int32_t compareLength,
                                     QByteArray& item, const QByteArray& value);
  virtual void InsertResults(TNxCursor& c, const QString& table, const QList<int32_t>& recnos);
  virtual void FreeCursor(TNxCursor& c);
  virtual void GetHoldRec(int32_t table, int32_t recno, void* buffer);
  virtual void ReleaseRec(int32_t table, int32_t recno);
  virtual int32_t HandleFromRecNo(TNxCursor& c, int32_t table, int32_t recno);
  virtual int32_t RecNoFromHandle(int32_t table, uint32_t handle);
  virtual void NoRaise();
  virtual void OpenResults(TNxCursor& c);
  virtual int32_t SeekRead(TNxCursor& c, int32_t first, int32_t size, void* buffer);
  virtual int32_t GetSqlError();
  virtual int32_t GetNxError();
  virtual void ReadRetCode(QVariant& value);
  virtual int32_t THandleByName(const QString& table);
  virtual void CursorEdit();

 protected:
  // Every registered dataset lets go of the component (destruction).
  void releaseDataSets();
  [[noreturn]] void abstractError(const char* what) const;
  void setServerVersion(int32_t v) { m_serverVersion = v; }
  void setWorkingDataSet(TNxDataSet* ds) { m_workingDataSet = ds; }
  void setLastRecCount(int32_t n) { m_lastRecCount = n; }
  void setPath(const QString& p) { m_path = p; }
  // The login: fills RtPath, user and password; false when cancelled.
  bool GetLogin(const nx::os::IniFile& ini, TYieldPos pos);

 private:
  friend class TNxDataBases;
  void internalConnect();
  void internalDisconnect();

  QString m_name;
  bool m_active = false;
  bool m_loading = false;
  bool m_streamedActive = false;
  ErrMsgList m_messages;
  QStringList m_startSql;
  TYieldPos m_yieldPos = TYieldPos::ypFirst;
  QList<TNxDataSet*> m_dataSets;
  QString m_dbPath, m_path, m_rtPath;
  QString m_loginUser, m_loginPass, m_user2, m_pass2;
  TNxDataBases* m_registry = nullptr;
  int32_t m_lastRecCount = 0;
  bool m_openShare = true;
  int32_t m_serverVersion = 0;
  int m_workDepth = 0;
  TNxDataSet* m_workingDataSet = nullptr;
};

// The process-wide registry of connected components.
class TNxDataBases {
 public:
  static TNxDataBases& instance();
  void RegisterNxBase(TNxDataBase* db);
  void UnregisterNxBase(TNxDataBase* db);
  bool started() const { return m_started; }
  const QList<TNxDataBase*>& bases() const { return m_bases; }
  bool contains(const TNxDataBase* db) const { return m_bases.contains(db); }

 private:
  QList<TNxDataBase*> m_bases;
  bool m_started = false;
};

}  // namespace nx::desk
