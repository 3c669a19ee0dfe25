#include "engine/log/table_replace.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/log/file_switch.h"
#include "engine/log/new_file.h"
#include "engine/log/update.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/search/log_digest.h"
#include "engine/table/data_files.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::log {
namespace {

using table::FileType;

// The table itself: for exclusive use, description read-only, a wrong write
// password refused, indexes not needed (they are rebuilt).
constexpr uint16_t kExclusiveOpen =
    open_flags::kDescriptionReadOnly | open_flags::kWrongWriteFails | open_flags::kNoIndexes;
// The backup: its constant part only (no log is created or read), for
// exclusive use, indexes not needed.
constexpr uint16_t kBackupOpen = open_flags::kConstNoIndexes | open_flags::kDescriptionReadOnly;
constexpr size_t kChunk = 65536;
constexpr int kSysBusy = 54;

// The table's files give way to the new ones and are kept under "~" names,
// as a repair keeps the files it replaces: a replacement can be undone.
SwitchPlan ReplacePlan() {
  SwitchPlan p;
  p.files = {{".ND$", ".NDT", ".~DT"},
             {".NA$", ".NAS", ".~AS"},
             {".$DN", ".NDN", ".~DN"},
             {".$DR", ".NDR", ".~DR"}};
  return p;
}

bool IsFile(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

// True only when nothing at all lies at |path| (a failed look counts as present).
bool IsMissing(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kMissing;
}

// Modification time in the file system's finest unit; missing: the lowest.
int64_t WrittenAt(const std::string& path) {
  auto real = os::ResolvePath(path);
  if (!real.ok()) return INT64_MIN;
  std::error_code ec;
  auto when = std::filesystem::last_write_time(*real, ec);
  if (ec) return INT64_MIN;
  return static_cast<int64_t>(when.time_since_epoch().count());
}

struct Backup {
  std::string base;
  int64_t written = INT64_MIN;
};

// The newest backup copy of table |n| whose description is |description|.
StatusOr<std::optional<Backup>> NewestBackup(Context& cx, const table::TableName& n,
                                             const std::vector<uint8_t>& description) {
  auto entries = os::FindFiles(n.dir, "*.nxb");
  if (!entries.ok()) {
    return RecordIoFailure(&cx, entries.status().sys_code(), static_cast<int>(os::IoOp::kOpen),
                           n.dir);
  }
  std::optional<Backup> best;
  for (const os::DirEntry& e : *entries) {
    const std::string base = e.name.substr(0, e.name.size() - 4);
    if (base.empty() || base.size() > table::kMaxBaseName || os::EqualsIgnoreCase(base, n.base))
      continue;
    auto bytes = os::ReadWholeFile(n.dir + e.name);
    if (!bytes.ok() || *bytes != description) continue;
    // A backup holds its data and index files and no log file at all: a
    // table that has (or had) a log, even an empty one, is a table in use,
    // and a lone description is no backup of anything.
    table::TableName c{n.dir, base};
    if (!IsFile(c.PathOf(FileType::kConstPart)) || !IsFile(c.PathOf(FileType::kIndex)) ||
        !IsMissing(c.PathOf(FileType::kLogNumbers)) || !IsMissing(c.PathOf(FileType::kLogRecords)))
      continue;
    Backup b{base, std::max({WrittenAt(c.PathOf(FileType::kDescription)),
                             WrittenAt(c.PathOf(FileType::kConstPart)),
                             WrittenAt(c.PathOf(FileType::kIndex))})};
    if (!best || b.written > best->written ||
        (b.written == best->written && os::ToLowerAscii(b.base) > os::ToLowerAscii(best->base)))
      best = b;
  }
  return best;
}

// Another user holding the table past the wait shows as system code 54.
Status SharedElsewhere(Context& cx, Status s) {
  if (s.code() == Code::kIoError && LastIoFailure(&cx).code == kSysBusy)
    return Status(Code::kTableShared);
  return s;
}

// Another user's open holds the description's share lock: -57 at once
// rather than after the open's wait. (The open itself still decides.)
Status RefuseWhenShared(const std::string& table_path) {
  auto real = os::ResolvePath(table_path + table::TableName::Extension(FileType::kDescription));
  if (!real.ok()) return Status::Ok();
  auto gate = os::AcquireDestructiveGate(*real);
  if (!gate.ok() && gate.status().sys_code() == os::kSysSharingViolation)
    return Status(Code::kTableShared);
  return Status::Ok();
}


// Copies |length| bytes from |from| at |offset| to |to| at |to_offset|.
Status CopyBytes(Context& cx, io::FileId from, uint64_t offset, io::FileId to, uint64_t to_offset,
                 uint64_t length) {
  std::vector<uint8_t> buf;
  for (uint64_t done = 0; done < length;) {
    buf.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, length - done)));
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, from, offset + done, buf));
    NX_RETURN_IF_ERROR(io::WriteAt(cx, to, to_offset + done, buf));
    done += buf.size();
  }
  return Status::Ok();
}

