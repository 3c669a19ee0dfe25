/*
 * Reads a table's log in transfer form, appends such a transfer to another table's log, and
 * streams both log files to a caller as of a chosen log state. The readers (ChangeListLength,
 * ReadChangeList, ReadChangeImages) start from WithFreshLog, so they see the header as it is on
 * disk now. WriteChangeList re-reads the header under the header lock for network tables, checks
 * the block against it, writes images and entries, and writes the new header last. LogState
 * captures the header's counts and the file ends they imply. CopyChanges opens the table, holds
 * the same lock for network tables, and has CopyOpenTableChanges hand each log file to the writer
 * through CopyLogFile.
 */
#include "engine/log/change_list.h"

#include <algorithm>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/io/wait.h"
#include "engine/os/path.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::log {
namespace {

using table::FileType;
using table::LogEntry;
using table::LogNumberHeader;

// Cap on the bytes handed over in one call: one sink chunk in ReadChangeImages, or one writer
// chunk in CopyLogFile.
constexpr size_t kChunkLimit = 65536;

// Common start for the readers. It fails with kNotAllowed when the table has no log, and it
// refreshes t->log so that counts changed by other openers are seen.
StatusOr<OpenTable*> WithFreshLog(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  if (!t->log_present) return Status(Code::kNotAllowed);
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, *t));
  return t;
}

}  // namespace

// Each entry is 6 bytes. For example, five adds and one delete make 6 entries, giving 36.
StatusOr<uint32_t> ChangeListLength(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, WithFreshLog(cx, handle));
  return static_cast<uint32_t>(LogEntry::kSize * t->log.entries());
}

StatusOr<uint32_t> ReadChangeList(Context& cx, int handle, uint32_t start, std::span<uint8_t> out,
                                  uint32_t* next) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, WithFreshLog(cx, handle));
  // The length is computed in 64 bits, so a large entry count cannot wrap before it is compared
  // with the positions.
  uint64_t length = LogEntry::kSize * static_cast<uint64_t>(t->log.entries());
  // The start is rounded down to an entry boundary and then clamped to the end. For example, start
  // 13 becomes 12, and a start past the end becomes the end.
  uint64_t from = std::min<uint64_t>(start - start % LogEntry::kSize, length);
  // Only whole entries fit, capped by what remains. For example, a 17-byte buffer from position 12
  // of a 36-byte log gives n = 12.
  uint64_t n = std::min<uint64_t>(out.size() - out.size() % LogEntry::kSize, length - from);
  // n is 0 at or past the end, or when the buffer is smaller than one entry. Nothing is read, 0 is
  // returned, and next equals from.
  if (n > 0) {
    // Positions count from after the header, so the header size is added to get the file offset.
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t->file(FileType::kLogNumbers),
                                       LogNumberHeader::kSize + from, out.first(n)));
  }
  // next is optional; it becomes from + n, which is 24 in the example above.
  if (next != nullptr) *next = static_cast<uint32_t>(from + n);
  return static_cast<uint32_t>(n);
}

