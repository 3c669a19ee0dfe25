#include "engine/table/table_files.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/io/wait.h"
#include "engine/os/log_sink.h"
#include "engine/os/path.h"
#include "engine/os/sys_error.h"

namespace nx::table {
namespace {

bool Exists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

// Reads up to 32 bytes of a file's header (fewer when the file is shorter).
StatusOr<std::vector<uint8_t>> ReadHeaderBytes(Context& cx, io::FileId id, size_t size) {
  std::vector<uint8_t> buf(size);
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, id, 0, buf));
  buf.resize(n);
  return buf;
}

// Names the refused file when |s| is a refusal of its contents (not an I/O
// failure, which the file layer has recorded already).
Status Refuse(Context& cx, const std::string& path, Status s) {
  if (!s.ok() && s.code() != Code::kIoError) NameRefusedFile(cx, path);
  return s;
}

Status OpenIndex(Context& cx, OpenTable& t) {
  std::string path = t.name.PathOf(FileType::kIndex);
  t.index_missing = !Exists(path);
  t.indexes_valid = false;
  if (t.index_missing) return Status::Ok();
  NX_ASSIGN_OR_RETURN(io::FileId id, io::OpenFile(cx, path, os::Access::kReadOnly));
  t.file(FileType::kIndex) = id;
  NX_ASSIGN_OR_RETURN(auto bytes, ReadHeaderBytes(cx, id, kDataHeaderSize));
  auto h = IndexHeaderPrefix::Decode(bytes);
  if (!h.ok()) return Refuse(cx, path, h.status());
  const bool complete = bytes.size() > 17 && bytes[16] == 1 && bytes[17] == 0;
  // A dropped (incomplete) index holds no key data, only the record-offset
  // table, so its element count may lag behind the description: a change of
  // the key elements replaces the description and then rewrites the count,
  // and a crash between the two must leave a table that opens and takes a
  // fresh build. A complete index must match the description.
  if ((complete && h->element_count != t.schema.element_count()) ||
      h->record_count != t.const_count)
    return Refuse(cx, path, Status(Code::kFilesMismatch));
  NX_ASSIGN_OR_RETURN(uint64_t size, io::FileSize(cx, id));
  if (size < IndexHeaderPrefix::AddressOffset(h->record_count) + 4)
    return Refuse(cx, path, Status(Code::kAssociatorDamaged));
  t.indexes_valid = complete;
  return Status::Ok();
}

Status OpenConstPart(Context& cx, OpenTable& t) {
  std::string path = t.name.PathOf(FileType::kConstPart);
  t.const_count = 0;
  t.const_autoinc = 0;
  if (!Exists(path)) return Status::Ok();
  NX_ASSIGN_OR_RETURN(io::FileId id, io::OpenFile(cx, path, os::Access::kReadOnly));
  t.file(FileType::kConstPart) = id;
  NX_ASSIGN_OR_RETURN(auto bytes, ReadHeaderBytes(cx, id, kDataHeaderSize));
  auto h = ConstPartHeader::Decode(bytes);
  if (!h.ok()) return Refuse(cx, path, h.status());
  if (h->stored_length != t.schema.stored_length() || h->crypto_token != t.crypto_token ||
      h->record_count > kMax24)
    return Refuse(cx, path, Status(Code::kFilesMismatch));
  t.const_count = h->record_count;
  t.const_autoinc = h->last_autoinc;
  return Status::Ok();
}

Status CreateLog(Context& cx, OpenTable& t) {
  LogNumberHeader n;
  n.highest = t.const_count;
  n.last_autoinc = t.const_autoinc;
  LogRecordHeader r;
  r.stored_length = static_cast<uint16_t>(t.schema.stored_length());
  r.crypto_token = t.crypto_token;
  uint8_t buf[kDataHeaderSize];
  for (FileType type : {FileType::kLogNumbers, FileType::kLogRecords}) {
    std::string path = t.name.PathOf(type);
    NX_ASSIGN_OR_RETURN(io::FileId id, io::CreateFile(cx, path, os::CreateMode::kExclusive));
    t.file(type) = id;
    if (type == FileType::kLogNumbers) {
      n.EncodeTo(buf);
    } else {
      r.EncodeTo(buf);
    }
    NX_RETURN_IF_ERROR(io::WriteAt(cx, id, 0, buf, /*flush=*/true));
  }
  t.log = n;
  return Status::Ok();
}

