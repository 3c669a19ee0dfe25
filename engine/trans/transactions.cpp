#include "engine/trans/transactions.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/io/wait.h"
#include "engine/lock/holds.h"
#include "engine/os/claims.h"
#include "engine/os/clock.h"
#include "engine/os/file.h"
#include "engine/os/path.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/log_view.h"
#include "engine/table/data_files.h"
#include "engine/table/table_files.h"
#include "engine/table/table_name.h"
#include "engine/table/table_registry.h"

namespace nx::trans {
namespace {

using table::FileType;
using table::LogNumberHeader;

constexpr uint64_t kHeaderLockLength = 32;

// What this context keeps of a table in its transaction.
struct TableState {
  Mark mark;
  LogNumberHeader saved;  // the log counters at the start
};

class TransPart : public ContextPart {
 public:
  io::FileId trt = -1;
  std::unordered_map<OpenTable*, TableState> tables;
  Status Shutdown(Context& cx) override;
};

// Contexts of this process with the transaction system started: the first
// one checks the file and cleans up after dead users. A forked child starts
// from zero (it owns none of its parent's contexts).
std::atomic<int> g_started{0};
std::atomic<pid_t> g_started_pid{0};

bool FirstOfProcess() {
  pid_t me = getpid();
  if (g_started_pid.exchange(me) != me) g_started.store(0);
  return g_started.load() == 0;
}

TransPart* PartOf(Context& cx) {
  return static_cast<TransPart*>(cx.part(PartId::kTransactions));
}

bool TakesLock(const Context& cx) { return !(cx.limits().trans_mode & 0x8); }
bool FlushesEveryWrite(const Context& cx) { return cx.limits().trans_mode & 0x4; }

// The transaction-file lock for the length of one operation.
class TrtLock {
 public:
  explicit TrtLock(Context& cx) : cx_(cx) {}
  ~TrtLock() { Release(); }
  TrtLock(const TrtLock&) = delete;
  TrtLock& operator=(const TrtLock&) = delete;
  Status Take(io::FileId id) {
    if (!TakesLock(cx_)) return Status::Ok();
    NX_RETURN_IF_ERROR(
        io::LockWaiting(cx_, id, 0, TrtFile::kLockedPrefix, os::LockMode::kExclusive));
    id_ = id;
    return Status::Ok();
  }
  void Release() {
    if (id_ >= 0) io::UnlockRange(cx_, id_, 0, TrtFile::kLockedPrefix).IgnoreError();
    id_ = -1;
  }