// Writes the new files from the backup.
Status WriteNewFiles(Context& cx, const OpenTable& t, OpenTable& backup) {
  const std::string base = t.name.dir + t.name.base;
  NewFile ndt(cx, base + ".ND$"), nas(cx, base + ".NA$"), num(cx, base + ".$DN"),
      rec(cx, base + ".$DR");
  for (NewFile* f : {&ndt, &nas, &num, &rec}) NX_RETURN_IF_ERROR(f->Create());
  const uint32_t n = backup.const_count;
  const int32_t autoinc = backup.const_autoinc;
  const uint16_t stored = static_cast<uint16_t>(t.schema.stored_length());
  uint8_t head[table::kDataHeaderSize];

  // The constant part: the backup's data file as it is.
  {
    io::FileId from = backup.file(FileType::kConstPart);
    NX_ASSIGN_OR_RETURN(uint64_t size, io::FileSize(cx, from));
    NX_RETURN_IF_ERROR(CopyBytes(cx, from, 0, ndt.id(), 0, size));
  }

  // A fresh index file: the backup's record address table, no indexes yet.
  const bool keyed = t.schema.key_count() > 0;
  const query::BlockGeometry g = query::GeometryFor(n);
  query::IndexHeader ih;
  ih.record_count = n;
  ih.element_count = static_cast<uint16_t>(t.schema.element_count());
  ih.complete = keyed ? 0 : 1;
  ih.blocks = static_cast<uint16_t>(g.blocks);
  ih.block_length = static_cast<uint16_t>(g.block_length);
  NX_RETURN_IF_ERROR(query::WriteIndexHeader(cx, nas.id(), ih));
  if (n > 0) {
    NX_RETURN_IF_ERROR(CopyBytes(cx, backup.file(FileType::kIndex), query::IndexHeader::kSize,
                                 nas.id(), query::IndexHeader::kSize, 4ull * n));
  }
  std::vector<uint8_t> descriptors(query::IndexKeyDescriptor::kSize * t.schema.element_count(), 0);
  NX_RETURN_IF_ERROR(io::WriteAt(cx, nas.id(), query::DescriptorTableOffset(n), descriptors));

  // An empty log that continues after the backup's records.
  table::LogNumberHeader ln;
  ln.highest = n;
  ln.last_autoinc = autoinc;
  ln.EncodeTo(head);
  NX_RETURN_IF_ERROR(io::WriteAt(cx, num.id(), 0, head));
  table::LogRecordHeader lr;
  lr.stored_length = stored;
  lr.crypto_token = t.crypto_token;
  lr.EncodeTo(head);
  NX_RETURN_IF_ERROR(io::WriteAt(cx, rec.id(), 0, head));

  for (NewFile* f : {&ndt, &nas, &num, &rec}) NX_RETURN_IF_ERROR(f->Finish());
  if (!os::SyncDirectory(t.name.dir).ok()) return Status(Code::kIoError, "directory sync");
  return Status::Ok();
}

