/*
 * Finds and reads the configuration file, parses command-line switches and runs the login for
 * database components, then adds connected components to a single process-wide registry.
 * setActive(true) loops over internalConnect until it succeeds or OnConnectError stops it.
 * TNxDataBases::RegisterNxBase reads the ini, logs in, calls the virtual init hooks and appends
 * the component. The login dialog and connect progress form are pluggable std::function slots held
 * in function-local statics. Most virtual operations in the base raise "Abstract error"; only a
 * few return harmless defaults.
 */
#include "desk/components/nx_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

#include "desk/components/code_page_text.h"
#include "desk/components/component_messages.h"
#include "desk/components/debug_hook.h"
#include "desk/components/macros_list.h"
#include "desk/components/nx_dataset.h"
#include "engine/os/ini_file.h"

namespace nx::desk {
namespace {

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }
QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// An empty path stays empty; either slash style counts as a separator already present.
QString withSeparator(const QString& path) {
  if (path.isEmpty() || path.endsWith(u'/') || path.endsWith(u'\\')) return path;
  return path + u'/';
}

// A path of one character is kept as is, so "/" is not reduced to an empty string.
QString withoutSeparator(const QString& path) {
  QString p = path;
  if (p.size() > 1 && (p.endsWith(u'/') || p.endsWith(u'\\'))) p.chop(1);
  return p;
}

// Function-local static, created on first use; it stays empty until setLoginFunction installs a
// dialog.
LoginFunction& loginFunction() {
  static LoginFunction fn;
  return fn;
}

}  // namespace

QString& IniPath() {
  static QString path;
  return path;
}

int64_t& NxConnectTimeOut() {
  static int64_t ticks = 0;
  return ticks;
}

// Captured once on the first call. A later change to QCoreApplication's arguments is not seen, but
// callers may edit the returned list through the reference.
QStringList& programArguments() {
  static QStringList args = QCoreApplication::instance() != nullptr
                                ? QCoreApplication::arguments()
                                : QStringList();
  return args;
}

// Falls back to the working directory when Qt reports no temp path.
QString tempDirectory() {
  QString t = QDir::tempPath();
  if (t.isEmpty()) t = QDir::currentPath();
  return withoutSeparator(t);
}

// The first hit wins. The upper-case ".INI" is tried before ".ini" next to the executable. The
// final fallback path is returned even if no file exists there.
QString findIniPath() {
  QByteArray env = qgetenv("NORVEX_INI");
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  if (QCoreApplication::instance() != nullptr) {
    QFileInfo program(QCoreApplication::applicationFilePath());
    for (const QString& ext : {QStringLiteral(".INI"), QStringLiteral(".ini")}) {
      QString candidate = program.absolutePath() + u'/' + program.completeBaseName() + ext;
      if (QFileInfo(candidate).isFile()) return candidate;
    }
  }
  std::string found = nx::os::LocateIniFile();
  if (!found.empty()) return QFileInfo(fromStd(found)).absoluteFilePath();
  return tempDirectory() + QStringLiteral("/NORVEX.INI");
}

// NetPath, TrtPath and TmpPath default to the temp directory, and the other paths default to
// empty. The macro path is set globally here as a side effect of every connect.
void readIniRec(const nx::os::IniFile& ini, TIniFileRec& rec) {
  std::string tmp = utf8(tempDirectory());
  rec.ini = &ini;
  rec.TaskHandles = ini.GetInt("Handles", "TaskHandles", 5);
  rec.NxHandles = ini.GetInt("Handles", "NxHandles", 100);
  rec.TablesCnt = ini.GetInt("Limits", "TablesCnt", 10);
  rec.LockTout = ini.GetInt("Limits", "LockTout", 10);
  rec.TransMode = ini.GetInt("Limits", "TransMode", -1);
  rec.TransTout = ini.GetInt("Limits", "TransTout", 10);
  rec.Chanels = ini.GetInt("Counts", "Chanels", 0);
  rec.Messages = ini.GetInt("Counts", "Messages", 0);
  rec.ServerNo = ini.GetInt("ID", "ServerNo", -1);
  rec.LocalID = ini.GetInt("ID", "LocalID", -1);
  rec.Name = fromStd(ini.GetString("Paths", "Name", ""));
  rec.DbPath = fromStd(ini.GetString("Paths", "DbPath", ""));
  rec.MsgPath = fromStd(ini.GetString("Paths", "MsgPath", ""));
  rec.NetPath = fromStd(ini.GetString("Paths", "NetPath", tmp));
  rec.TrtPath = fromStd(ini.GetString("Paths", "TrtPath", tmp));
  rec.TmpPath = fromStd(ini.GetString("Paths", "TmpPath", tmp));
  setMacrosPath(fromStd(ini.GetString("Macros", "Path", "")));
}