 private:
  Context& cx_;
  io::FileId id_ = -1;
};

StatusOr<TrtFile> ReadTrt(Context& cx, io::FileId id) {
  std::vector<uint8_t> buf(TrtFile::kSize);
  NX_RETURN_IF_ERROR(io::ReadExactAt(cx, id, 0, buf));
  auto f = TrtFile::Decode(buf);
  if (!f.ok()) table::NameRefusedFile(cx, io::FileName(cx, id));
  return f;
}

Status WriteTrt(Context& cx, io::FileId id, const TrtFile& f) {
  std::vector<uint8_t> buf(TrtFile::kSize);
  f.EncodeTo(std::span<uint8_t, TrtFile::kSize>(buf.data(), TrtFile::kSize));
  return io::WriteAt(cx, id, 0, buf, FlushesEveryWrite(cx));
}

// The commit point: the commit-in-progress field, always flushed.
Status WriteCommitPoint(Context& cx, io::FileId id, const Mark& mark) {
  uint8_t buf[TrtFile::kLockedPrefix];
  TrtFile::EncodePrefix(mark, buf);
  return io::WriteAt(cx, id, 0, buf, /*flush=*/true);
}

std::string FullName(const OpenTable& t) { return t.name.Full(); }

table::TableName SplitName(const std::string& full) {
  size_t slash = full.rfind('/');
  table::TableName n;
  n.dir = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
  n.base = slash == std::string::npos ? full : full.substr(slash + 1);
  return n;
}

OpenTable* FindOpen(Context& cx, const table::TableName& n) {
  for (OpenTable* t : cx.table_slots())
    if (t != nullptr && table::SameTable(t->name, n)) return t;
  return nullptr;
}

// Forgets the log entries a reader remembered of table t (its counters went back).
void ForgetLogCache(OpenTable& t) { record::ForgetLog(t); }

bool HasRunning(TransPart& part, const Mark& m) {
  for (auto& [t, st] : part.tables)
    if (st.mark == m) return true;
  return false;
}

// True when nobody alive owns the slot: a slot of this context's network name
// and number that runs no transaction here is a leftover of an earlier
// session; any other counts as dead when its context number is claimed by
// nobody (or by this context, which therefore cannot be its owner).
bool OwnerGone(Context& cx, TransPart& part, const TrtSlot& s) {
  if (s.number == cx.number()) {
    return !(os::EqualsIgnoreCase(s.net_name, cx.net_name()) && HasRunning(part, s.mark));
  }
  auto free = os::IsContextNumberFree(lock::NetBaseDir(cx), s.number);
  return free.ok() && *free;
}

// Rolls one table of a dead transaction back to its saved counters, or, past
// the commit point, forward (its mark cleared). Uses the context's own
// descriptor when the table is open here.
Status SettleTable(Context& cx, const TrtEntry& e, bool committed) {
  table::TableName n = SplitName(e.name);
  std::string path = n.PathOf(FileType::kLogNumbers);
  auto kind = os::GetPathKind(path);
  if (!kind.ok() || *kind != os::PathKind::kFile) return Status::Ok();  // the table is gone
  OpenTable* open = FindOpen(cx, n);
  io::FileId id = -1;
  bool opened = false;
  if (open != nullptr && open->log_present) {
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *open));
    id = open->file(FileType::kLogNumbers);
  }
  if (id < 0) {
    NX_ASSIGN_OR_RETURN(id, io::OpenWaiting(cx, path, os::Access::kReadWrite, io::Share::kNone));
    opened = true;
  }
  Status s = [&]() -> Status {
    NX_RETURN_IF_ERROR(io::LockWaiting(cx, id, 0, kHeaderLockLength, os::LockMode::kExclusive));
    Status inner = [&]() -> Status {
      uint8_t buf[LogNumberHeader::kSize];
      NX_RETURN_IF_ERROR(io::ReadExactAt(cx, id, 0, buf));
      NX_ASSIGN_OR_RETURN(LogNumberHeader h, LogNumberHeader::Decode(buf));
      if (h.trans_mark != e.mark.bytes) return Status::Ok();  // not (or no longer) its table
      if (!committed) {
        h.added = e.added;
        h.deleted = e.deleted;
        h.modified = e.modified;
        h.highest = e.highest;
        h.last_autoinc = e.last_autoinc;
      }
      h.trans_mark = {};
      h.EncodeTo(buf);
      NX_RETURN_IF_ERROR(io::WriteAt(cx, id, 0, buf, /*flush=*/true));
      if (open != nullptr) {
        open->log = h;
        ForgetLogCache(*open);
      }
      if (!committed) {
        // Results of this process taken before are obsolete from now on.
        query::RaiseTableGeneration(n);
        query::ForgetDigests(cx, n);
      }
      return Status::Ok();
    }();
    io::UnlockRange(cx, id, 0, kHeaderLockLength).IgnoreError();
    return inner;
  }();
  if (opened) io::CloseFile(cx, id).IgnoreError();  // only read and written under the lock
  return s;
}

// What the clean-up is asked to treat as dead besides expired and ownerless
// transactions.
struct CleanupScope {
  bool own = false;             // every slot of this context's name and number
  const Mark* mark = nullptr;   // the transaction with this mark
};