Status OpenLog(Context& cx, OpenTable& t) {
  std::string num_path = t.name.PathOf(FileType::kLogNumbers);
  std::string rec_path = t.name.PathOf(FileType::kLogRecords);
  bool num_exists = Exists(num_path), rec_exists = Exists(rec_path);
  t.log = LogNumberHeader{};
  t.log.highest = t.const_count;
  t.log.last_autoinc = t.const_autoinc;
  t.log_present = false;
  if (!num_exists && !rec_exists) {
    if (!t.may_change()) return Status::Ok();
    NX_RETURN_IF_ERROR(CreateLog(cx, t));
    t.log_present = true;
    return Status::Ok();
  }
  // One log file without the other is a damaged log, left for repair.
  if (!num_exists) return Refuse(cx, num_path, Status(Code::kLogCorrupted));
  if (!rec_exists) return Refuse(cx, rec_path, Status(Code::kLogCorrupted));
  auto access = t.read_only && !t.network ? os::Access::kReadOnly : os::Access::kReadWrite;
  NX_ASSIGN_OR_RETURN(io::FileId num, io::OpenFile(cx, num_path, access));
  t.file(FileType::kLogNumbers) = num;
  NX_ASSIGN_OR_RETURN(io::FileId rec, io::OpenFile(cx, rec_path, access));
  t.file(FileType::kLogRecords) = rec;

  NX_ASSIGN_OR_RETURN(auto nbytes, ReadHeaderBytes(cx, num, kDataHeaderSize));
  auto nh = LogNumberHeader::Decode(nbytes);
  if (!nh.ok()) return Refuse(cx, num_path, nh.status());
  NX_ASSIGN_OR_RETURN(auto rbytes, ReadHeaderBytes(cx, rec, kDataHeaderSize));
  auto rh = LogRecordHeader::Decode(rbytes);
  if (!rh.ok()) return Refuse(cx, rec_path, rh.status());
  if (rh->stored_length != t.schema.stored_length() || rh->crypto_token != t.crypto_token)
    return Refuse(cx, rec_path, Status(Code::kFilesMismatch));

  NX_ASSIGN_OR_RETURN(uint64_t num_len, io::FileSize(cx, num));
  NX_ASSIGN_OR_RETURN(uint64_t rec_len, io::FileSize(cx, rec));
  const LogNumberHeader& h = *nh;
  uint64_t num_need = 6ull * h.entries();
  uint64_t rec_need = static_cast<uint64_t>(t.schema.stored_length()) * h.images();
  uint64_t num_have = num_len - LogNumberHeader::kSize;
  uint64_t rec_have = rec_len - LogRecordHeader::kSize;
  uint64_t images_have = rec_have / t.schema.stored_length();
  uint64_t max_should = static_cast<uint64_t>(t.const_count) + h.added;
  if (num_have < num_need || rec_have < rec_need || max_should != h.highest) {
    char line[512];
    std::snprintf(
        line, sizeof line,
        "CheckDiffPart : '%s%s' numLen %llu:%llu recLen %llu:%llu numRecCnt %llu:%u "
        "MaxNum %u:%llu",
        t.name.dir.c_str(), t.name.base.c_str(), static_cast<unsigned long long>(num_have),
        static_cast<unsigned long long>(num_need), static_cast<unsigned long long>(rec_have),
        static_cast<unsigned long long>(rec_need), static_cast<unsigned long long>(images_have),
        h.images(), h.highest, static_cast<unsigned long long>(max_should));
    os::WriteLogLine(line);
    return Refuse(cx, num_path, Status(Code::kLogCorrupted));
  }
  t.log = h;
  t.log_present = true;
  // A table open here alone can lose the tail of a change that died; a
  // network table is trimmed by its next change, under the header lock. A
  // busy table (a bulk change whose files the pool closed and that writes
  // past the counts until its commit) is left alone. Best effort: the table
  // is consistent either way, and a failure has been reported by the file
  // layer.
  if (!t.network && !t.busy && t.may_change()) TrimLogTail(cx, t).IgnoreError();
  return Status::Ok();
}