// For "C:/db/" the key "C:/db" is tried first, then ".C:/db/". If found, the value gets a trailing
// separator; otherwise the path is returned unchanged.
QString CheckAlias(const nx::os::IniFile& ini, const QString& path) {
  QString key = withoutSeparator(path);
  if (path.endsWith(u'/') || path.endsWith(u'\\')) key = path.left(path.size() - 1);
  std::optional<std::string> v = ini.Get("Aliases", utf8(key));
  if (!v) v = ini.Get("Aliases", "." + utf8(path));
  if (!v) return path;
  return withSeparator(fromStd(*v));
}

bool validUserName(const QString& name) {
  if (name.isEmpty() || name.size() > 8) return false;
  for (QChar c : name) {
    if (!c.isLetterOrNumber() && c != u'_') return false;
  }
  return true;
}

// Index 0 (the program) is skipped. Arguments shorter than 3 characters or not starting with '-'
// or '/' are ignored. When a switch repeats, the last one wins.
TCmdParams CheckParams(const QStringList& arguments) {
  TCmdParams p;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a.size() < 3 || (a[0] != u'-' && a[0] != u'/')) continue;
    QString body = a.mid(1);
    // Matches the prefix case-insensitively after the leading sign, stores the rest (possibly
    // empty) and marks the switch as given.
    auto take = [&](const char* prefix, QString& out, bool& has) {
      QString pre = QString::fromLatin1(prefix);
      if (!body.startsWith(pre, Qt::CaseInsensitive)) return false;
      out = body.mid(pre.size());
      has = true;
      return true;
    };
    QString dlg;
    if (take("U:", p.user, p.hasUser)) continue;
    if (take("P:", p.password, p.hasPassword)) {
      std::fprintf(stderr,
                   "warning: a password given on the command line is visible to other users; "
                   "use NORVEX_PASSWORD instead\n");
      continue;
    }
    if (take("DB:", p.dbPath, p.hasDbPath)) continue;
    // Any value starting with 'y' or 'Y' turns the dialog on; any other value, including an empty
    // one, turns it off.
    if (take("DLG:", dlg, p.hasDlg)) {
      p.dlg = dlg.startsWith(u'Y', Qt::CaseInsensitive);
      continue;
    }
  }
  // The environment is read only when no -P: switch was given, so the switch takes precedence.
  if (!p.hasPassword) {
    QByteArray env = qgetenv("NORVEX_PASSWORD");
    if (!env.isEmpty()) {
      p.password = QString::fromLocal8Bit(env);
      p.hasPassword = true;
    }
  }
  return p;
}

// Returns the previous function so a caller can put it back later.
LoginFunction setLoginFunction(LoginFunction fn) {
  LoginFunction previous = std::move(loginFunction());
  loginFunction() = std::move(fn);
  return previous;
}

namespace {
ConnectProgressFunction& progressFunction() {
  static ConnectProgressFunction fn;
  return fn;
}
}  // namespace

ConnectProgressFunction setConnectProgressFunction(ConnectProgressFunction fn) {
  ConnectProgressFunction previous = std::move(progressFunction());
  progressFunction() = std::move(fn);
  return previous;
}

// With no form installed nothing is shown; the null pointer closes nothing when it is dropped.
std::unique_ptr<ConnectProgress> showConnectProgress(const QString& rtPath, const QString& path) {
  if (!progressFunction()) return nullptr;
  return progressFunction()(rtPath, path);
}

