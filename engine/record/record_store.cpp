#include "engine/record/record_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/io/wait.h"
#include "engine/lock/holds.h"
#include "engine/trans/transactions.h"
#include "engine/record/key_search.h"
#include "engine/record/record_image.h"
#include "engine/record/record_reader.h"
#include "engine/record/scrambler.h"
#include "engine/table/table_files.h"
#include "engine/table/table_registry.h"

namespace nx::record {

using table::FileType;
using table::LogEntry;
using table::LogNumberHeader;

namespace {

constexpr uint32_t kEntryLimit = 0xFFFFFE;  // 3-byte counts and slots
constexpr uint32_t kHighestLimit = 0xFFFFFF;

// The table's header lock for the length of one change (network tables: an
// exclusive byte-range lock on the first 32 bytes of the log number file).
class HeaderLock {
 public:
  HeaderLock(Context& cx, OpenTable& t) : cx_(cx), t_(t) {}
  ~HeaderLock() {
    if (held_) io::UnlockRange(cx_, t_.file(FileType::kLogNumbers), 0, 32).IgnoreError();
  }
  Status Take() {
    NX_RETURN_IF_ERROR(gate_.Enter(cx_, t_));  // transaction-file lock first
    if (!t_.network) return Status::Ok();
    NX_RETURN_IF_ERROR(
        io::LockWaiting(cx_, t_.file(FileType::kLogNumbers), 0, 32, os::LockMode::kExclusive));
    held_ = true;
    return Status::Ok();
  }

