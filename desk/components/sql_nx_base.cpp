/*
 * Binds the database component to the nxsql library: a process-wide initialisation record with C
 * callbacks is passed to SQLINIT, and statements then run on cursors whose results are described,
 * read and changed. The callbacks forward engine messages to static hooks and to whichever
 * connection is evaluating. A cursor is used in the order CreateCursor, EvalSql or ComplexEval,
 * OpenResults, then reads or changes, then FreeCursor. Local guard structs restore the directory,
 * pair StartWait with StopWait and free cursors even when an error is raised. The cached retcode
 * and error numbers are reset by resetCaches at each evaluation and each cursor change.
 */
#include "desk/components/sql_nx_base.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <memory>

#include "desk/components/call_checks.h"
#include "desk/components/code_page_text.h"
#include "desk/components/component_messages.h"
#include "desk/components/debug_hook.h"
#include "desk/components/message_box_seam.h"
#include "desk/components/nx_dataset.h"
#include "desk/components/nx_field_def.h"
#include "desk/components/sql_parser.h"
#include "nxsql.h"

namespace nx::desk {
namespace {

// Reads a little-endian signed 16-bit value whatever the host byte order: bytes FF 7F give 32767,
// and 00 80 give -32768.
int16_t le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// A name field of |max| bytes need not hold a zero byte; strnlen then stops at |max|, so the read
// stays inside the field. Padding is trimmed.
QString cName(const char* bytes, size_t max) {
  size_t n = strnlen(bytes, max);
  return oemToText(std::string_view(bytes, n)).trimmed();
}

// An empty path stays empty, so callers can still test it for emptiness; a path ending in either
// separator is left as it is.
QString withSep(const QString& p) {
  if (p.isEmpty() || p.endsWith(u'/') || p.endsWith(u'\\')) return p;
  return p + u'/';
}

// The process-wide initialisation record and the texts it points at.
struct InitState {
  // The record points into tmp, net, name and trt, so these arrays are kept in the same static
  // object as the record.
  TNlInitRec rec{};
  QByteArray tmp, net, name, trt;
  // Open mode used by the next InitSql; SetDefaultOpenMode changes it.
  int32_t openMode = 9;
};
// A function-local static, built on first use and shared by every TSqlNxBase.
InitState& initState() {
  static InitState s;
  return s;
}

// Gives the first registered connection with workingDepth above 0, or nullptr. When it is null,
// printed text reaches only printHook.
TSqlNxBase* workingBase() {
  for (TNxDataBase* db : TNxDataBases::instance().bases()) {
    auto* s = dynamic_cast<TSqlNxBase*>(db);
    if (s != nullptr && s->workingDepth() > 0) return s;
  }
  return nullptr;
}

// |a| carries the message text as an integer. The hook can return false to suppress the warning
// box; with no hook set, the box is always shown.
extern "C" int32_t NXINFOMESS(intptr_t a, int32_t b, int32_t c, int32_t msg) {
  const char* text = reinterpret_cast<const char*>(a);
  QString name = text != nullptr ? engineText(text) : QString();
  bool show = true;
  if (TSqlNxBase::infoHook()) show = TSqlNxBase::infoHook()(msg, c, b, name);
  if (show) showMessageBox(MessageKind::kWarning, QStringLiteral("Norvex message:"), name);
  return 0;
}

// The buffer has 161 bytes and a terminator is forced at index 160, so strnlen cannot run past it.
// The hook gets the file, the operation and the code, and can suppress the box.
extern "C" int32_t NXIO_ERROR(int32_t code, int32_t op, const char* file) {
  char buffer[161] = {};
  NXIOMESSAGE(buffer);
  buffer[160] = 0;
  QString text = engineText(std::string_view(buffer, strnlen(buffer, 160)));
  QString fileName = file != nullptr ? engineText(file) : QString();
  bool show = true;
  if (TSqlNxBase::ioErrorHook()) show = TSqlNxBase::ioErrorHook()(fileName, op, code);
  if (show) {
    showMessageBox(MessageKind::kWarning, QStringLiteral("IO ERROR %1:").arg(op), text);
  }
  return 0;
}

// The engine idle callback does nothing and returns 0.
extern "C" int32_t NXIDLE_CB(void) { return 0; }

// Shows the library's message for |code| with the line and the offending token in an error box;
// the two unnamed parameters are ignored.
extern "C" int32_t USERSYNTAX(int32_t code, int32_t line, int32_t, int32_t, const char* token) {
  char buffer[256] = {};
  SQLERRORMESSAGE(code, buffer);
  buffer[255] = 0;
  QString message = oemToText(std::string_view(buffer, strnlen(buffer, 255)));
  QString text = formatText(QStringLiteral("%s\rСтрока %d  Cлово \"%s\""),
                            {message, line, token != nullptr ? oemToText(token) : QString()});
  showMessageBox(MessageKind::kError, formatText(QStringLiteral("Синтаксическая ошибка %d:"), {code}),
                 text);
  return 0;
}

// Text printed by a script goes to the evaluating connection as message 69, which HandleMsg turns
// into lines for OnOutMsg, and then to printHook if one is set.
extern "C" int32_t USERPRINT_CB(const char* text) {
  QString t = text != nullptr ? oemToText(text) : QString();
  if (TSqlNxBase* db = workingBase()) db->HandleMsg(69, 0, t);
  if (TSqlNxBase::printHook()) TSqlNxBase::printHook()(t);
  return 0;
}

// The SQL idle callback does nothing and returns 0.
extern "C" int32_t SQLIDLE_CB(void) { return 0; }

}  // namespace

// Each hook is a single function-local static shared by the whole process; it stays empty until
// assigned.
std::function<bool(int32_t, int32_t, int32_t, const QString&)>& TSqlNxBase::infoHook() {
  static std::function<bool(int32_t, int32_t, int32_t, const QString&)> hook;
  return hook;
}
std::function<bool(const QString&, int32_t, int32_t)>& TSqlNxBase::ioErrorHook() {
  static std::function<bool(const QString&, int32_t, int32_t)> hook;
  return hook;
}
std::function<void(const QString&)>& TSqlNxBase::printHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

TSqlNxBase::TSqlNxBase(const QString& name) : TNxDataBase(name) { setServerVersion(-1); }

// Datasets are released before the component is unregistered; any exception from unregistering is
// swallowed so the destructor does not throw.
TSqlNxBase::~TSqlNxBase() {
  releaseDataSets();
  try {
    if (registered()) TNxDataBases::instance().UnregisterNxBase(this);
  } catch (...) {
  }
}

// Only the next InitSql reads the new mode.
void TSqlNxBase::SetDefaultOpenMode(int32_t mode) { initState().openMode = mode; }

// The value 1 in m_lastNx and m_lastSql marks a number not yet fetched, and m_retState -1 makes
// ReadRetCode query the library again.
void TSqlNxBase::resetCaches() {
  m_retState = -1;
  m_retcode = QVariant();
  m_lastNx = 1;
  m_lastSql = 1;
}

// Path precedence: the record's DbPath, then a non-empty DbPath property, then a runtime path that
// differs from DbPath. For example, a record path "C:/db" with an empty DbPath property and a
// runtime path "D:/run" gives "D:/run/". The alias lookup applies only with an ini and a non-empty
// path.
bool TSqlNxBase::PrepareInit(TIniFileRec& rec) {
  if (rec.TransMode < 0) rec.TransMode = 3;
  QString path = rec.DbPath;
  if (!DbPath().isEmpty()) path = DbPath();
  if (!GetRtPath().isEmpty() && GetRtPath() != DbPath()) path = GetRtPath();
  if (rec.ini != nullptr && !path.isEmpty()) path = CheckAlias(*rec.ini, withSep(path));
  setPath(withSep(path));
  // The DbPath property is cleared after the path is stored; InitSql later sets it back from
  // GetPath.
  if (LoginPrompt) setDbPath(QString());
  m_user = UserName.isEmpty() ? rec.Name : UserName;
  // Fallback name: milliseconds since the epoch divided by 16, modulo 100,000,000, padded to eight
  // digits. For example, 1,600,000,000,123 ms / 16 = 100,000,000,007, which gives "00000007".
  if (m_user.isEmpty()) {
    m_user = QStringLiteral("%1").arg((QDateTime::currentMSecsSinceEpoch() / 16) % 100000000, 8,
                                      10, QChar(u'0'));
  }
  // The chosen user is written back so that the caller's record holds it.
  rec.Name = m_user;
  if (!validUserName(m_user)) return false;
  // The path has already been set on the component. The result is false for an invalid user, an
  // empty path or a path that is not an existing directory.
  return !path.isEmpty() && QFileInfo(path).isDir();
}

void TSqlNxBase::InitSql(TIniFileRec& rec) {
  InitState& s = initState();
  // The record keeps raw pointers into these UTF-8 copies, so they live in the static state rather
  // than in locals that would vanish on return.
  s.tmp = rec.TmpPath.toUtf8();
  s.net = rec.NetPath.toUtf8();
  s.name = m_user.toUtf8();
  s.trt = rec.TrtPath.toUtf8();
  TNlInitRec& r = s.rec;
  r.Nx.TablesCnt = static_cast<uint16_t>(rec.TablesCnt);
  r.Nx.TaskHandles = static_cast<uint16_t>(rec.TaskHandles);
  r.Nx.NxHandles = static_cast<uint16_t>(rec.NxHandles);
  r.Nx.LockTout = static_cast<uint16_t>(rec.LockTout);
  r.Nx.TransTout = static_cast<uint16_t>(rec.TransTout);
  r.Nx.TransMode = static_cast<uint16_t>(rec.TransMode);
  r.Nx.PollDelay = 0;
  r.Nx.MainHeapSize = 0;
  r.Nx.SysHeapSize = 0;
  r.Nx.TmpPath = s.tmp.constData();
  r.Nx.NetPath = s.net.constData();
  r.Nx.NetName = s.name.constData();
  r.Nx.TrtPath = s.trt.constData();
  r.Nx.Inf = &NXINFOMESS;
  r.Nx.Iom = &NXIO_ERROR;
  r.Nx.Yld = &NXIDLE_CB;
  r.Nx.Erm = nullptr;
  r.Nx.Pis = nullptr;
  r.Nx.Pip = nullptr;
  r.Nx.Pid = nullptr;
  r.OnError = nullptr;
  r.OnSyntax = &USERSYNTAX;
  r.OnPrint = &USERPRINT_CB;
  r.OnYield = &SQLIDLE_CB;
  r.SabCount = 100;
  r.StackSize = 400;
  r.OpenMode = s.openMode;
  r.CompileOptions = 0;
  r.LikeOptions = 0;
  int32_t result = SQLINIT(&r);
  // The library's message for the code is read into 256 bytes, with a terminator forced at 255.
  // The error is raised before DbPath, UserName or the caches change.
  if (result != 0) {
    char buffer[256] = {};
    SQLERRORMESSAGE(result, buffer);
    buffer[255] = 0;
    throw ESqlError(result, oemToText(std::string_view(buffer, strnlen(buffer, 255))));
  }
  setDbPath(GetPath());
  UserName = m_user;
  resetCaches();
}

void TSqlNxBase::DoneSql() {
  // If any other TSqlNxBase is registered, the shared context stays open and no directories are
  // removed.
  bool others = false;
  for (TNxDataBase* db : TNxDataBases::instance().bases()) {
    if (db != this && dynamic_cast<TSqlNxBase*>(db) != nullptr) others = true;
  }
  if (others) return;
  SQLDONE();
  const TNlInitRec& r = initState().rec;
  // Removal runs only for a user name that passes validUserName, and null or empty base paths are
  // skipped. QDir::rmdir removes only empty directories, so directories with files remain.
  if (validUserName(m_user)) {
    for (const char* base : {r.Nx.NetPath, r.Nx.TrtPath, r.Nx.TmpPath}) {
      if (base == nullptr || *base == 0) continue;
      QDir(QString::fromUtf8(base)).rmdir(m_user);  // only when empty
    }
  }
}

void TSqlNxBase::ExecStartSql() {
  // A blank script runs nothing and leaves the messages untouched. The parser's macro callback
  // replaces each name with GetMacro's expansion and always reports it as found. The preprocessed
  // script runs through CallSql, and its retcode is discarded.
  QString text = StartSql().join(u'\n');
  if (text.trimmed().isEmpty()) return;
  messages().clear();
  TSqlParser parser(name(), nullptr, &messages(), [this](const QString& n, QString& body) {
    body = n;
    GetMacro(body);
    return true;
  });
  QString result;
  parser.Parce(text, Debugging(), result);
  QVariant rc;
  CallSql(result, rc);
}

void TSqlNxBase::HandleMsg(int32_t code, int32_t, const QString& text) {
  // Only message 69 is handled. CR LF pairs become LF before splitting, so "a\r\nb" gives the
  // lines "a" and "b"; a lone CR stays inside its line.
  if (code != 69 || !OnOutMsg) return;
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  OnOutMsg(t.split(u'\n'));
}

int32_t TSqlNxBase::EvalSql(TNxCursor& c, const QString& text) {
  QString previous = QDir::currentPath();
  // Restore is declared first, so it is destroyed last; the earlier current directory comes back
  // even when evaluation raises an error.
  struct Restore {
    QString dir;
    ~Restore() { QDir::setCurrent(dir); }
  } restore{previous};
  if (!GetPath().isEmpty()) QDir::setCurrent(GetPath());
  resetCaches();
  QString statement = text;
  if (Debugging() && !Send(kDebugEvaluate, DebugName(), statement)) return 0;
  StartWait();
  // From here on, every exit, including an error raised by SqlNxRaiseError, ends the wait state.
  struct Stop {
    TSqlNxBase* db;
    ~Stop() { db->StopWait(); }
  } stop{this};
  setLastRecCount(0);
  SQLCLEARBREAK();
  SQLCLEARRETCODE();  // the retcode belongs to this evaluation
  QByteArray oem = textToOem(statement);
  int32_t result = SQLEVAL(c.cursor, oem.constData());
  // The record count is stored right after SQLEVAL and before any error is raised, so it is kept
  // even for a failing statement.
  setLastRecCount(SQLLASTRECCOUNT());
  TSAB* sab = nullptr;
  // A negative result, or no result block, marks the cursor as having no results (count 0, kind
  // -1); later calls test for that.
  if (SQLSABRESULTS(c.cursor, &sab) < 0 || sab == nullptr) {
    c.count = 0;
    c.kind = -1;
  } else {
    c.count = sab->ItemCount;
    c.kind = NXRESULTSTYPE(sab);
  }
  // The error is raised only after count and kind are filled in, so a caller that catches it still
  // sees them.
  SqlNxRaiseError(result, heNz);
  return result;
}

void TSqlNxBase::CallSql(const QString& text, QVariant& retcode) {
  TNxCursor c;
  // Cursor 0 is used without CreateCursor. FreeCursor clears its results but closes only cursors
  // above 0.
  c.cursor = 0;
  struct Free {
    TSqlNxBase* db;
    TNxCursor& c;
    // Raising is turned off and exceptions are swallowed during cleanup, so an error from EvalSql
    // is not replaced by one from FreeCursor. ReadRetCode runs only when EvalSql returns normally.
    ~Free() {
      SqlNoRaise();
      try {
        db->FreeCursor(c);
      } catch (...) {
      }
    }
  } freeCursor{this, c};
  EvalSql(c, text);
  ReadRetCode(retcode);
}

void TSqlNxBase::CreateCursor(TNxCursor& c) {
  c.clear();
  if (!registered()) Registering();
  resetCaches();
  // A negative cursor number from the library raises an error, and c keeps its cleared state.
  c.cursor = SqlNxRaiseError(SQLCURSOROPEN(), heNeg);
}

void TSqlNxBase::FreeCursor(TNxCursor& c) {
  // Results are closed and cleared only for a cursor that had a result set. The cursor is then
  // marked free (-1, kind -1), so a second call does nothing more than reset the caches.
  if (c.cursor >= 0 && c.kind != -1) {
    SQLHIGHCLOSERESULTS(c.cursor);
    SQLCLEARRESULTS(c.cursor);
  }
  if (c.cursor > 0) SQLCURSORCLOSE(c.cursor);
  c.cursor = -1;
  c.count = 0;
  c.kind = -1;
  resetCaches();
}

void TSqlNxBase::OpenResults(TNxCursor& c) {
  StartWait();
  struct Stop {
    TSqlNxBase* db;
    ~Stop() { db->StopWait(); }
  } stop{this};
  int32_t length = 0;
  SqlNxRaiseError(SQLHIGHOPENRESULTS(c.cursor, &length), heNeg);
  // The byte length of one packed row, used by FindRecordInCursor and ComplexEval to step through
  // rows.
  c.itemLength = length;
}

int32_t TSqlNxBase::SeekRead(TNxCursor& c, int32_t first, int32_t size, void* buffer) {
  int32_t position = 0;
  // FindRecordInCursor takes the result as the number of bytes read; the position output is
  // discarded.
  return SqlNxRaiseError(SQLHIGHSEEKREADRESULTS(c.cursor, first, buffer, size, &position),
                         heNeg);
}

// Layout: a 6-byte header with the table count at offset 4; 20-byte table entries (handle, 9-byte
// name, 9-byte alias); a count followed by 2-byte join-order handles; a count followed by 21-byte
// columns (table, field, type, width, offset, 9-byte coder). The result is false only for a short
// header; a truncated later part ends parsing early with true.
bool TSqlNxBase::describe(TNxCursor& c, TNxAliasList& tables, QList<int>& order,
                          QList<ColumnDesc>& columns) {
  QByteArray buffer(4096, 0);
  int32_t length = 0;
  SqlNxRaiseError(SQLCURSORINTERNALINFO(c.cursor, buffer.data(), int32_t(buffer.size()), &length),
                  heNeg);
  // A reported length above the buffer size is taken as the size needed, and the call is repeated
  // with a buffer that large.
  if (length > buffer.size()) {
    buffer = QByteArray(length, 0);
    SqlNxRaiseError(
        SQLCURSORINTERNALINFO(c.cursor, buffer.data(), int32_t(buffer.size()), &length), heNeg);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(buffer.constData());
  // end is clamped to the bytes actually held, so a reported length larger than the buffer cannot
  // lead to reads past it.
  const uint8_t* end = p + std::min<qsizetype>(length, buffer.size());
  if (end - p < 6) return false;
  int n = le16(p + 4);
  p += 6;
  for (int i = 0; i < n && end - p >= 20; ++i, p += 20) {
    TNxAlias a;
    a.handle = le16(p);
    a.table = cName(reinterpret_cast<const char*>(p + 2), 9);
    a.alias = cName(reinterpret_cast<const char*>(p + 11), 9);
    tables.append(a);
  }
  if (end - p < 2) return true;
  int joined = le16(p);
  p += 2;
  for (int i = 0; i < joined && end - p >= 2; ++i, p += 2) order.append(le16(p));
  if (end - p < 2) return true;
  int count = le16(p);
  p += 2;
  for (int i = 0; i < count && end - p >= 21; ++i, p += 21) {
    ColumnDesc d;
    d.table = le16(p);
    d.field = le16(p + 2);
    d.type = le16(p + 4);
    d.width = le16(p + 6);
    d.offset = le16(p + 8);
    d.coder = QByteArray(reinterpret_cast<const char*>(p + 10), 9);
    columns.append(d);
  }
  return true;
}

int32_t TSqlNxBase::ComplexEval(TNxCursor& c, const QString& text, TNxDataSet* ds,
                                const std::function<QString(int)>& nameOf,
                                TNxAliasList& aliases, ErrMsgList*, QList<TNxFieldDef>* defs) {
  resetCaches();
  StartWait();
  setWorkingDataSet(ds);
  struct Stop {
    TSqlNxBase* db;
    ~Stop() {
      db->StopWait();
      db->setWorkingDataSet(nullptr);
    }
  } stop{this};
  // A fresh cursor and fresh definitions are made only when definitions are wanted; with defs
  // null, the cursor passed in is evaluated again.
  if (defs != nullptr) {
    defs->clear();
    aliases.clear();
    CreateCursor(c);
  }
  int32_t result = EvalSql(c, text);
  // Without a result set, nothing is described or opened.
  if (c.kind == -1) return result;
  if (defs != nullptr) {
    TNxAliasList tables;
    QList<int> order;
    QList<ColumnDesc> columns;
    describe(c, tables, order, columns);
    c.tables = int32_t(tables.size());
    // The join order is used only when it has one entry per table; for example, handles 5 and 7
    // with order 7 and 5 list table 7 first. Entries with no table name are skipped, and an empty
    // alias takes the table name.
    bool byOrder = order.size() == tables.size();
    // Element lists of the tables, by table entry.
    QList<QList<TNxElement>> elements(tables.size());
    TNxAliasList ordered;
    for (qsizetype i = 0; i < tables.size(); ++i) {
      qsizetype k = i;
      if (byOrder) {
        for (qsizetype j = 0; j < tables.size(); ++j)
          if (tables[j].handle == order[i]) k = j;
      }
      const TNxAlias& t = tables[k];
      if (t.table.isEmpty()) continue;
      TNxAlias entry = t;
      if (entry.alias.isEmpty()) entry.alias = entry.table;
      ordered.append(entry);
    }
    aliases = ordered;
    // The element count is the sum of three 16-bit counts in the table info. At least one slot is
    // allocated, and the list is then trimmed to n. A table whose info or element list fails keeps
    // an empty list.
    for (qsizetype i = 0; i < tables.size(); ++i) {
      uint8_t info[160] = {};
      if (tables[i].handle < 0 || NXTABLEINFO(int16_t(tables[i].handle), info) < 0) continue;
      int n = le16(info + 138) + le16(info + 140) + le16(info + 142);
      QList<TNxElement> list(std::max(n, 1));
      if (NXTABLEELEMENTLIST(int16_t(tables[i].handle), list.data()) >= 0) {
        list.resize(n);
        elements[i] = list;
      }
    }
    // A non-empty nameOf(-1) makes every column a calculated one.
    bool calcOnly = !nameOf(-1).isEmpty();
    bool single = tables.size() == 1 &&
                  (tables[0].alias.isEmpty() ||
                   tables[0].alias.compare(tables[0].table, Qt::CaseInsensitive) == 0);
    int calcIndex = 0;
    for (qsizetype i = 0; i < columns.size(); ++i) {
      const ColumnDesc& d = columns[i];
      TNxFieldDef def;
      def.fieldNo = int32_t(i + 1);
      def.elementType = d.type;
      def.width = d.width;
      def.offset = d.offset;
      def.coder = d.coder;
      // Calculated columns take the names nameOf(0), nameOf(1) and so on, in column order.
      bool hasTable = d.table >= 0 && d.table < tables.size();
      if (calcOnly || d.field < 0 || !hasTable) {
        def.calculated = true;
        def.name = nameOf(calcIndex++);
      } else {
        const TNxAlias& t = tables[d.table];
        QString alias = t.alias.isEmpty() ? t.table : t.alias;
        QString element;
        // Field 0 is the record number and field k is element k-1. A field beyond the element list
        // leaves the element name empty. keyKind holds the low two bits of the element's flags.
        if (d.field == 0) {
          element = QStringLiteral("recno");
        } else if (d.field - 1 < elements[d.table].size()) {
          const TNxElement& e = elements[d.table][d.field - 1];
          element = cName(e.Name, 11);
          def.keyKind = e.Flags & 3;
        }
        def.name = single ? element : alias + u'.' + element;
      }
      defs->append(def);
    }
  }
  OpenResults(c);
  // A query of aggregates or constants only (no group by) gives one row
  // whatever its result set holds: its packed rows end after row 0. The
  // dataset's rows are the packed rows, so the count follows them.
  if (c.count > 1 && c.itemLength > 0) {
    QByteArray probe(c.itemLength, 0);
    int32_t position = 0;
    // A read of row 1 that returns 0 shows that the packed rows end after row 0; for example, a
    // sum query whose count is 50 is given count 1.
    if (SQLHIGHSEEKREADRESULTS(c.cursor, 1, probe.data(), c.itemLength, &position) == 0) c.count = 1;
  }
  return result;
}

void TSqlNxBase::GetResult(TNxCursor& c, int32_t index, QList<uint32_t>& handles) {
  TSAB* sab = nullptr;
  if (c.kind == -1) NxDataError(componentMessage(_erNoHaveResults));
  SqlNxRaiseError(SQLSABRESULTS(c.cursor, &sab), heNeg);
  handles.clear();
  // A table result (kind 0) gives one handle, the seek position of item |index|.
  if (c.kind == 0) {
    int16_t table = -1;
    NxRaiseError(NXRESULTSTABLE(sab, &table), heNeg);
    handles.append(uint32_t(NxRaiseError(NXSEEKRESULTS(sab, index, RSEEK_SET), heNeg)));
    return;
  }
  int n = std::max(c.tables, 1);
  // Other kinds give one handle per table (at least one); the item buffer has four more slots than
  // are copied out.
  QList<uint32_t> item(n + 4, 0);
  NxRaiseError(NXGETRESULTSITEM(sab, index, item.data()), heNeg);
  for (int i = 0; i < n; ++i) handles.append(item[i]);
}

void TSqlNxBase::touchResults(TNxCursor& c) {
  // Closes the packed rows and the open result, builds a result of the table as it is now in a
  // local record, then frees the old one and copies the new one into the library's record.
  SQLHIGHCLOSERESULTS(c.cursor);
  TSAB* sab = nullptr;
  SqlNxRaiseError(SQLSABRESULTS(c.cursor, &sab), heNeg);
  if (NXISRESULTOPEN(sab) > 0) NXCLOSERESULTS(sab);
  TSAB fresh{};
  // On failure, fresh.Code carries the error, which is raised before the old result is cleared.
  if (NXTOUCHRESULTS(&fresh, sab) == nullptr) NxRaiseError(fresh.Code, heNeg);
  NXCLEARRESULTS(sab);
  *sab = fresh;
  OpenResults(c);
  c.count = sab->ItemCount;
}

// Runs |change| on the cursor's result set while it is open, then reopens
// the packed rows so that they follow the change.
template <typename Change>
static int32_t changeResults(TSqlNxBase* db, TNxCursor& c, Change change) {
  TSAB* sab = nullptr;
  SqlNxRaiseError(SQLSABRESULTS(c.cursor, &sab), heNeg);
  // The change needs the result set open, so it is opened first if it is closed.
  if (NXISRESULTOPEN(sab) <= 0) db->OpenResults(c);
  NxRaiseError(change(sab), heNeg);
  // The rows and the result set are closed and reopened so that rows read next include the change;
  // the count is refreshed from the result set.
  SQLHIGHCLOSERESULTS(c.cursor);
  if (NXISRESULTOPEN(sab) > 0) NXCLOSERESULTS(sab);
  db->OpenResults(c);
  c.count = sab->ItemCount;
  return c.count;
}

void TSqlNxBase::UpdateResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles) {
  if (c.kind == -1) NxDataError(componentMessage(_erNoHaveResults));
  if (c.kind == 0) {
    // For a table result, an update only refreshes the result from the table; |index| and
    // |handles| are not used.
    touchResults(c);
    return;
  }
  changeResults(this, c, [&](TSAB* sab) { return NXREPLACERESULTSITEM(sab, index, handles.constData()); });
}

int32_t TSqlNxBase::InsertResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles) {
  if (c.kind == -1) NxDataError(componentMessage(_erNoHaveResults));
  if (c.kind == 0) {
    // The result is refreshed first, then the record's handle is included: the first of |handles|,
    // or 0 when the list is empty.
    touchResults(c);
    return changeResults(this, c, [&](TSAB* sab) {
      return NXINCLUDERESULTSITEM(sab, int32_t(handles.value(0)), nullptr);
    });
  }
  return changeResults(this, c, [&](TSAB* sab) {
    return NXINCLUDERESULTSITEM(sab, index, handles.constData());
  });
}