// The clean-up, on the transaction file read into |f| under its lock: rolls
// back (or forward, past the commit point) every dead transaction and frees
// its slot and entries. Gives true when |f| changed. A table that cannot be
// settled keeps its entry and its slot, for the next clean-up.
StatusOr<bool> Cleanup(Context& cx, TransPart& part, TrtFile& f, CleanupScope scope) {
  std::array<bool, TrtFile::kSlots> dead{};
  std::array<bool, TrtFile::kSlots> stuck{};
  bool changed = false;
  for (int i = 0; i < TrtFile::kSlots; ++i) {
    const TrtSlot& s = f.slots[static_cast<size_t>(i)];
    if (s.free()) continue;
    bool mine = s.number == cx.number() && os::EqualsIgnoreCase(s.net_name, cx.net_name());
    dead[static_cast<size_t>(i)] = (scope.own && mine) || s.mark.Expired() ||
                                   (scope.mark != nullptr && s.mark == *scope.mark) ||
                                   (!f.commit_mark.empty() && s.mark == f.commit_mark) ||
                                   OwnerGone(cx, part, s);
  }
  Status first_failure;
  for (TrtEntry& e : f.entries) {
    if (e.free()) continue;
    int slot = e.mark.slot();
    bool has_slot = slot < TrtFile::kSlots && f.slots[static_cast<size_t>(slot)].mark == e.mark;
    if (has_slot && !dead[static_cast<size_t>(slot)]) continue;
    bool committed = !f.commit_mark.empty() && e.mark == f.commit_mark;
    Status s = SettleTable(cx, e, committed);
    if (!s.ok()) {
      if (has_slot) stuck[static_cast<size_t>(slot)] = true;
      if (first_failure.ok()) first_failure = s;
      continue;
    }
    e = TrtEntry{};
    changed = true;
  }
  for (int i = 0; i < TrtFile::kSlots; ++i) {
    TrtSlot& s = f.slots[static_cast<size_t>(i)];
    if (s.free() || !dead[static_cast<size_t>(i)] || stuck[static_cast<size_t>(i)]) continue;
    for (auto& [t, st] : part.tables)
      if (st.mark == s.mark) t->must_rollback = true;
    s = TrtSlot{};
    changed = true;
  }
  if (!f.commit_mark.empty()) {
    f.commit_mark = Mark{};
    changed = true;
  }
  if (!first_failure.ok()) {
    // What was settled is written back; the failure is reported.
    if (changed) WriteTrt(cx, part.trt, f).IgnoreError();
    return first_failure;
  }
  return changed;
}

// Reads the file, runs the clean-up and writes back what changed.
StatusOr<TrtFile> ReadAndClean(Context& cx, TransPart& part, CleanupScope scope) {
  NX_ASSIGN_OR_RETURN(TrtFile f, ReadTrt(cx, part.trt));
  NX_ASSIGN_OR_RETURN(bool changed, Cleanup(cx, part, f, scope));
  if (changed) NX_RETURN_IF_ERROR(WriteTrt(cx, part.trt, f));
  return f;
}

// Creates the transaction file when it is missing (exclusively: of two
// creators one wins) and replaces a damaged one.
Status EnsureTrtFile(Context& cx, const std::string& path) {
  std::vector<uint8_t> empty(TrtFile::kSize);
  TrtFile::Empty().EncodeTo(std::span<uint8_t, TrtFile::kSize>(empty.data(), TrtFile::kSize));
  auto kind = os::GetPathKind(path);
  if (!kind.ok() || *kind != os::PathKind::kFile) {
    auto id = io::CreateFile(cx, path, os::CreateMode::kExclusive);
    if (!id.ok()) {
      if (cx.last_io_failure().code == os::kSysFileExists) return Status::Ok();  // another won
      return id.status();
    }
    Status s = io::WriteAt(cx, *id, 0, empty, /*flush=*/true);
    Status c = io::CloseFile(cx, *id);
    NX_RETURN_IF_ERROR(s);
    return c;
  }
  auto bytes = os::ReadWholeFile(path);
  if (bytes.ok() && bytes->size() == TrtFile::kSize && TrtFile::Decode(*bytes).ok())
    return Status::Ok();
  // A file of another size or with a damaged header is replaced whole, so a
  // crash in between leaves the old or the new file.
  os::OsStatus r = os::ReplaceFileContents(path, empty);
  if (!r.ok()) {
    return RecordIoFailure(&cx, r.sys_code(), static_cast<int>(os::IoOp::kWrite), path);
  }
  return Status::Ok();
}