 private:
  Context& cx_;
  OpenTable& t_;
  trans::ChangeGate gate_;  // released after the header lock
  bool held_ = false;
};

StatusOr<OpenTable*> Table(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  return t;
}

// Takes the snapshot for a change: header lock and fresh log header. The
// caller checks the log's limits and then brings the entries up to date. A
// table that is not a network table is open here alone (its share lock is
// exclusive), so outside a transaction (which another user's clean-up may
// roll back) the header this context last wrote or read is the one on disk
// and is not read again.
//
// Under the lock the log files are cut back to the header's counts: another
// user's change that died (or a rollback) may have left bytes past them,
// which this change would otherwise overwrite only in part. Best effort: the
// log is consistent either way, and a failure has been reported by the file
// layer.
Status BeginChange(Context& cx, OpenTable& t, HeaderLock& lock) {
  if (!t.log_present) return Status(Code::kNotAllowed);
  NX_RETURN_IF_ERROR(lock.Take());
  if (t.network || t.in_transaction) NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  NX_RETURN_IF_ERROR(trans::ChangeGate::AfterHeader(cx, t));
  table::TrimLogTail(cx, t).IgnoreError();
  return Status::Ok();
}

// Brings a reader's view of the table up to date (other users append).
Status BeginRead(Context& cx, OpenTable& t) {
  if (t.network) NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  return SyncLogCache(cx, t);
}

bool WriteThrough(const OpenTable& t) { return t.flags & open_flags::kWriteThrough; }

Status WriteHeader(Context& cx, OpenTable& t, const LogNumberHeader& h) {
  uint8_t buf[LogNumberHeader::kSize];
  h.EncodeTo(buf);
  return io::WriteAt(cx, t.file(FileType::kLogNumbers), 0, buf, WriteThrough(t));
}

// Undoes a failed change. When its header write was started, the log header
// may hold the failed change's counts, or part of them: the snapshot's header
// is written back first (flushed on write-through tables), so that the header
// never counts more than the files hold, even if the cut below fails or the
// process dies before it. Then both log files are cut back to the snapshot's
// lengths (bytes beyond them are not part of the log, so a cut that fails
// harms nothing).
void Undo(Context& cx, OpenTable& t, const LogNumberHeader& snap, bool header_written) {
  // The change's own failure is what the caller gets; these are best effort.
  if (header_written) WriteHeader(cx, t, snap).IgnoreError();
  uint64_t images = snap.images();
  io::Truncate(cx, t.file(FileType::kLogNumbers), snap.used_length()).IgnoreError();
  io::Truncate(cx, t.file(FileType::kLogRecords),
               table::LogRecordHeader::kSize + images * t.schema.stored_length())
      .IgnoreError();
  t.log = snap;
}

// Appends an image (when |stored| is not empty) and its entry, then writes the
// new header. On failure everything is taken back to |snap|. |plain| is the
// image before scrambling, for the key search's digest.
//
// One write per piece: the image, the entry, the header; the entry and the
// header go in one write when the entry directly follows the header. A
// write-through table makes the change durable with two syncs, in the order
// a power loss cannot break: the image first, then the entry and the header
// that counts it.
Status Append(Context& cx, OpenTable& t, const LogNumberHeader& snap, std::span<uint8_t> stored,
              std::span<const uint8_t> plain, const LogEntry& entry,
              const LogNumberHeader& next) {
  const io::FileId numbers = t.file(FileType::kLogNumbers);
  const io::FileId images = t.file(FileType::kLogRecords);
  bool header_written = false;
  Status s = [&]() -> Status {
    if (!stored.empty()) {
      uint64_t at = table::LogRecordHeader::kSize +
                    static_cast<uint64_t>(entry.slot - 1) * t.schema.stored_length();
      NX_RETURN_IF_ERROR(io::WriteAt(cx, images, at, stored));
      if (WriteThrough(t)) NX_RETURN_IF_ERROR(io::Flush(cx, images));
    }
    uint8_t buf[LogNumberHeader::kSize + LogEntry::kSize];
    next.EncodeTo(std::span<uint8_t, LogNumberHeader::kSize>(buf, LogNumberHeader::kSize));
    entry.EncodeTo(std::span<uint8_t, LogEntry::kSize>(buf + LogNumberHeader::kSize,
                                                       LogEntry::kSize));
    const uint64_t entry_at = snap.used_length();
    if (entry_at == LogNumberHeader::kSize) {
      header_written = true;
      NX_RETURN_IF_ERROR(io::WriteAt(cx, numbers, 0, buf));
    } else {
      NX_RETURN_IF_ERROR(io::WriteAt(
          cx, numbers, entry_at, std::span<const uint8_t>(buf + LogNumberHeader::kSize,
                                                          LogEntry::kSize)));
      header_written = true;
      NX_RETURN_IF_ERROR(io::WriteAt(
          cx, numbers, 0, std::span<const uint8_t>(buf, LogNumberHeader::kSize)));
    }
    if (WriteThrough(t)) NX_RETURN_IF_ERROR(io::Flush(cx, numbers));
    return Status::Ok();
  }();
  if (!s.ok()) {
    Undo(cx, t, snap, header_written);
    return s;
  }
  t.log = next;
  // The change stands on disk: it must not be reported as failed. When
  // memory runs out while the in-memory views take it in, they are dropped
  // whole and read again from the log when next needed.
  try {
    NoteEntry(t, entry);
    CurrentKeySearch().Appended(t, entry, plain);
  } catch (const std::bad_alloc&) {
    ForgetLog(t);
    t.search_state.reset();
  }
  return Status::Ok();
}

// The unique checks of a change: every unique key (kind 2) that is not a
// counted key, NULL values excepted. -25 when another current record holds
// the same value. A modification passes |was|, the record's current version
// (its stored image without the record number): a value it leaves as it was
// is not looked up, as no other record can hold it (it was checked when it
// was written, and every later change was checked against it).
Status CheckUnique(Context& cx, OpenTable& t, std::span<const uint8_t> rec, uint32_t exclude,
                   std::span<const uint8_t> was = {}) {
  const table::TableSchema& s = t.schema;
  for (size_t n = 1; n <= s.element_count(); ++n) {
    bool is_field = n <= s.fields.size();
    table::KeyKind key =
        is_field ? s.fields[n - 1].key : s.key_elements[n - 1 - s.fields.size()].key;
    if (key != table::KeyKind::kUnique) continue;
    if (is_field) {
      const table::FieldInfo& f = s.fields[n - 1];
      if (f.incremental) continue;
      if (table::IsNull(f.type, f.null_char, rec.subspan(f.offset, f.width))) continue;
    }
    if (!was.empty() && std::ranges::equal(KeyValue(s, n, rec), KeyValue(s, n, was))) continue;
    NX_ASSIGN_OR_RETURN(uint32_t other, CurrentKeySearch().FindEqual(cx, t, n, KeyValue(s, n, rec),
                                                                     exclude, CurrentSnapshot(t)));
    if (other != 0)
      return Status(Code::kUniqueKeyDoublet, s.fields.size() >= n ? s.fields[n - 1].name : "");
  }
  return Status::Ok();
}

// Gives every counted key its next value (the largest in the table plus one).
Status AssignCounters(Context& cx, OpenTable& t, std::span<uint8_t> rec) {
  for (size_t i = 0; i < t.schema.fields.size(); ++i) {
    const table::FieldInfo& f = t.schema.fields[i];
    if (!f.incremental) continue;
    NX_ASSIGN_OR_RETURN(auto best, CurrentKeySearch().MaxCounter(cx, t, i));
    int64_t next = best ? *best + 1 : 1;
    if (next < 1) next = 1;
    if (next > table::IncrementalLimit(f.type)) return Status(Code::kAutoincOverflow, f.name);
    table::StoreCounter(f.type, next, rec.subspan(f.offset, f.width));
  }
  return Status::Ok();
}

void CopyBackAssigned(const table::TableSchema& s, std::span<const uint8_t> from,
                      std::span<uint8_t> to) {
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const table::FieldInfo& f = s.fields[i];
    if (!f.incremental && f.key != table::KeyKind::kAutoincrement) continue;
    std::copy_n(from.begin() + f.offset, f.width, to.begin() + f.offset);
  }
}

Status CheckRange(uint32_t r, uint32_t highest) {
  if (r < 1 || r > highest) return Status(Code::kInvalidRecordNumber);
  return Status::Ok();
}

LogSnapshot Effective(const OpenTable& t, const LogSnapshot* snap) {
  if (snap == nullptr) return CurrentSnapshot(t);
  LogSnapshot s = *snap;
  s.entries = std::min<uint32_t>(s.entries, static_cast<uint32_t>(t.log_cache.size()));
  return s;
}

}  // namespace