StatusOr<int32_t> ReadChangeImages(Context& cx, int handle, std::span<const uint8_t> entries,
                                   const ImageSink& sink) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, WithFreshLog(cx, handle));
  uint32_t low = 0, high = 0;
  for (size_t at = 0; at + LogEntry::kSize <= entries.size(); at += LogEntry::kSize) {
    LogEntry e = LogEntry::Decode(entries.subspan(at).first<LogEntry::kSize>());
    // A slot of 0 marks a deletion, which has no image, so it takes no part in the range.
    if (e.slot == 0) continue;
    // 0 serves as "not set yet", which works because any nonzero slot is at least 1.
    low = low == 0 ? e.slot : std::min(low, e.slot);
    high = std::max(high, e.slot);
  }
  // With no entry carrying a slot, the sink is never called and the result is 0.
  if (low == 0) return 0;
  // Only the top of the range needs checking against the stored image count, since low is at least
  // 1. This fails before any sink call.
  if (high > t->log.images()) return Status(Code::kInvalidRecordNumber);
  size_t stored = t->schema.stored_length();
  // This is the number of whole images per chunk, and it is at least one even when one image
  // exceeds the limit. For example, a stored length of 7 gives 9362 images.
  size_t per_chunk = std::max<size_t>(1, kChunkLimit / stored);
  std::vector<uint8_t> buf;
  // The whole span low..high is read contiguously, including any slots in between that the entries
  // do not name.
  for (uint32_t slot = low; slot <= high;) {
    // The last chunk gets the remainder. It is computed in 64 bits, so high - slot + 1 cannot
    // wrap.
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, high - slot + 1ull));
    buf.resize(count * stored);
    // Slots count from 1, so the image of slot s starts (s - 1) × stored bytes after the record
    // file's header.
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t->file(FileType::kLogRecords),
                                       table::LogRecordHeader::kSize + (slot - 1ull) * stored,
                                       buf));
    // A nonzero sink answer stops the reading and is returned as the value, not as an error
    // status.
    int32_t answer = sink(buf);
    if (answer != 0) return answer;
    slot += count;
  }
  return 0;
}