// Ends the transaction state of this context's tables with mark m: their
// counters are those now in the log header. The remembered log entries are
// dropped unless the transaction was committed (|committed|): then they all
// stand.
void EndTables(Context& cx, TransPart& part, const Mark& m, bool committed = false) {
  for (auto it = part.tables.begin(); it != part.tables.end();) {
    if (!(it->second.mark == m)) {
      ++it;
      continue;
    }
    OpenTable* t = it->first;
    t->in_transaction = false;
    t->must_rollback = false;
    it = part.tables.erase(it);
    if (t->log_present && table::EnsureFiles(cx, *t).ok()) {
      table::RefreshLogHeader(cx, *t).IgnoreError();  // the next change reads it again anyway
    }
    t->own_mark = {};
    if (committed) {
      t->log_seen_mark = {};
    } else {
      ForgetLogCache(*t);
    }
  }
}

void FlagTables(TransPart& part, const Mark& m) {
  for (auto& [t, st] : part.tables)
    if (st.mark == m) t->must_rollback = true;
}

Status WithHeaderLock(Context& cx, OpenTable& t, const std::function<Status()>& body) {
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
  io::FileId id = t.file(FileType::kLogNumbers);
  NX_RETURN_IF_ERROR(io::LockWaiting(cx, id, 0, kHeaderLockLength, os::LockMode::kExclusive));
  Status s = [&]() -> Status {
    NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
    return body();
  }();
  io::UnlockRange(cx, id, 0, kHeaderLockLength).IgnoreError();
  return s;
}

// Writes t.log as the table's log header and makes it durable after the
// images it counts (which may have been appended without a sync).
Status WriteLogHeader(Context& cx, OpenTable& t) {
  uint8_t buf[LogNumberHeader::kSize];
  t.log.EncodeTo(buf);
  NX_RETURN_IF_ERROR(io::WriteAt(cx, t.file(FileType::kLogNumbers), 0, buf));
  return table::FlushLog(cx, t);
}

Mark NewMark(Context& cx, int slot) {
  os::SystemTime now = os::NowUtc();
  return Mark::Make(now.year, now.month, now.day, now.hour, now.minute, now.second,
                    now.millisecond, cx.limits().trans_tout, slot);
}

}  // namespace

Status TransPart::Shutdown(Context& cx) {
  Status result;
  if (trt >= 0) {
    TrtLock lock(cx);
    result = lock.Take(trt);
    if (result.ok()) result = ReadAndClean(cx, *this, CleanupScope{.own = true}).status();
    lock.Release();
  }
  std::vector<Mark> marks;
  for (auto& [t, st] : tables) {
    marks.push_back(st.mark);
    query::RaiseTableGeneration(t->name);  // rolled back: other contexts' results are obsolete
  }
  for (const Mark& m : marks) EndTables(cx, *this, m);
  if (trt >= 0) {
    Status c = io::CloseFile(cx, trt);
    if (result.ok()) result = c;
    trt = -1;
    g_started.fetch_sub(1);
  }
  return result;
}

bool Available(Context& cx) {
  TransPart* part = PartOf(cx);
  return part != nullptr && part->trt >= 0 && !cx.net_name().empty() &&
         (cx.limits().trans_mode & 0x1);
}

Status StartTransactionSystem(Context& cx) {
  bool first = FirstOfProcess();
  const std::string& path = cx.trt_path();
  if (first) NX_RETURN_IF_ERROR(EnsureTrtFile(cx, path));
  io::Share share = TakesLock(cx) ? io::Share::kShared : io::Share::kExclusive;
  NX_ASSIGN_OR_RETURN(io::FileId id, io::OpenWaiting(cx, path, os::Access::kReadWrite, share));
  auto part = std::make_unique<TransPart>();
  part->trt = id;
  TransPart& p = *part;
  cx.set_part(PartId::kTransactions, std::move(part));
  g_started.fetch_add(1);
  Status s = [&]() -> Status {
    TrtLock lock(cx);
    NX_RETURN_IF_ERROR(lock.Take(id));
    // The first context of the process cleans up after every dead user;
    // the others at least check that the file reads.
    if (first) return ReadAndClean(cx, p, CleanupScope{.own = true}).status();
    return ReadTrt(cx, id).status();
  }();
  if (!s.ok()) {
    std::unique_ptr<ContextPart> gone = cx.take_part(PartId::kTransactions);
    gone->Shutdown(cx).IgnoreError();  // the start's own failure is what NXINIT gives
  }
  return s;
}