StatusOr<AddResult> AddRecord(Context& cx, int table, std::span<uint8_t> record) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  if (t->read_only || t->const_only || t->busy || (t->flags & open_flags::kNoAdd))
    return Status(Code::kNotAllowed);
  HeaderLock lock(cx, *t);
  NX_RETURN_IF_ERROR(BeginChange(cx, *t, lock));
  NX_RETURN_IF_ERROR(lock::CheckChange(cx, *t, lock::ChangeKind::kAdd, 0));
  const LogNumberHeader snap = t->log;
  if (snap.added >= kEntryLimit || snap.images() >= kEntryLimit || snap.highest >= kHighestLimit)
    return Status(Code::kLogOverflow);
  NX_RETURN_IF_ERROR(SyncLogCache(cx, *t));
  const table::TableSchema& s = t->schema;
  LogNumberHeader next = snap;
  if (s.autoinc_field >= 0) {
    const table::FieldInfo& f = s.fields[static_cast<size_t>(s.autoinc_field)];
    uint32_t last = static_cast<uint32_t>(snap.last_autoinc);
    if (last >= 0xFFFFFFFEu) return Status(Code::kAutoincOverflow, f.name);
    next.last_autoinc = static_cast<int32_t>(last + 1);
    StoreLe32(record.data() + f.offset, last + 1);
  }
  NX_RETURN_IF_ERROR(CheckDomains(s, record));

  std::vector<uint8_t> stored(s.stored_length());
  uint32_t r = snap.highest + 1;
  StoreLe24(stored.data(), r);
  std::copy(record.begin(), record.end(), stored.begin() + 3);
  auto rec = std::span<uint8_t>(stored).subspan(3);
  Canonise(s, rec);
  NX_RETURN_IF_ERROR(AssignCounters(cx, *t, rec));
  NX_RETURN_IF_ERROR(CheckUnique(cx, *t, rec, 0));
  CopyBackAssigned(s, rec, record);
  const std::vector<uint8_t> plain = stored;
  ScrambleRecord(stored, t->crypto_token, r, s.stored_length());

  next.highest = r;
  next.added = snap.added + 1;
  LogEntry entry{r, snap.images() + 1};
  NX_RETURN_IF_ERROR(Append(cx, *t, snap, stored, plain, entry, next));
  return AddResult{r, kLogImageMark | entry.slot};
}