StatusOr<uint32_t> WriteChangeList(Context& cx, int handle, uint32_t expected_end,
                                   std::span<const uint8_t> entries, const ImageSource& source) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  // The log is refused when the table may not change, has no log, or has the no-write-password
  // mark.
  if (!t->may_change() || !t->log_present || t->no_write_password)
    return Status(Code::kNotAllowed);
  io::FileId ndn = t->file(FileType::kLogNumbers);
  io::FileId ndr = t->file(FileType::kLogRecords);
  // For network tables, the exclusive lock on the header range is taken before the header is
  // re-read. The expected-end check and the appends then see one state of the log.
  if (t->network) {
    NX_RETURN_IF_ERROR(io::LockWaiting(cx, ndn, 0, LogNumberHeader::kSize,
                                       os::LockMode::kExclusive));
  }
  // The body runs in a lambda so that the unlock below happens on every return path.
  StatusOr<uint32_t> result = [&]() -> StatusOr<uint32_t> {
    NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, *t));
    LogNumberHeader h = t->log;
    // The caller must name the current end exactly. For an empty log that is 32, so 33 is refused.
    if (expected_end != h.used_length()) return Status(Code::kNotAllowed);
    size_t count = entries.size() / LogEntry::kSize;
    std::vector<LogEntry> block;
    // New images must continue right after the ones already stored.
    uint32_t next_slot = h.images() + 1;
    for (size_t i = 0; i < count; ++i) {
      LogEntry e = LogEntry::Decode(entries.subspan(i * LogEntry::kSize).first<LogEntry::kSize>());
      // Because of the short-circuit, next_slot advances only for entries with a slot. For an
      // empty log, the slots of three adds, a modify and a delete must read 1, 2, 3, 4, 0.
      if (e.slot != 0 && e.slot != next_slot++) return Status(Code::kNotAllowed);
      block.push_back(e);
    }
    size_t stored = t->schema.stored_length();
    // This is the number of entries that carry a slot, each of which needs one image.
    size_t images = next_slot - 1 - h.images();
    // All images are gathered before anything is written, so a failing source leaves the files
    // untouched.
    std::vector<uint8_t> data(images * stored);
    for (size_t got = 0; got < data.size();) {
      int32_t n = source(std::span<uint8_t>(data).subspan(got));
      // A negative answer becomes the status code, with values below -101 passed on as -101.
      if (n < 0) return Status(static_cast<Code>(std::max<int32_t>(n, -101)));
      // A source that gives nothing before all bytes have arrived is treated as a corrupted
      // transfer.
      if (n == 0) return Status(Code::kLogCorrupted);
      // An answer larger than what was asked counts only the bytes still wanted.
      got += std::min<size_t>(static_cast<size_t>(n), data.size() - got);
    }
    // The new header is built separately so that h stays available for the rollback further down.
    LogNumberHeader next = h;
    size_t image = 0;
    for (const LogEntry& e : block) {
      if (e.slot == 0) {
        ++next.deleted;
        continue;
      }
      // Images are consumed in entry order, so the k-th entry with a slot takes the k-th image in
      // data.
      std::span<uint8_t> rec(data.data() + image++ * stored, stored);
      // Each image starts with its 24-bit record number. It must be nonzero and must match the
      // record the entry names.
      uint32_t r = LoadLe24(rec.data());
      if (r == 0 || r != e.record) return Status(Code::kLogCorrupted);
      // A record above the highest so far counts as added and raises the highest; any other record
      // counts as modified. For example, records 1, 2, 3 are added, and 2 is then modified.
      if (r > next.highest) {
        next.highest = r;
        ++next.added;
      } else {
        ++next.modified;
      }
      if (t->schema.autoinc_field >= 0) {
        // A copy is run through ScrambleRecord with the table's crypto token and the record
        // number, so the image in data is written as received.
        std::vector<uint8_t> plain(rec.begin(), rec.end());
        record::ScrambleRecord(plain, t->crypto_token, r, static_cast<uint32_t>(stored));
        const table::FieldInfo& f = t->schema.fields[static_cast<size_t>(t->schema.autoinc_field)];
        // The 3 skips the leading record number; the field sits at its offset after that.
        int32_t v = static_cast<int32_t>(LoadLe32(plain.data() + 3 + f.offset));
        // Taking the maximum keeps the counter from going back when a later image carries a
        // smaller value.
        next.last_autoinc = std::max(next.last_autoinc, v);
      }
    }
    // The overflow check comes before any write, so an overflowing block leaves the log unchanged.
    if (next.highest > table::kMax24 || next.entries() > 0xFFFFFE) return Status(Code::kLogOverflow);
    // Images go first, after the stored ones, and then the entries at the old end. Only the header
    // write below makes them count.
    NX_RETURN_IF_ERROR(io::WriteAt(cx, ndr, table::LogRecordHeader::kSize + h.images() * stored,
                                   data));
    // Any partial entry at the end of entries is not written.
    NX_RETURN_IF_ERROR(io::WriteAt(cx, ndn, h.used_length(), entries.first(count * LogEntry::kSize)));
    uint8_t buf[LogNumberHeader::kSize];
    next.EncodeTo(buf);
    Status written = io::WriteAt(cx, ndn, 0, buf);
    if (!written.ok()) {
      // A write that failed part way may have left some of the new counts:
      // the header of before goes back (best effort; the failure is the result).
      h.EncodeTo(buf);
      io::WriteAt(cx, ndn, 0, buf).IgnoreError();
      return written;
    }
    // The cached header changes only after the header write succeeded.
    t->log = next;
    // This is the new end of the number file. For example, 32 + 5 × 6 = 62.
    return static_cast<uint32_t>(next.used_length());
  }();
  // The unlock runs whatever the result. Its own error is dropped so that the write's result
  // stands.
  if (t->network) io::UnlockRange(cx, ndn, 0, LogNumberHeader::kSize).IgnoreError();
  return result;
}

// The positions are derived from the counts. For example, 3 added, 1 deleted and 1 modified with a
// stored length of 13 give number_end 62, record_end 32 + 4 × 13 = 84, and next_slot 5.
LogState LogState::Of(const LogNumberHeader& h, uint32_t stored_length) {
  LogState s;
  s.highest = h.highest;
  s.last_autoinc = h.last_autoinc;
  s.added = h.added;
  s.deleted = h.deleted;
  s.modified = h.modified;
  s.number_end = static_cast<uint32_t>(h.used_length());
  // The multiplication is done in 64 bits and then narrowed to the 32-bit field.
  s.record_end = static_cast<uint32_t>(table::LogRecordHeader::kSize +
                                       static_cast<uint64_t>(h.images()) * stored_length);
  s.next_slot = h.images() + 1;
  s.stored_length = stored_length;
  return s;
}