StatusOr<Mark> StartTransaction(Context& cx, std::span<const int16_t> handles) {
  if (handles.empty() || handles.size() > static_cast<size_t>(TrtFile::kEntries))
    return Status(Code::kInvalidOperand);
  if (!Available(cx)) return Status(Code::kTransNotAvailable);
  TransPart& part = *PartOf(cx);
  std::vector<OpenTable*> tables;
  for (int16_t h : handles) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    tables.push_back(t);
  }
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::sort(tables.begin(), tables.end(), [&](const OpenTable* a, const OpenTable* b) {
    if (a->name.dir != b->name.dir) return a->name.dir < b->name.dir;
    return upper(a->name.base) < upper(b->name.base);
  });

  TrtLock lock(cx);
  NX_RETURN_IF_ERROR(lock.Take(part.trt));
  NX_ASSIGN_OR_RETURN(TrtFile f, ReadAndClean(cx, part, CleanupScope{}));

  for (size_t i = 0; i < tables.size(); ++i) {
    OpenTable& t = *tables[i];
    if (i > 0 && tables[i - 1] == &t) return Status(Code::kInvalidTableHandle);
    if (t.read_only || t.const_only || !t.log_present) return Status(Code::kInvalidTableHandle);
    if (FullName(t).size() >= TrtEntry::kNameSize) return Status(Code::kFileNameTooLong);
    if (t.in_transaction) return Status(Code::kTableInOtherTrans);
    for (const TrtEntry& e : f.entries)
      if (!e.free() && table::SameTable(SplitName(e.name), t.name))
        return Status(Code::kTableInOtherTrans);
  }
  int slot = -1;
  for (int i = 0; i < TrtFile::kSlots && slot < 0; ++i)
    if (f.slots[static_cast<size_t>(i)].free()) slot = i;
  std::vector<size_t> free_entries;
  for (size_t i = 0; i < f.entries.size(); ++i)
    if (f.entries[i].free()) free_entries.push_back(i);
  if (slot < 0 || free_entries.size() < tables.size()) return Status(Code::kTransLogOverflow);

  Mark mark = NewMark(cx, slot);
  f.slots[static_cast<size_t>(slot)] = TrtSlot{cx.net_name(), static_cast<uint16_t>(cx.number()),
                                               mark};
  for (size_t i = 0; i < tables.size(); ++i) {
    OpenTable& t = *tables[i];
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
    NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
    TrtEntry& e = f.entries[free_entries[i]];
    e.name = FullName(t);
    e.added = t.log.added;
    e.deleted = t.log.deleted;
    e.modified = t.log.modified;
    e.highest = t.log.highest;
    e.last_autoinc = t.log.last_autoinc;
    e.mark = mark;
  }
  NX_RETURN_IF_ERROR(WriteTrt(cx, part.trt, f));
  for (OpenTable* t : tables) {
    part.tables[t] = TableState{mark, t->log};
    t->in_transaction = true;
    t->must_rollback = false;
    t->own_mark = mark.bytes;
  }
  // Each table's header gets the mark; a failure rolls back what was marked.
  Status s;
  for (OpenTable* t : tables) {
    s = WithHeaderLock(cx, *t, [&]() -> Status {
      if (t->const_count + t->log.added != t->log.highest) return Status(Code::kLogCorrupted);
      t->log.trans_mark = mark.bytes;
      return WriteLogHeader(cx, *t);
    });
    if (!s.ok()) break;
    part.tables[t].saved = t->log;
    part.tables[t].saved.trans_mark = {};
  }
  if (!s.ok()) {
    EndTables(cx, part, mark);
    ReadAndClean(cx, part, CleanupScope{.mark = &mark}).status().IgnoreError();  // best effort; reported below
    return s;
  }
  return mark;
}