StatusOr<AddResult> ModifyRecord(Context& cx, int table, uint32_t r, std::span<uint8_t> record) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  if (t->read_only || t->const_only || t->busy || t->no_write_password ||
      (t->flags & open_flags::kNoModify))
    return Status(Code::kNotAllowed);
  HeaderLock lock(cx, *t);
  NX_RETURN_IF_ERROR(BeginChange(cx, *t, lock));
  const LogNumberHeader snap = t->log;
  NX_RETURN_IF_ERROR(CheckRange(r, snap.highest));
  NX_RETURN_IF_ERROR(lock::CheckChange(cx, *t, lock::ChangeKind::kModify, r));
  NX_RETURN_IF_ERROR(SyncLogCache(cx, *t));  // entries other users appended
  const table::TableSchema& s = t->schema;
  std::vector<uint8_t> current(s.stored_length());
  auto where = ReadLatest(cx, *t, r, CurrentSnapshot(*t), current);
  if (!where.ok()) return where.status();
  if (snap.modified >= kEntryLimit || snap.images() >= kEntryLimit)
    return Status(Code::kLogOverflow);
  if (s.autoinc_field >= 0) {
    // The stored value stays; the caller's buffer gets it back.
    const table::FieldInfo& f = s.fields[static_cast<size_t>(s.autoinc_field)];
    std::copy_n(current.begin() + 3 + f.offset, f.width, record.begin() + f.offset);
  }
  NX_RETURN_IF_ERROR(CheckDomains(s, record));
  std::vector<uint8_t> stored(s.stored_length());
  StoreLe24(stored.data(), r);
  std::copy(record.begin(), record.end(), stored.begin() + 3);
  auto rec = std::span<uint8_t>(stored).subspan(3);
  Canonise(s, rec);
  NX_RETURN_IF_ERROR(CheckUnique(cx, *t, rec, r, std::span<const uint8_t>(current).subspan(3)));
  const std::vector<uint8_t> plain = stored;
  ScrambleRecord(stored, t->crypto_token, r, s.stored_length());

  LogNumberHeader next = snap;
  next.modified = snap.modified + 1;
  LogEntry entry{r, snap.images() + 1};
  NX_RETURN_IF_ERROR(Append(cx, *t, snap, stored, plain, entry, next));
  return AddResult{entry.slot, kLogImageMark | entry.slot};
}

Status DeleteRecord(Context& cx, int table, uint32_t r) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  if (t->read_only || t->const_only || t->busy || t->no_write_password ||
      (t->flags & open_flags::kNoDelete))
    return Status(Code::kNotAllowed);
  HeaderLock lock(cx, *t);
  NX_RETURN_IF_ERROR(BeginChange(cx, *t, lock));
  const LogNumberHeader snap = t->log;
  NX_RETURN_IF_ERROR(CheckRange(r, snap.highest));
  NX_RETURN_IF_ERROR(lock::CheckChange(cx, *t, lock::ChangeKind::kDelete, r));
  NX_RETURN_IF_ERROR(SyncLogCache(cx, *t));  // entries other users appended
  if (FindVersion(*t, r, CurrentSnapshot(*t)).kind == Version::kDeleted)
    return Status(Code::kRecordDeleted);
  if (snap.deleted >= kEntryLimit) return Status(Code::kLogOverflow);
  LogNumberHeader next = snap;
  next.deleted = snap.deleted + 1;
  NX_RETURN_IF_ERROR(Append(cx, *t, snap, {}, {}, LogEntry{r, 0}, next));
  // The deletion stands from here on, so it is the result even when clearing
  // its hold marks fails (that failure is reported through the I/O error
  // callback): marks left on a deleted record hold nothing, as a deleted
  // record cannot be held again, and the holder's close clears them.
  lock::ForgetRecord(cx, *t, r).IgnoreError();
  return Status::Ok();
}