int32_t TSqlNxBase::DeleteResult(TNxCursor& c, int32_t index, const QList<uint32_t>& handles) {
  if (c.kind == -1) NxDataError(componentMessage(_erNoHaveResults));
  // Table results are changed by record handle (0 when |handles| is empty); other kinds by
  // |index|.
  int32_t which = c.kind == 0 ? int32_t(handles.value(0)) : index;
  return changeResults(this, c, [&](TSAB* sab) { return NXEXCLUDERESULTSITEM(sab, which); });
}

int32_t TSqlNxBase::FindRecordInCursor(TNxCursor& c, int32_t offset, int32_t length,
                                       QByteArray& item, const QByteArray& value) {
  // Bad geometry gives -1 without reading: for example, an item length of 100 with offset 90 and
  // length 20, or a value shorter than |length|.
  if (c.itemLength <= 0 || length <= 0 || offset < 0 || offset + length > c.itemLength ||
      value.size() < length)
    return -1;
  // With an item length of 100, a block holds 655 rows (65,500 bytes); an item longer than 65,520
  // bytes gives one row per block.
  const int32_t per = std::max(65520 / c.itemLength, 1);
  QByteArray block(qsizetype(per) * c.itemLength, 0);
  for (int32_t first = 0; first < c.count; first += per) {
    int32_t got = SeekRead(c, first, int32_t(block.size()), block.data());
    int32_t rows = got / c.itemLength;
    for (int32_t i = 0; i < rows; ++i) {
      const char* row = block.constData() + qsizetype(i) * c.itemLength;
      if (std::memcmp(row + offset, value.constData(), size_t(length)) == 0) {
        item = QByteArray(row, c.itemLength);
        return first + i;
      }
    }
    // A short block means the rows have ended, so the search stops even if c.count is larger.
    if (rows < per) break;
  }
  return -1;
}