Status CommitTransaction(Context& cx, const Mark& mark) {
  if (mark.empty()) return Status(Code::kInvalidOperand);
  if (!Available(cx)) return Status(Code::kTransNotAvailable);
  TransPart& part = *PartOf(cx);
  TrtLock lock(cx);
  NX_RETURN_IF_ERROR(lock.Take(part.trt));
  for (auto& [t, st] : part.tables)
    if (st.mark.Expired()) t->must_rollback = true;
  NX_ASSIGN_OR_RETURN(TrtFile f, ReadAndClean(cx, part, CleanupScope{}));

  auto abort = [&](Code code) -> Status {
    FlagTables(part, mark);
    ReadAndClean(cx, part, CleanupScope{.mark = &mark}).status().IgnoreError();  // the abort is the news
    return Status(code);
  };
  const TrtSlot& slot = f.slots[static_cast<size_t>(std::min(mark.slot(), TrtFile::kSlots - 1))];
  if (mark.slot() >= TrtFile::kSlots || !(slot.mark == mark) || slot.number != cx.number() ||
      !os::EqualsIgnoreCase(slot.net_name, cx.net_name()))
    return abort(Code::kTransMustAbort);
  // Every table must still be this transaction's before the commit point.
  std::vector<OpenTable*> tables;
  for (auto& [t, st] : part.tables)
    if (st.mark == mark) tables.push_back(t);
  // Every image, entry and header count of the transaction reaches the disk
  // before the commit point does: a clean-up that rolls the transaction
  // forward after a power loss keeps the headers as the disk holds them.
  for (OpenTable* t : tables) {
    if (t->must_rollback) return abort(Code::kTransMustAbort);
    bool ours = false;
    NX_RETURN_IF_ERROR(WithHeaderLock(cx, *t, [&]() -> Status {
      ours = t->log.trans_mark == mark.bytes;
      if (!ours || t->log.entries() == part.tables[t].saved.entries()) return Status::Ok();
      return table::FlushLog(cx, *t);
    }));
    if (!ours) return abort(Code::kTransMustAbort);
  }

  Status point = WriteCommitPoint(cx, part.trt, mark);
  if (!point.ok()) {
    // The commit point may be in the file although its flush failed: a
    // clean-up that found it would roll the transaction forward. It is taken
    // back first; then the transaction is rolled back and the commit fails.
    if (!WriteCommitPoint(cx, part.trt, Mark{}).ok()) return point;  // left to the clean-up
    FlagTables(part, mark);
    ReadAndClean(cx, part, CleanupScope{.mark = &mark}).status().IgnoreError();  // point is the news
    return point;
  }
  // Committed: from here a clean-up of this slot rolls forward, so a failure
  // below no longer undoes anything and the commit gives 0 (the failure has
  // gone to the I/O failure callback): a caller told otherwise would redo
  // changes that stand.
  Status s;
  for (OpenTable* t : tables) {
    s = WithHeaderLock(cx, *t, [&]() -> Status {
      if (t->log.trans_mark != mark.bytes) return Status::Ok();
      t->log.trans_mark = {};
      return WriteLogHeader(cx, *t);
    });
    if (!s.ok()) break;
  }
  f.commit_mark = mark;
  if (!s.ok()) {
    // The clean-up settles the rest forward (now or at a later clean-up).
    Cleanup(cx, part, f, CleanupScope{.mark = &mark}).status().IgnoreError();
    WriteTrt(cx, part.trt, f).IgnoreError();
    EndTables(cx, part, mark);
    return Status::Ok();
  }
  f.commit_mark = Mark{};
  f.slots[static_cast<size_t>(mark.slot())] = TrtSlot{};
  for (TrtEntry& e : f.entries)
    if (e.mark == mark) e = TrtEntry{};
  EndTables(cx, part, mark, /*committed=*/true);
  // Unwritten, the file keeps the commit point: the next clean-up frees the slot.
  WriteTrt(cx, part.trt, f).IgnoreError();
  return Status::Ok();
}

Status RollbackTransaction(Context& cx, const Mark& mark) {
  if (mark.empty()) return Status(Code::kInvalidOperand);
  if (!Available(cx)) return Status(Code::kTransNotAvailable);
  TransPart& part = *PartOf(cx);
  TrtLock lock(cx);
  NX_RETURN_IF_ERROR(lock.Take(part.trt));
  Status s = ReadAndClean(cx, part, CleanupScope{.mark = &mark}).status();
  // What was appended since the start is gone: search digests built over it
  // are dropped, and results taken before the rollback are obsolete even when
  // the counters come to match them again.
  for (auto& [t, st] : part.tables) {
    if (!(st.mark == mark)) continue;
    query::RaiseTableGeneration(t->name);
    query::ForgetDigests(cx, t->name);
  }
  EndTables(cx, part, mark);
  return s;
}