Status ReadRecord(Context& cx, int table, uint32_t r, const LogSnapshot* snap,
                  std::span<uint8_t> record) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  if (t->no_write_password) return Status(Code::kNotAllowed);
  NX_RETURN_IF_ERROR(BeginRead(cx, *t));
  LogSnapshot view = Effective(*t, snap);
  NX_RETURN_IF_ERROR(CheckRange(r, view.highest));
  std::vector<uint8_t> stored(t->schema.stored_length());
  NX_RETURN_IF_ERROR(ReadLatest(cx, *t, r, view, stored).status());
  std::copy(stored.begin() + 3, stored.end(), record.begin());
  return Status::Ok();
}

StatusOr<std::unique_ptr<RecordBatchReader>> RecordBatchReader::Open(Context& cx, int table,
                                                                     const LogSnapshot* snap) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  if (t->no_write_password) return Status(Code::kNotAllowed);
  NX_RETURN_IF_ERROR(BeginRead(cx, *t));
  return std::unique_ptr<RecordBatchReader>(new RecordBatchReader(cx, *t, Effective(*t, snap)));
}

Status RecordBatchReader::Read(uint32_t r, std::span<uint8_t> record, uint32_t* handle) {
  NX_RETURN_IF_ERROR(CheckRange(r, view_.highest));
  NX_ASSIGN_OR_RETURN(Version v, ReadLatest(cx_, t_, r, view_, stored_, &constant_));
  std::copy(stored_.begin() + 3, stored_.end(), record.begin());
  if (handle != nullptr) *handle = v.kind == Version::kLogImage ? (kLogImageMark | v.slot) : r;
  return Status::Ok();
}

Status ReadRecordByHandle(Context& cx, int table, uint32_t handle, std::span<uint8_t> out) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  if (t->no_write_password) return Status(Code::kNotAllowed);
  NX_RETURN_IF_ERROR(BeginRead(cx, *t));
  std::vector<uint8_t> stored(t->schema.stored_length());
  if (handle & kLogImageMark) {
    NX_RETURN_IF_ERROR(ReadLogImage(cx, *t, handle & 0xFFFFFF, stored));
  } else {
    if (handle < 1 || handle > t->log.highest) return Status(Code::kInvalidRecordNumber);
    NX_RETURN_IF_ERROR(ReadConstRecord(cx, *t, handle, stored));
  }
  StoreLe32(out.data(), LoadLe24(stored.data()));
  std::copy(stored.begin() + 3, stored.end(), out.begin() + 4);
  return Status::Ok();
}

StatusOr<uint32_t> HandleFromRecno(Context& cx, int table, uint32_t r, const LogSnapshot* snap) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  NX_RETURN_IF_ERROR(BeginRead(cx, *t));
  LogSnapshot view = Effective(*t, snap);
  NX_RETURN_IF_ERROR(CheckRange(r, view.highest));
  Version v = FindVersion(*t, r, view);
  if (v.kind == Version::kDeleted) return Status(Code::kRecordDeleted);
  return v.kind == Version::kLogImage ? (kLogImageMark | v.slot) : r;
}