void TSqlNxBase::GetHoldRec(int32_t table, int32_t recno, void* buffer) {
  if (buffer != nullptr) {
    NxRaiseError(NXHOLDREADRECORD(int16_t(table), recno, buffer), heNeg);
  } else {
    // The record is read as it is held, so that one deleted since the result
    // was made is reported (-45) at the edit rather than at the post.
    uint8_t info[160] = {};
    NxRaiseError(NXTABLEINFO(int16_t(table), info), heNeg);
    // The record length is the little-endian 32-bit value at offset 144 of the table info. The
    // buffer adds 8 bytes and is at least 9 bytes. The record read is discarded; only the hold and
    // its error matter.
    uint32_t length = uint32_t(info[144]) | uint32_t(info[145]) << 8 |
                      uint32_t(info[146]) << 16 | uint32_t(info[147]) << 24;
    QByteArray record(qsizetype(std::max<uint32_t>(length, 1)) + 8, 0);
    NxRaiseError(NXHOLDREADRECORD(int16_t(table), recno, record.data()), heNeg);
  }
}

void TSqlNxBase::ReleaseRec(int32_t table, int32_t recno) {
  NxRaiseError(NXRELEASERECORD(int16_t(table), recno), heNeg);
}

int32_t TSqlNxBase::HandleFromRecNo(TNxCursor& c, int32_t table, int32_t recno) {
  TSAB* sab = nullptr;
  SQLSABRESULTS(c.cursor, &sab);
  uint32_t handle = 0;
  NxRaiseError(NXHANDLEFROMRECNO(sab, int16_t(table), recno, &handle), heNeg);
  return int32_t(handle);
}