// Without an installed dialog this reports a cancel, so a prompted login then aborts.
bool runLoginDialog(LoginRequest& request) {
  if (!loginFunction()) return false;
  return loginFunction()(request);
}

// ---- TNxDataBase ---------------------------------------------------------------

TNxDataBase::TNxDataBase(const QString& name) : m_name(name) {}

// Datasets are released before unregistering so they stop using the component first. Exceptions
// are only printed because they must not leave a destructor.
TNxDataBase::~TNxDataBase() {
  releaseDataSets();
  try {
    if (m_registry != nullptr) TNxDataBases::instance().UnregisterNxBase(this);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  m_active = false;
}

void TNxDataBase::releaseDataSets() {
  // Datasets let go of the component first; then it disconnects.
  QList<TNxDataSet*> sets = m_dataSets;
  // Works over a copy, so changes to m_dataSets made during setDataBase do not disturb the loop.
  // The first failure stops the loop, and the list is cleared anyway.
  for (TNxDataSet* ds : sets) {
    try {
      ds->setDataBase(nullptr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      break;
    }
  }
  m_dataSets.clear();
}

void TNxDataBase::abstractError(const char* what) const {
  NxDataError(QStringLiteral("Abstract error: %s"), {QString::fromLatin1(what)});
}

void TNxDataBase::setDbPath(const QString& p) { m_dbPath = withSeparator(p); }

void TNxDataBase::setStartSql(const QStringList& s) {
  m_startSql = s;
  if (m_active) ExecStartSql();
}

// Changing the value while active raises an error and leaves it unchanged; setting the same value
// is a no-op even when active.
void TNxDataBase::setOpenShare(bool on) {
  if (on == m_openShare) return;
  if (m_active) NxDataError(componentMessage(_erDataBaseIsActive), {m_name});
  m_openShare = on;
}

// Command-line switches override the configured user, password, path and prompt flag before any
// deferred activation is applied.
void TNxDataBase::loaded() {
  m_loading = false;
  TCmdParams p = CheckParams(programArguments());
  if (p.hasUser) m_user2 = p.user;
  if (p.hasPassword) m_pass2 = p.password;
  if (p.hasDbPath) setDbPath(p.dbPath);
  if (p.hasDlg) LoginPrompt = p.dlg;
  if (m_streamedActive) setActive(true);
}

void TNxDataBase::setActive(bool on) {
  // While loading, only the last requested value is stored; loaded() applies it.
  if (m_loading) {
    m_streamedActive = on;
    return;
  }
  if (on == m_active) return;
  if (!on) {
    NotifyDataSets(TDataEvent::deBaseDeactivated);
    internalDisconnect();
    m_active = false;
    return;
  }
  m_loginUser.clear();
  m_loginPass.clear();
  // A leftover registration is dropped before reconnecting.
  if (m_registry != nullptr) internalDisconnect();
  m_yieldPos = TYieldPos::ypFirst;
  // Clears m_loginPass on every exit from setActive, including exceptions, so the password is
  // never kept.
  struct ClearPassword {
    QString& pass;
    ~ClearPassword() { pass.clear(); }
  } clearPassword{m_loginPass};
  // Each pass is one connect attempt; only a retry decision loops again. Leaving the position at
  // ypNext keeps GetLogin from rereading the command line.
  for (;;) {
    try {
      m_active = true;
      internalConnect();
      m_yieldPos = TYieldPos::ypNext;
      break;
    } catch (const ENxDbError& e) {
      m_active = false;
      m_yieldPos = TYieldPos::ypNext;
      TDataAction action = DefaultConnectError(e);
      if (OnConnectError) OnConnectError(this, e, action);
      if (action == TDataAction::daFail) throw;
      // Abort is expected to end with EAbort; if it returns, the loop retries.
      if (action == TDataAction::daAbort) Abort();
    } catch (...) {
      m_active = false;
      m_yieldPos = TYieldPos::ypNext;
      throw;
    }
  }
  m_loginPass.clear();
  NotifyDataSets(TDataEvent::deBaseActivated);
}

// The DoAfterConnect hook runs only when this call actually registers.
void TNxDataBase::internalConnect() {
  if (m_registry == nullptr) {
    Registering();
    DoAfterConnect();
  }
}

// DoBeforeDisconnect fires only when registered, but OnAfterDisconnect always fires.
void TNxDataBase::internalDisconnect() {
  if (m_registry != nullptr) DoBeforeDisconnect();
  Unregistering();
  if (OnAfterDisconnect) OnAfterDisconnect(this);
}

void TNxDataBase::RegisterDataSet(TNxDataSet* ds) {
  // Duplicates are ignored, so each dataset appears once.
  if (!m_dataSets.contains(ds)) m_dataSets.append(ds);
}

void TNxDataBase::UnRegisterDataSet(TNxDataSet* ds) {
  // The dataset is closed before it is dropped; an unknown dataset is ignored.
  if (!m_dataSets.contains(ds)) return;
  ds->Close();
  m_dataSets.removeAll(ds);
}

void TNxDataBase::NotifyDataSets(TDataEvent event) {
  // Works over a copy, since Open or Close may change the list. An EAbort is dropped silently,
  // other errors are printed, and the remaining datasets are still handled.
  QList<TNxDataSet*> sets = m_dataSets;
  for (TNxDataSet* ds : sets) {
    try {
      if (event == TDataEvent::deBaseActivated) {
        if (ds->AutoActive()) ds->Open();
      } else {
        ds->Close();
      }
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", utf8(ds->name()).c_str(), e.what());
    }
  }
}

// Calls nest. Only the outermost call yields with ypFirst; the return value is always 0.
int TNxDataBase::StartWait() {
  if (m_workDepth++ == 0) {
    m_yieldPos = TYieldPos::ypFirst;
    DoYield();
    m_yieldPos = TYieldPos::ypNext;
  }
  return 0;
}

// Unmatched calls are ignored. The outermost stop disconnects if a yield reported a crash, then
// yields with ypLast.
void TNxDataBase::StopWait(int) {
  if (m_workDepth <= 0) return;
  if (--m_workDepth > 0) return;
  if (m_yieldPos == TYieldPos::ypCrash) setActive(false);
  m_yieldPos = TYieldPos::ypLast;
  DoYield();
}

void TNxDataBase::GetMacro(QString& s) {
  bool found = false;
  if (OnGetMacro) OnGetMacro(this, s, found);
  if (!found) DefaultGetMacro(s);
}

void TNxDataBase::DoAfterConnect() {
  if (OnAfterConnect) OnAfterConnect(this);
}

void TNxDataBase::DoBeforeDisconnect() {
  if (OnBeforeDisconnect) OnBeforeDisconnect(this);
}

void TNxDataBase::DoYield() {
  int result = 0;
  if (OnYield) OnYield(this, m_yieldPos, result);
  // Result 3 from OnYield while work is pending sets ypCrash. For example, returning 3 at ypFirst
  // makes the matching StopWait disconnect.
  if (m_workDepth > 0) m_yieldPos = result == 3 ? TYieldPos::ypCrash : TYieldPos::ypNext;
}

void TNxDataBase::DoneSql() {}
void TNxDataBase::ExecStartSql() {}
void TNxDataBase::HandleMsg(int32_t, int32_t, const QString&) {}
void TNxDataBase::DefaultConnectUser() {}
void TNxDataBase::InitSql(TIniFileRec&) { abstractError("InitSql"); }
// abstractError is [[noreturn]], so these bodies never reach their missing return.
bool TNxDataBase::PrepareInit(TIniFileRec&) { abstractError("PrepareInit"); }

// Event posts debug notifications under "owner.name".
void TNxDataBase::Registering() {
  if (m_registry == nullptr) TNxDataBases::instance().RegisterNxBase(this);
  Event(kDebugConnected, DebugName());
}

void TNxDataBase::Unregistering() {
  if (m_registry != nullptr) TNxDataBases::instance().UnregisterNxBase(this);
  Event(kDebugDisconnected, DebugName());
}

void TNxDataBase::CallSql(const QString&, QVariant&) { abstractError("CallSql"); }
int32_t TNxDataBase::ComplexEval(TNxCursor&, const QString&, TNxDataSet*,
                                 const std::function<QString(int)>&, TNxAliasList&, ErrMsgList*,
                                 QList<TNxFieldDef>*) {
  abstractError("ComplexEval");
}
void TNxDataBase::CreateCursor(TNxCursor&) { abstractError("CreateCursor"); }
int32_t TNxDataBase::CursorOrder(TNxCursor&, const QList<int32_t>&) { return 0; }
TDataAction TNxDataBase::DefaultConnectError(const ENxDbError&) { return TDataAction::daFail; }

void TNxDataBase::DefaultGetMacro(QString& s) {
  // Raises when there is no macro list or the list cannot resolve the name.
  if (MacrosList == nullptr || !MacrosList->MacroByName(s))
    NxDataError(componentMessage(_erNoMacrosList), {m_name, s});
}

int32_t TNxDataBase::DeleteResult(TNxCursor&, int32_t, const QList<uint32_t>&) {
  abstractError("DeleteResult");
}
int32_t TNxDataBase::InsertResult(TNxCursor&, int32_t, const QList<uint32_t>&) {
  abstractError("InsertResult");
}
void TNxDataBase::UpdateResult(TNxCursor&, int32_t, const QList<uint32_t>&) {
  abstractError("UpdateResult");
}
int32_t TNxDataBase::EvalSql(TNxCursor&, const QString&) { abstractError("EvalSql"); }
void TNxDataBase::GetResult(TNxCursor&, int32_t, QList<uint32_t>&) { abstractError("GetResult"); }
int32_t TNxDataBase::FindRecordInCursor(TNxCursor&, int32_t, int32_t, QByteArray&,
                                        const QByteArray&) {
  abstractError("FindRecordInCursor");
}
void TNxDataBase::InsertResults(TNxCursor&, const QString&, const QList<int32_t>&) {
  abstractError("InsertResults");
}
void TNxDataBase::FreeCursor(TNxCursor& c) { c.clear(); }
void TNxDataBase::GetHoldRec(int32_t, int32_t, void*) { abstractError("GetHoldRec"); }
void TNxDataBase::ReleaseRec(int32_t, int32_t) { abstractError("ReleaseRec"); }
int32_t TNxDataBase::HandleFromRecNo(TNxCursor&, int32_t, int32_t) {
  abstractError("HandleFromRecNo");
}
int32_t TNxDataBase::RecNoFromHandle(int32_t, uint32_t) { abstractError("RecNoFromHandle"); }
void TNxDataBase::NoRaise() {}
void TNxDataBase::OpenResults(TNxCursor&) { abstractError("OpenResults"); }
int32_t TNxDataBase::SeekRead(TNxCursor&, int32_t, int32_t, void*) { abstractError("SeekRead"); }
int32_t TNxDataBase::GetSqlError() { return 0; }
int32_t TNxDataBase::GetNxError() { return 0; }
void TNxDataBase::ReadRetCode(QVariant& value) { value = QVariant(); }
int32_t TNxDataBase::THandleByName(const QString&) { abstractError("THandleByName"); }
void TNxDataBase::CursorEdit() { abstractError("CursorEdit"); }

// The command line is read only at ypFirst, so retries do not reuse its values. Sources then fall
// back in order: current login or configured values, the ini Name, then $USER (at most 64
// characters).
bool TNxDataBase::GetLogin(const nx::os::IniFile& ini, TYieldPos pos) {
  QString path, user, pass;
  bool hasPath = false, hasUser = false, hasPass = false;
  if (pos == TYieldPos::ypFirst) {
    TCmdParams p = CheckParams(programArguments());
    path = p.dbPath, hasPath = p.hasDbPath;
    user = p.user, hasUser = p.hasUser;
    pass = p.password, hasPass = p.hasPassword;
  }
  if (!hasPass) pass = GetPass();
  pass = pass.trimmed();
  if (!hasPath) path = withoutSeparator(GetRtPath());
  if (!hasUser) user = GetUser();
  if (user.isEmpty()) user = fromStd(ini.GetString("Paths", "Name", ""));
  if (user.isEmpty()) user = qEnvironmentVariable("USER").left(64);
  user = user.trimmed();
  // Without a prompt the gathered values are taken directly.
  if (!LoginPrompt) {
    m_rtPath = withSeparator(path);
    m_loginUser = user;
    m_loginPass = pass;
    return true;
  }
  LoginRequest request;
  QStringList paths;
  // The choices are the alias keys, MsgPath and the current path, sorted and deduplicated, with
  // the chosen one moved to the front.
  for (const std::string& k : ini.Keys("Aliases")) paths << fromStd(k);
  QString msgPath = fromStd(ini.GetString("Paths", "MsgPath", ""));
  if (!msgPath.isEmpty()) paths << msgPath;
  if (!path.isEmpty()) paths << path;
  paths.sort();
  paths.removeDuplicates();
  QString top = path.isEmpty() ? msgPath : path;
  if (!top.isEmpty()) {
    paths.removeAll(top);
    paths.prepend(top);
  }
  request.paths = paths;
  request.path = top;
  request.user = user;
  request.password = pass;
  if (!runLoginDialog(request)) return false;
  m_rtPath = withSeparator(request.path);
  // An empty answer is stored as one blank. An empty string would make GetUser and GetPass fall
  // back to the configured values.
  m_loginUser = request.user.isEmpty() ? QStringLiteral(" ") : request.user;
  m_loginPass = request.password.isEmpty() ? QStringLiteral(" ") : request.password;
  return true;
}

// ---- TNxDataBases ----------------------------------------------------------------

TNxDataBases& TNxDataBases::instance() {
  static TNxDataBases registry;
  return registry;
}

void TNxDataBases::RegisterNxBase(TNxDataBase* db) {
  // Found again on every registration and saved to the global IniPath.
  QString iniPath = findIniPath();
  IniPath() = iniPath;
  auto ini = std::make_unique<nx::os::IniFile>(nx::os::IniFile::LoadFrom(utf8(iniPath)));
  TIniFileRec rec;
  readIniRec(*ini, rec);
  if (db->OnBeforeConnect) {
    // The handler gets a copy, so its edits do not reach PrepareInit or InitSql.
    TIniFileRec copy = rec;
    db->OnBeforeConnect(db, copy);
  }
  // Passing m_yieldPos means the command line is read only on the first attempt.
  if (!db->GetLogin(*ini, db->m_yieldPos)) Abort();
  if (!db->PrepareInit(rec)) NxDataError(componentMessage(_erBadIniRec));
  // Closed when the registration ends, whatever happened.
  std::unique_ptr<ConnectProgress> progress;
  if (!db->HideConnect) progress = showConnectProgress(db->GetRtPath(), db->GetPath());
  // Milliseconds since the epoch, taken just before the library start.
  NxConnectTimeOut() = QDateTime::currentMSecsSinceEpoch();
  db->InitSql(rec);
  if (db->connectUser) {
    try {
      if (db->OnConnectUser) db->OnConnectUser(db);
      db->DefaultConnectUser();
    } catch (...) {
      db->DoneSql();
      throw;
    }
  }
  // The component joins only after InitSql and the connect-user hook succeed; a failure before
  // this leaves the registry untouched.
  m_started = true;
  m_bases.append(db);
  db->m_registry = this;
  try {
    db->ExecStartSql();
  } catch (...) {
    UnregisterNxBase(db);  // a failed start script leaves the component unconnected
    throw;
  }
}

// DoneSql runs only if the component was listed. m_registry is cleared in either case, and started
// becomes false when the last component leaves.
void TNxDataBases::UnregisterNxBase(TNxDataBase* db) {
  bool was = m_bases.removeAll(db) > 0;
  db->m_registry = nullptr;
  if (was) db->DoneSql();
  m_started = !m_bases.isEmpty();
}

}  // namespace nx::desk