// The positions are recomputed from the counts in 64 bits and compared. For example, lowering
// number_end by 6 makes this false.
bool LogState::Consistent() const {
  const uint64_t entries = uint64_t{added} + deleted + modified;
  const uint64_t images = uint64_t{added} + modified;
  return number_end == LogNumberHeader::kSize + LogEntry::kSize * entries &&
         record_end == table::LogRecordHeader::kSize + images * stored_length &&
         next_slot == images + 1;
}

// Each count and position is compared field by field. last_autoinc and stored_length are not
// compared here; CopyOpenTableChanges checks stored_length itself.
bool LogState::NotAheadOf(const LogState& now) const {
  return highest <= now.highest && added <= now.added && deleted <= now.deleted &&
         modified <= now.modified && number_end <= now.number_end &&
         record_end <= now.record_end && next_slot <= now.next_slot;
}

// last_autoinc is stored as its unsigned bit pattern, and Decode reads it back as signed.
void LogState::EncodeTo(std::span<uint8_t, kSize> out) const {
  uint8_t* p = out.data();
  StoreLe32(p + kOffHighest, highest);
  StoreLe32(p + kOffAutoinc, static_cast<uint32_t>(last_autoinc));
  StoreLe32(p + kOffAdded, added);
  StoreLe32(p + kOffDeleted, deleted);
  StoreLe32(p + kOffModified, modified);
  StoreLe32(p + kOffNumberEnd, number_end);
  StoreLe32(p + kOffRecordEnd, record_end);
  StoreLe32(p + kOffNextSlot, next_slot);
  StoreLe32(p + kOffStoredLength, stored_length);
}

// No checks are made here; callers use Consistent and NotAheadOf for that.
LogState LogState::Decode(std::span<const uint8_t, kSize> in) {
  const uint8_t* p = in.data();
  LogState s;
  s.highest = LoadLe32(p + kOffHighest);
  s.last_autoinc = LoadLeI32(p + kOffAutoinc);
  s.added = LoadLe32(p + kOffAdded);
  s.deleted = LoadLe32(p + kOffDeleted);
  s.modified = LoadLe32(p + kOffModified);
  s.number_end = LoadLe32(p + kOffNumberEnd);
  s.record_end = LoadLe32(p + kOffRecordEnd);
  s.next_slot = LoadLe32(p + kOffNextSlot);
  s.stored_length = LoadLe32(p + kOffStoredLength);
  return s;
}

namespace {

// Gives one log file to the writer: its path, a fresh header, its bytes from
// offset 32 up to |end|, and the closing call.
Status CopyLogFile(Context& cx, OpenTable& t, FileType type, std::span<const uint8_t> header,
                   uint64_t end, const ChangeWriter& write) {
  std::string path = t.name.PathOf(type);
  // The resolved path is used when resolution works; otherwise the composed path stands.
  if (auto real = os::ResolvePath(path); real.ok()) path = *real;  // the name as on disk
  // Records an I/O failure with system code 95 on this path, and its status becomes the result.
  auto refused = [&]() {
    return RecordIoFailure(&cx, 95, static_cast<int>(os::IoOp::kWrite), path);
  };
  // A terminator is appended so that the writer may read the byte after the span, while the span's
  // length leaves it out.
  std::vector<uint8_t> name(path.begin(), path.end());
  name.push_back(0);
  if (write(0, std::span<const uint8_t>(name).first(path.size())) < 0) return refused();
  // The header handed over is the one built from the state, not the file's own header.
  if (write(1, header) < 0) return refused();
  std::vector<uint8_t> chunk;
  // Copying starts after the header size, so the file's own header bytes are skipped. It runs up
  // to the state's end, not the file's current size.
  for (uint64_t at = header.size(); at < end;) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChunkLimit, end - at)));
    // EnsureFiles is called before every chunk read, so each read goes through it after the writer
    // has run.
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t.file(type), at, chunk));
    if (write(1, chunk) < 0) return refused();
    at += chunk.size();
  }
  // Mode 2 with an empty span marks the end of this file.
  if (write(2, {}) < 0) return refused();
  return Status::Ok();
}