StatusOr<uint32_t> RecnoFromHandle(Context& cx, int table, uint32_t handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  if (!(handle & kLogImageMark)) return handle;
  NX_RETURN_IF_ERROR(BeginRead(cx, *t));
  std::vector<uint8_t> stored(t->schema.stored_length());
  NX_RETURN_IF_ERROR(ReadLogImage(cx, *t, handle & 0xFFFFFF, stored));
  return LoadLe24(stored.data());
}

StatusOr<uint32_t> RecordByUnique(Context& cx, int table, int n, std::span<const uint8_t> key,
                                  const LogSnapshot* snap) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  const table::TableSchema& s = t->schema;
  if (n < 1 || static_cast<size_t>(n) > s.element_count()) return Status(Code::kInvalidKeyNumber);
  size_t e = static_cast<size_t>(n);
  table::KeyKind kind =
      e <= s.fields.size() ? s.fields[e - 1].key : s.key_elements[e - 1 - s.fields.size()].key;
  if (kind == table::KeyKind::kNone) return Status(Code::kNotAKey);
  if (KeyWidth(s, e) > table::kMaxKeyWidth) return Status(Code::kKeyElementTooLong);
  NX_RETURN_IF_ERROR(BeginRead(cx, *t));
  LogSnapshot view = Effective(*t, snap);
  NX_ASSIGN_OR_RETURN(uint32_t r,
                      CurrentKeySearch().FindEqual(cx, *t, e, key.first(KeyWidth(s, e)), 0, view));
  if (r == 0) return 0u;
  Version v = FindVersion(*t, r, view);
  return v.kind == Version::kLogImage ? (kLogImageMark | v.slot) : r;
}

StatusOr<uint32_t> ConstRecordByUnique(Context& cx, int table, int n, const uint8_t* key) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  if (key == nullptr) return Status(Code::kInvalidOperand);
  const table::TableSchema& s = t->schema;
  if (n < 1 || static_cast<size_t>(n) > s.element_count()) return Status(Code::kInvalidKeyNumber);
  if (t->file(FileType::kIndex) < 0) return 0u;
  size_t e = static_cast<size_t>(n);
  table::KeyKind kind =
      e <= s.fields.size() ? s.fields[e - 1].key : s.key_elements[e - 1 - s.fields.size()].key;
  if (kind == table::KeyKind::kNone) {
    uint32_t r = LoadLe32(key);
    return r >= 1 && r <= t->const_count ? r : 0u;
  }
  // Only the constant part counts: a snapshot without log entries.
  LogSnapshot view{t->const_count, 0};
  return CurrentKeySearch().FindEqual(cx, *t, e, std::span<const uint8_t>(key, KeyWidth(s, e)), 0,
                                      view);
}

Status FlushTable(Context& cx, int table) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, table));
  return table::FlushLog(cx, *t);
}

Status NullRecord(Context& cx, int table, std::span<uint8_t> record) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, table));
  FillNullRecord(t->schema, record);
  return Status::Ok();
}

StatusOr<int32_t> LastSurrogate(Context& cx, int table) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Table(cx, table));
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, *t));
  return t->log.last_autoinc;
}

StatusOr<uint32_t> RecordLength(Context& cx, int table) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, table));
  return t->schema.record_length;
}

}  // namespace nx::record

namespace nx::record {

struct LogBatchLock {
  LogBatchLock(Context& cx, OpenTable& t) : lock(cx, t) {}
  HeaderLock lock;
};

LogBatch::LogBatch(Context& cx, OpenTable& t) : cx_(cx), t_(t) {}

LogBatch::~LogBatch() {
  if (begun_ && !done_) Rollback();
}

Status LogBatch::Begin() {
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx_, t_));
  lock_ = std::make_unique<LogBatchLock>(cx_, t_);
  NX_RETURN_IF_ERROR(BeginChange(cx_, t_, lock_->lock));
  NX_RETURN_IF_ERROR(SyncLogCache(cx_, t_));
  snap_ = t_.log;
  next_ = snap_;
  begun_ = true;
  return Status::Ok();
}