int32_t TSqlNxBase::RecNoFromHandle(int32_t table, uint32_t handle) {
  return NxRaiseError(NXRECNOFROMHANDLE(int16_t(table), handle), heNeg);
}

void TSqlNxBase::NoRaise() { SqlNoRaise(); }

int32_t TSqlNxBase::GetSqlError() {
  // Fetched once and cached until resetCaches restores the marker 1; an error number that is
  // itself 1 is fetched again on every call.
  if (m_lastSql == 1) m_lastSql = SQLLASTERROR();
  return m_lastSql;
}

int32_t TSqlNxBase::GetNxError() {
  if (m_lastNx == 1) m_lastNx = SQLNXERROR();
  return m_lastNx;
}

void TSqlNxBase::ReadRetCode(QVariant& value) {
  value = QVariant();
  // After a read the value is cached with m_retState 0, so later calls return it without asking
  // the library.
  if (m_retState == 0) {
    value = m_retcode;
    return;
  }
  int32_t type = -1, count = 0;
  QByteArray buffer(1024, 0);
  SQLREADRETCODE(&type, &count, buffer.data(), int32_t(buffer.size()));
  // A type below 0, type 18 or a count of 0 or less gives Null without caching, so the next call
  // asks the library again.
  if (type < 0 || type == 18 || count <= 0) return;
  // A retcode longer than the buffer is read again into a buffer of |count| bytes.
  if (count > buffer.size()) {
    buffer = QByteArray(count, 0);
    SQLREADRETCODE(&type, &count, buffer.data(), int32_t(buffer.size()));
  }
  const char* b = buffer.constData();
  // memcpy copies from a possibly unaligned buffer in host byte order.
  auto i16 = [&] { int16_t v; std::memcpy(&v, b, 2); return v; };
  auto i32 = [&] { int32_t v; std::memcpy(&v, b, 4); return v; };
  // Types 1, 5 and 15, and unknown types, give Null but are still cached; type 6 keeps the low 24
  // bits; type 9 widens a float to a double.
  switch (type) {
    case 0: value = oemToText(std::string_view(b, strnlen(b, size_t(count)))); break;
    case 1: case 5: case 15: break;
    case 2: value = int(uint8_t(b[0])); break;
    case 3: case 4: value = int(i16()); break;
    case 6: value = int(i32() & 0xFFFFFF); break;
    case 7: case 8: value = int(i32()); break;
    case 9: { float f; std::memcpy(&f, b, 4); value = double(f); break; }
    case 10: case 11: { double d; std::memcpy(&d, b, 8); value = d; break; }
    default: break;
  }
  m_retcode = value;
  m_retState = 0;
}