StatusOr<bool> IsNeedToRoll(Context& cx, int handle, Mark* mark) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  TransPart* part = PartOf(cx);
  if (!t->in_transaction || part == nullptr) return false;
  auto it = part->tables.find(t);
  if (it == part->tables.end()) return false;
  const Mark& m = it->second.mark;
  if (!t->must_rollback) {
    if (m.Expired()) t->must_rollback = true;
  }
  if (!t->must_rollback) {
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
    NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, *t));
    if (t->log.trans_mark != m.bytes) t->must_rollback = true;
  }
  if (t->must_rollback && mark != nullptr) *mark = m;
  return t->must_rollback;
}

StatusOr<bool> IsTransactionalTable(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  return t->in_transaction;
}

Status ChangeGate::Enter(Context& cx, OpenTable& t) {
  if (!Available(cx)) return Status::Ok();
  if (t.in_transaction) {
    return t.must_rollback ? Status(Code::kTransMustAbort) : Status::Ok();
  }
  TransPart& part = *PartOf(cx);
  int dead_seen = 0;
  for (;;) {
    if (TakesLock(cx)) {
      NX_RETURN_IF_ERROR(
          io::LockWaiting(cx, part.trt, 0, TrtFile::kLockedPrefix, os::LockMode::kExclusive));
      cx_ = &cx;
      trt_ = part.trt;
    }
    // Marks change only under the transaction-file lock, so the header's mark
    // read now stays until the lock is released.
    Status s = table::RefreshLogHeader(cx, t);
    if (!s.ok()) {
      Leave();
      return s;
    }
    Mark m;
    m.bytes = t.log.trans_mark;
    if (m.empty()) return Status::Ok();
    auto f = ReadTrt(cx, part.trt);
    if (!f.ok()) {
      Leave();
      return f.status();
    }
    const TrtSlot& owner = f->slots[static_cast<size_t>(std::min(m.slot(), TrtFile::kSlots - 1))];
    bool alive = m.slot() < TrtFile::kSlots && owner.mark == m && !m.Expired() &&
                 !OwnerGone(cx, part, owner);
    if (!alive) {
      if (++dead_seen > 1) {
        Leave();
        return Status(Code::kLogCorrupted);
      }
      s = ReadAndClean(cx, part, CleanupScope{.mark = &m}).status();
      if (!s.ok()) {
        Leave();
        return s;
      }
      continue;  // look again, still under the lock
    }
    Leave();
    uint16_t delay = cx.limits().poll_delay;
    os::SleepMs(delay == 0 ? 1 : delay);
    cx.callbacks().Yield(cx);
  }
}

Status ChangeGate::AfterHeader(Context& cx, OpenTable& t) {
  if (!t.in_transaction) return Status::Ok();
  TransPart* part = PartOf(cx);
  if (part == nullptr) return Status::Ok();
  auto it = part->tables.find(&t);
  if (it == part->tables.end()) return Status::Ok();
  if (t.log.trans_mark != it->second.mark.bytes) {
    t.must_rollback = true;
    return Status(Code::kTransMustAbort);
  }
  return Status::Ok();
}

Status TransFileFreeze::Take(Context& cx) {
  Release();
  if (!Available(cx) || !TakesLock(cx)) return Status::Ok();
  TransPart& part = *PartOf(cx);
  NX_RETURN_IF_ERROR(
      io::LockWaiting(cx, part.trt, 0, TrtFile::kLockedPrefix, os::LockMode::kExclusive));
  cx_ = &cx;
  trt_ = part.trt;
  return Status::Ok();
}

void TransFileFreeze::Release() {
  if (cx_ != nullptr && trt_ >= 0) {
    io::UnlockRange(*cx_, trt_, 0, TrtFile::kLockedPrefix).IgnoreError();
  }
  cx_ = nullptr;
  trt_ = -1;
}

void ChangeGate::Leave() {
  if (cx_ != nullptr && trt_ >= 0) {
    io::UnlockRange(*cx_, trt_, 0, TrtFile::kLockedPrefix).IgnoreError();
  }
  trt_ = -1;
}

}  // namespace nx::trans