// The replacement of the open table |h| (opened for exclusive use).
Status ReplaceOpenTable(Context& cx, int h, const char* read_password,
                        const char* write_password) {
  NX_ASSIGN_OR_RETURN(OpenTable * tp, table::TableRegistry::Find(cx, h));
  OpenTable& t = *tp;
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
  const table::TableName name = t.name;
  const std::string desc_path = name.PathOf(FileType::kDescription);
  auto real = os::ResolvePath(desc_path);
  auto description = real.ok() ? os::ReadWholeFile(*real) : os::ReadWholeFile(desc_path);
  if (!description.ok()) {
    return RecordIoFailure(&cx, description.status().sys_code(),
                           static_cast<int>(os::IoOp::kRead), desc_path);
  }
  NX_ASSIGN_OR_RETURN(std::optional<Backup> found, NewestBackup(cx, name, *description));
  if (!found) return Status(Code::kFileNotFound);

  NX_RETURN_IF_ERROR(RefuseWhenShared(name.dir + found->base));
  auto opened = table::OpenTableByName(cx, name.dir + found->base, read_password, write_password,
                                       kBackupOpen);
  if (!opened.ok()) return SharedElsewhere(cx, opened.status());
  const int bh = *opened;
  FileSwitch sw(cx, name, ReplacePlan());
  Status s = sw.Begin();
  if (s.ok()) {
    auto b = table::TableRegistry::Find(cx, bh);
    s = b.ok() ? table::EnsureFiles(cx, **b) : b.status();
    if (s.ok()) s = WriteNewFiles(cx, t, **b);
    if (!s.ok()) sw.Abandon().IgnoreError();  // the write's failure is the result
  }
  Status closed = table::CloseTable(cx, bh);
  if (s.ok() && !closed.ok()) {
    sw.Abandon().IgnoreError();
    s = closed;
  }
  NX_RETURN_IF_ERROR(s);

  // The switch: from the journal on, the replacement stands.
  NX_RETURN_IF_ERROR(table::CloseDataFiles(cx, t));
  Status committed = sw.Commit();
  if (!committed.ok()) {
    NX_RETURN_IF_ERROR(table::OpenDataFiles(cx, t));
    return committed;
  }
  query::RaiseTableGeneration(name);
  query::ForgetDigests(cx, name);
  NX_RETURN_IF_ERROR(sw.Complete());
  NX_RETURN_IF_ERROR(table::OpenDataFiles(cx, t));
  if (t.schema.key_count() > 0)
    NX_RETURN_IF_ERROR(query::BuildIndexesOfOpenTable(cx, h, /*save_denied=*/false).status());
  return Status::Ok();
}

}  // namespace

Status ReplaceTableByBackup(Context& cx, std::string_view name, const char* read_password,
                            const char* write_password) {
  InstallUpdateRecovery();
  NX_ASSIGN_OR_RETURN(table::TableName n, table::CanonicalName(name));
  for (OpenTable* open : cx.table_slots()) {
    if (open != nullptr && table::SameTable(open->name, n))
      return Status(open->in_transaction ? Code::kTableInOtherTrans : Code::kTableAlreadyOpened);
  }
  NX_RETURN_IF_ERROR(RefuseWhenShared(n.Full()));
  auto h = table::OpenTableByName(cx, n.Full(), read_password, write_password, kExclusiveOpen);
  if (!h.ok()) return SharedElsewhere(cx, h.status());
  Status s = ReplaceOpenTable(cx, *h, read_password, write_password);
  Status closed = table::CloseTable(cx, *h);
  NX_RETURN_IF_ERROR(s);
  return closed;
}

}  // namespace nx::log