int32_t TSqlNxBase::THandleByName(const QString& table) {
  // Engine messages are silenced during the lookup, and the Off guard turns them back on at every
  // exit. The working path is searched first, then each registered database's DbPath, and the
  // first handle found wins; when none is found, Abort() is called.
  NxSilent(true);
  struct Off {
    ~Off() { NxSilent(false); }
  } off;
  auto find = [&](const QString& path) -> int32_t {
    int16_t handle = -1;
    QByteArray name = (withSep(path) + table).toUtf8();
    if (NXTABLEHANDLEBYNAME(name.constData(), &handle) < 0) return -1;
    return handle;
  };
  int32_t h = find(GetPath());
  if (h >= 0) return h;
  for (TNxDataBase* db : TNxDataBases::instance().bases()) {
    h = find(db->DbPath());
    if (h >= 0) return h;
  }
  Abort();
}

QStringList TSqlNxBase::FillTablesList() const {
  QStringList names;
  QDir dir(GetPath());
  // Only files directly in the working path are listed, with the suffix compared
  // case-insensitively; completeBaseName keeps inner dots, so "sales.old.NXB" gives "sales.old".
  for (const QFileInfo& f : dir.entryInfoList(QDir::Files)) {
    if (f.suffix().compare(QStringLiteral("nxb"), Qt::CaseInsensitive) == 0)
      names << f.completeBaseName();
  }
  names.sort();
  return names;
}

}  // namespace nx::desk