Status DeleteIfExists(Context& cx, const std::string& path) {
  if (!Exists(path)) return Status::Ok();
  return io::DeleteFile(cx, path);
}

}  // namespace

void NameRefusedFile(Context& cx, const std::string& path) {
  auto resolved = os::ResolvePath(path);
  RecordIoFailure(&cx, 0, static_cast<int>(os::IoOp::kOpen), resolved.ok() ? *resolved : path,
                  IoReport::kSilent)
      .IgnoreError();  // the refusal itself is the caller's result
}

Status MakeHandlesFree(Context& cx, int need, const OpenTable* except) {
  while (cx.files().capacity() - cx.files().count() < need) {
    OpenTable* victim = nullptr;
    for (OpenTable* t : cx.table_slots()) {
      if (t == nullptr || t == except || !t->files_open || t->busy) continue;
      bool holds_data_files = false;
      for (int type = 1; type < kFileTypes; ++type) holds_data_files |= t->files[type] >= 0;
      if (!holds_data_files) continue;
      if (victim == nullptr || t->use_counter < victim->use_counter) victim = t;
    }
    if (victim == nullptr) return Status(Code::kTooFewEngineHandles);
    NX_RETURN_IF_ERROR(CloseDataFiles(cx, *victim));
  }
  return Status::Ok();
}

namespace {

std::atomic<bool (*)(const TableName&)> g_recovery_pending{nullptr};
std::atomic<Status (*)(Context&, OpenTable&)> g_recovery{nullptr};

// A network open whose recovery keeps finding a new interrupted switch gives
// up after this many rounds (each one waited for the exclusive lock).
constexpr int kRecoveryRounds = 4;

// Opens the description file with the share lock |share| (nothing read yet).
Status OpenDescriptionFile(Context& cx, OpenTable& t, io::Share share) {
  std::string path = t.name.PathOf(FileType::kDescription);
  auto access =
      (t.flags & open_flags::kDescriptionReadOnly) ? os::Access::kReadOnly : os::Access::kReadWrite;
  NX_ASSIGN_OR_RETURN(io::FileId id, io::OpenWaiting(cx, path, access, share));
  t.file(FileType::kDescription) = id;
  return Status::Ok();
}

}  // namespace

Status RereadDescription(Context& cx, OpenTable& t) {
  const std::string path = t.name.PathOf(FileType::kDescription);
  const io::FileId id = t.file(FileType::kDescription);
  if (id < 0) return Status(Code::kFileNotFound);
  NX_ASSIGN_OR_RETURN(auto head, ReadHeaderBytes(cx, id, DescriptionHeader::kSize));
  auto h = DescriptionHeader::Decode(head);
  if (!h.ok()) return Refuse(cx, path, h.status());
  if (h->element_count < 1 || h->element_count > kMaxElements || h->element_count < h->key_count)
    return Refuse(cx, path, Status(Code::kDescriptionCorrupted));
  std::vector<uint8_t> body(StoredElement::kSize * h->element_count);
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, id, DescriptionHeader::kSize, body));
  if (n < body.size()) return Refuse(cx, path, Status(Code::kDescriptionCorrupted));
  std::vector<StoredElement> elements;
  elements.reserve(h->element_count);
  for (size_t i = 0; i < h->element_count; ++i) {
    auto e =
        StoredElement::Decode(std::span<const uint8_t>(body).subspan(i * StoredElement::kSize));
    if (!e.ok()) return Refuse(cx, path, e.status());
    elements.push_back(std::move(*e));
  }
  auto schema = SchemaFromDescription(*h, elements);
  if (!schema.ok()) return Refuse(cx, path, schema.status());
  t.schema = std::move(*schema);
  t.crypto_token = h->crypto_token;
  t.read_token = h->read_token;
  t.write_token = h->write_token;
  return Status::Ok();
}