Status CopyOpenTableChanges(Context& cx, OpenTable& t, const ChangeWriter& write,
                            std::span<uint8_t, LogState::kSize> state, bool compare) {
  // The header is re-read while the caller holds the header lock (for network tables).
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  const uint32_t stored = static_cast<uint32_t>(t.schema.stored_length());
  const LogState now = LogState::Of(t.log, stored);
  // Without compare, the copy is taken as of the state just read.
  LogState as_of = now;
  if (compare) {
    // The caller's state is decoded before the buffer is overwritten, because the same buffer
    // serves as input and output.
    as_of = LogState::Decode(state);
    // The buffer gets the current state before the checks, so it holds that state even when they
    // fail.
    now.EncodeTo(state);
    // A different stored length, or any field ahead of now, gives kObsoleteOperand. This is
    // checked before consistency, so an ahead state reports -42 even if inconsistent.
    if (as_of.stored_length != now.stored_length || !as_of.NotAheadOf(now))
      return Status(Code::kObsoleteOperand);
    if (!as_of.Consistent()) return Status(Code::kInvalidOperand);
  } else {
    now.EncodeTo(state);
  }

  // One buffer serves both headers in turn.
  uint8_t header[table::kDataHeaderSize];
  // Only the counts are set. The entry count they imply matches number_end when the state is
  // consistent, which Of or the compare check ensures.
  LogNumberHeader numbers;
  numbers.last_autoinc = as_of.last_autoinc;
  numbers.highest = as_of.highest;
  numbers.added = as_of.added;
  numbers.deleted = as_of.deleted;
  numbers.modified = as_of.modified;
  numbers.EncodeTo(header);
  NX_RETURN_IF_ERROR(
      CopyLogFile(cx, t, FileType::kLogNumbers, header, as_of.number_end, write));
  // The record header carries the stored length, narrowed to 16 bits, and the table's crypto
  // token.
  table::LogRecordHeader records;
  records.stored_length = static_cast<uint16_t>(stored);
  records.crypto_token = t.crypto_token;
  records.EncodeTo(header);
  // The record file follows only if the number file succeeded, so a writer failure on the first
  // file never starts the second.
  return CopyLogFile(cx, t, FileType::kLogRecords, header, as_of.record_end, write);
}

}  // namespace

Status CopyChanges(Context& cx, std::string_view name, const char* read_password, uint16_t flags,
                   const ChangeWriter& write, std::span<uint8_t, LogState::kSize> state,
                   bool compare) {
  // Opening with "drop the log" would delete what is to be copied.
  if (flags & open_flags::kConstDropLog) return Status(Code::kNotAllowed);
  // Once the open succeeds, the table is always closed further down.
  NX_ASSIGN_OR_RETURN(int h, table::OpenTableByName(cx, name, read_password, nullptr, flags));
  // The work runs in a lambda so that the close runs after any early return.
  Status s = [&]() -> Status {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
    if (!t->log_present) return Status(Code::kNotAllowed);
    // Busy: the file-handle pool must not close the log number file, whose
    // descriptor carries the header lock, while the writer runs.
    t->busy = true;
    io::FileId ndn = t->file(FileType::kLogNumbers);
    Status copied;
    if (t->network) {
      // The bytes up to the state's ends are copied under the lock too: a
      // rollback elsewhere could otherwise rewrite them while they travel.
      NX_RETURN_IF_ERROR(io::LockWaiting(cx, ndn, 0, LogNumberHeader::kSize,
                                         os::LockMode::kExclusive));
      copied = CopyOpenTableChanges(cx, *t, write, state, compare);
      // The lock is released after the copy whatever its result, and the copy's status is kept.
      io::UnlockRange(cx, ndn, 0, LogNumberHeader::kSize).IgnoreError();
    } else {
      copied = CopyOpenTableChanges(cx, *t, write, state, compare);
    }
    t->busy = false;
    return copied;
  }();
  // The close runs regardless. An error from the copy takes precedence over the close's result.
  Status closed = table::CloseTable(cx, h);
  NX_RETURN_IF_ERROR(s);
  return closed;
}

}  // namespace nx::log