Status LogBatch::AppendImages(std::span<uint8_t> stored, size_t n, bool added) {
  if (n == 0) return Status::Ok();
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx_, t_));  // callbacks may have used the pool
  const uint32_t len = t_.schema.stored_length();
  if (next_.images() + n >= kEntryLimit || (added ? next_.added : next_.modified) + n >= kEntryLimit)
    return Status(Code::kLogOverflow);
  const uint32_t first_slot = next_.images() + 1;
  for (size_t i = 0; i < n; ++i) {
    std::span<uint8_t> rec = stored.subspan(i * len, len);
    uint32_t r = LoadLe24(rec.data());
    if (added) {
      if (r != next_.highest + 1 || r >= kHighestLimit) return Status(Code::kLogOverflow);
      next_.highest = r;
      ++next_.added;
    } else {
      ++next_.modified;
    }
    entries_.push_back(LogEntry{r, first_slot + static_cast<uint32_t>(i)});
    ScrambleRecord(rec, t_.crypto_token, r, len);
  }
  uint64_t at = table::LogRecordHeader::kSize + static_cast<uint64_t>(first_slot - 1) * len;
  return io::WriteAt(cx_, t_.file(FileType::kLogRecords), at, stored.first(n * len));
}

Status LogBatch::AppendAdded(std::span<uint8_t> stored, size_t n) {
  return AppendImages(stored, n, true);
}

Status LogBatch::AppendModified(std::span<uint8_t> stored, size_t n) {
  return AppendImages(stored, n, false);
}

Status LogBatch::AppendDeleted(uint32_t r) {
  if (next_.deleted + 1 >= kEntryLimit || next_.entries() + 1 >= kEntryLimit)
    return Status(Code::kLogOverflow);
  ++next_.deleted;
  entries_.push_back(LogEntry{r, 0});
  return Status::Ok();
}

Status LogBatch::Commit() {
  if (!begun_ || done_) return Status(Code::kInvalidOperand);
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx_, t_));
  const io::FileId numbers = t_.file(FileType::kLogNumbers);
  Status s = [&]() -> Status {
    if (entries_.empty()) return Status::Ok();
    // Durable in the order a power loss cannot break: the images, then the
    // entries, then the header that counts them.
    if (next_.images() > snap_.images())
      NX_RETURN_IF_ERROR(io::Flush(cx_, t_.file(FileType::kLogRecords)));
    // The entries go in pieces of at most 64 KiB, then the header.
    constexpr size_t kPerWrite = 65536 / LogEntry::kSize;
    std::vector<uint8_t> buf;
    uint64_t at = snap_.used_length();
    for (size_t i = 0; i < entries_.size(); i += kPerWrite) {
      size_t n = std::min(kPerWrite, entries_.size() - i);
      buf.assign(n * LogEntry::kSize, 0);
      for (size_t j = 0; j < n; ++j)
        entries_[i + j].EncodeTo(std::span<uint8_t, LogEntry::kSize>(buf.data() + j * LogEntry::kSize,
                                                                     LogEntry::kSize));
      NX_RETURN_IF_ERROR(io::WriteAt(cx_, numbers, at, buf));
      at += buf.size();
    }
    NX_RETURN_IF_ERROR(io::Flush(cx_, numbers));
    header_written_ = true;
    NX_RETURN_IF_ERROR(WriteHeader(cx_, t_, next_));
    NX_RETURN_IF_ERROR(io::Flush(cx_, numbers));
    return Status::Ok();
  }();
  if (!s.ok()) {
    Rollback();
    return s;
  }
  t_.log = next_;
  for (const LogEntry& e : entries_) NoteEntry(t_, e);
  done_ = true;
  return Status::Ok();
}

void LogBatch::Release() { lock_.reset(); }

void LogBatch::Rollback() {
  if (!begun_ || done_) return;
  done_ = true;
  Undo(cx_, t_, snap_, header_written_);
  lock_.reset();
}

}  // namespace nx::record