namespace {

// Runs the recovery of |t|'s files under the exclusive share lock, taken on
// a description opened for this step alone (the caller holds no lock on it).
Status RecoverExclusively(Context& cx, OpenTable& t, const OpenRecovery& r) {
  std::string path = t.name.PathOf(FileType::kDescription);
  NX_ASSIGN_OR_RETURN(io::FileId id,
                      io::OpenWaiting(cx, path, os::Access::kReadOnly, io::Share::kExclusive));
  io::FileId& desc = t.file(FileType::kDescription);
  desc = id;
  // Another user may have finished the switch while this one waited.
  Status s = r.pending(t.name) ? r.recover(cx, t) : Status::Ok();
  Status closed = io::CloseFile(cx, desc);
  desc = -1;
  NX_RETURN_IF_ERROR(s);
  return closed;
}

}  // namespace

void SetOpenRecovery(const OpenRecovery& recovery) {
  g_recovery_pending.store(recovery.pending);
  g_recovery.store(recovery.recover);
}

// An interrupted switch is finished or undone before the description is read:
// one interrupted while it patched the description leaves bytes that would
// not parse until the switch is finished.
Status OpenDescription(Context& cx, OpenTable& t) {
  const OpenRecovery r{g_recovery_pending.load(), g_recovery.load()};
  if (!t.network) {
    NX_RETURN_IF_ERROR(OpenDescriptionFile(cx, t, io::Share::kExclusive));
    if (r.recover != nullptr) NX_RETURN_IF_ERROR(r.recover(cx, t));
    return RereadDescription(cx, t);
  }
  // Shared: recovery waits for the exclusive lock, then the table is opened
  // and read afresh, as the recovery may have replaced its files.
  for (int round = 0;; ++round) {
    NX_RETURN_IF_ERROR(OpenDescriptionFile(cx, t, io::Share::kShared));
    if (r.pending == nullptr || r.recover == nullptr || !r.pending(t.name))
      return RereadDescription(cx, t);
    io::FileId& desc = t.file(FileType::kDescription);
    Status closed = io::CloseFile(cx, desc);
    desc = -1;
    NX_RETURN_IF_ERROR(closed);
    if (round == kRecoveryRounds) {
      std::string path = t.name.PathOf(FileType::kDescription);
      return RecordIoFailure(&cx, os::kSysBusy, static_cast<int>(os::IoOp::kOpen), path);
    }
    NX_RETURN_IF_ERROR(RecoverExclusively(cx, t, r));
  }
}

Status OpenDataFiles(Context& cx, OpenTable& t) {
  NX_RETURN_IF_ERROR(MakeHandlesFree(cx, 4, &t));
  if (!t.network) {
    // The exclusive share lock is held (network tables recover in OpenDescription).
    auto recover = g_recovery.load();
    if (recover != nullptr) NX_RETURN_IF_ERROR(recover(cx, t));
  }
  Status s = [&]() -> Status {
    if (t.flags & open_flags::kConstDropLog) {
      NX_RETURN_IF_ERROR(DeleteIfExists(cx, t.name.PathOf(FileType::kLogNumbers)));
      NX_RETURN_IF_ERROR(DeleteIfExists(cx, t.name.PathOf(FileType::kLogRecords)));
    }
    NX_RETURN_IF_ERROR(OpenConstPart(cx, t));
    NX_RETURN_IF_ERROR(OpenIndex(cx, t));
    bool indexes_required = !(t.flags & (open_flags::kNoIndexes | open_flags::kConstNoIndexes |
                                         open_flags::kConstDropLog));
    if (t.index_missing && t.schema.key_count() > 0 && indexes_required)
      return Status(Code::kTableNotIndexed);
    if (!t.const_only) return OpenLog(cx, t);
    t.log = LogNumberHeader{};
    t.log.highest = t.const_count;
    t.log.last_autoinc = t.const_autoinc;
    t.log_present = false;
    return Status::Ok();
  }();
  if (!s.ok()) {
    CloseDataFiles(cx, t).IgnoreError();  // the open's failure is what counts
    return s;
  }
  t.files_open = true;
  return Status::Ok();
}

Status CloseDataFiles(Context& cx, OpenTable& t) {
  Status result;
  for (int type = 1; type < kFileTypes; ++type) {
    io::FileId& id = t.files[static_cast<size_t>(type)];
    if (id < 0) continue;
    Status s = io::CloseFile(cx, id);
    if (!s.ok()) result = s;
    id = -1;
  }
  t.files_open = false;
  return result;
}

Status CloseAllFiles(Context& cx, OpenTable& t) {
  Status result = CloseDataFiles(cx, t);
  io::FileId& desc = t.file(FileType::kDescription);
  if (desc >= 0) {
    Status s = io::CloseFile(cx, desc);
    if (!s.ok()) result = s;
    desc = -1;
  }
  return result;
}

Status EnsureFiles(Context& cx, OpenTable& t) {
  if (t.use_counter < std::numeric_limits<uint32_t>::max()) ++t.use_counter;
  if (t.files_open) return Status::Ok();
  uint32_t const_count = t.const_count;
  NX_RETURN_IF_ERROR(OpenDataFiles(cx, t));
  // The table stays the one that was opened: a constant part replaced in the
  // meantime shows as a mismatch of the remembered counts.
  if (t.const_only && t.const_count != const_count) return Status(Code::kObsoleteOperand);
  return Status::Ok();
}

Status CreateEmptyDataFiles(Context& cx, const OpenTable& t) {
  uint8_t buf[kDataHeaderSize];
  ConstPartHeader c;
  c.stored_length = static_cast<uint16_t>(t.schema.stored_length());
  c.crypto_token = t.crypto_token;
  c.EncodeTo(buf);
  NX_ASSIGN_OR_RETURN(io::FileId ndt, io::CreateFile(cx, t.name.PathOf(FileType::kConstPart),
                                                     os::CreateMode::kTruncate));
  Status s = io::WriteAt(cx, ndt, 0, buf, /*flush=*/true);
  Status closed = io::CloseFile(cx, ndt);
  NX_RETURN_IF_ERROR(s);
  NX_RETURN_IF_ERROR(closed);

  // Empty index: no records, the element count, complete, one block of one
  // entry, and a zero key descriptor per element.
  std::vector<uint8_t> idx(kDataHeaderSize + 12 * t.schema.element_count(), 0);
  FileHeader::For(FileType::kIndex).EncodeTo(std::span<uint8_t, FileHeader::kSize>(idx.data(), 10));
  idx[14] = static_cast<uint8_t>(t.schema.element_count());
  idx[15] = static_cast<uint8_t>(t.schema.element_count() >> 8);
  idx[16] = 1;
  idx[18] = 1;
  idx[20] = 1;
  NX_ASSIGN_OR_RETURN(io::FileId nas, io::CreateFile(cx, t.name.PathOf(FileType::kIndex),
                                                     os::CreateMode::kTruncate));
  s = io::WriteAt(cx, nas, 0, idx, /*flush=*/true);
  closed = io::CloseFile(cx, nas);
  NX_RETURN_IF_ERROR(s);
  return closed;
}

Status RefreshLogHeader(Context& cx, OpenTable& t) {
  if (!t.log_present) return Status::Ok();
  io::FileId num = t.file(FileType::kLogNumbers);
  uint8_t buf[LogNumberHeader::kSize];
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, num, 0, buf));
  auto h = LogNumberHeader::Decode(std::span<const uint8_t>(buf, n));
  if (!h.ok()) return Refuse(cx, t.name.PathOf(FileType::kLogNumbers), h.status());
  t.log = *h;
  return Status::Ok();
}

Status TrimLogTail(Context& cx, OpenTable& t) {
  if (!t.log_present) return Status::Ok();
  const uint64_t want[2] = {
      t.log.used_length(),
      LogRecordHeader::kSize + static_cast<uint64_t>(t.log.images()) * t.schema.stored_length()};
  const FileType types[2] = {FileType::kLogNumbers, FileType::kLogRecords};
  for (int i = 0; i < 2; ++i) {
    io::FileId id = t.file(types[i]);
    if (id < 0) continue;
    NX_ASSIGN_OR_RETURN(uint64_t size, io::FileSize(cx, id));
    if (size > want[i]) NX_RETURN_IF_ERROR(io::Truncate(cx, id, want[i]));
  }
  return Status::Ok();
}

Status FlushLog(Context& cx, OpenTable& t) {
  for (FileType type : {FileType::kLogRecords, FileType::kLogNumbers}) {
    if (t.file(type) >= 0) NX_RETURN_IF_ERROR(io::Flush(cx, t.file(type)));
  }
  return Status::Ok();
}

}  // namespace nx::table
