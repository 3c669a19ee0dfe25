// NXTABLECOPY: a table's files, its log as it stands, copied under a new name
// (backup.h).
#include <optional>
#include <vector>

#include "engine/env/progress_meter.h"
#include "engine/io/files.h"
#include "engine/io/wait.h"
#include "engine/log/fresh_table.h"
#include "engine/log/new_file.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/query/backup/backup.h"
#include "engine/query/backup/target_claim.h"
#include "engine/table/data_files.h"
#include "engine/table/open_table.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {
namespace {

using table::FileType;

constexpr int kProgressCopy = 326;  // a title without text: the host shows none

constexpr FileType kCopied[] = {FileType::kDescription, FileType::kIndex, FileType::kConstPart,
                                FileType::kLogNumbers, FileType::kLogRecords};

// The log header read under the header lock (network tables): the lengths
// of the log files that hold it are then fixed for the copy, since changes
// only append past them and write the header last.
StatusOr<table::LogNumberHeader> LogState(Context& cx, OpenTable& t) {
  const io::FileId ndn = t.file(FileType::kLogNumbers);
  if (t.network) {
    NX_RETURN_IF_ERROR(io::LockWaiting(cx, ndn, 0, 32, os::LockMode::kExclusive));
  }
  Status s = table::RefreshLogHeader(cx, t);
  if (t.network) io::UnlockRange(cx, ndn, 0, 32).IgnoreError();
  NX_RETURN_IF_ERROR(s);
  return t.log;
}

Status CopyOpenTable(Context& cx, OpenTable& t, const table::TableName& target) {
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
  std::optional<table::LogNumberHeader> log;
  if (t.log_present) {
    NX_ASSIGN_OR_RETURN(table::LogNumberHeader h, LogState(cx, t));
    log = h;
  }
  struct Part {
    FileType type;
    io::FileId from;
    uint64_t length;
  };
  std::vector<Part> parts;
  uint64_t total = 0;
  for (FileType type : kCopied) {
    io::FileId id = t.file(type);
    if (id < 0) continue;
    if ((type == FileType::kLogNumbers || type == FileType::kLogRecords) && !log) continue;
    uint64_t length = 0;
    if (type == FileType::kLogNumbers) {
      length = log->used_length();
    } else if (type == FileType::kLogRecords) {
      length =
          table::kDataHeaderSize + static_cast<uint64_t>(log->images()) * t.schema.stored_length();
    } else {
      NX_ASSIGN_OR_RETURN(length, io::FileSize(cx, id));
    }
    parts.push_back({type, id, length});
    total += length;
  }
  std::vector<FileType> types;
  for (const Part& p : parts) types.push_back(p.type);
  log::FreshTable fresh(cx, target, types);
  NX_RETURN_IF_ERROR(fresh.Begin());
  if (fresh.existed()) return Status(Code::kTableExists);  // created meanwhile
  {
    ProgressMeter progress(cx, kProgressCopy, "", total);
    for (const Part& p : parts) {
      NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 1, &t));
      log::NewFile f(cx, fresh.PathOf(p.type));
      NX_RETURN_IF_ERROR(f.Create());
      NX_RETURN_IF_ERROR(AppendBytes(cx, p.from, 0, p.length, f, &progress));
      if (p.type == FileType::kLogNumbers) {
        table::LogNumberHeader h = *log;
        h.trans_mark = {};  // no transaction owns the copy
        uint8_t head[table::kDataHeaderSize];
        h.EncodeTo(head);
        NX_RETURN_IF_ERROR(f.WriteAt(0, head));
      }
      NX_RETURN_IF_ERROR(f.Finish());
    }
  }
  NX_RETURN_IF_ERROR(DeleteLockFiles(cx, target));
  return InstallStanding(fresh);
}

}  // namespace

Status CopyTable(Context& cx, std::string_view new_name, std::string_view source,
                 const char* read_password, uint16_t flags) {
  NX_ASSIGN_OR_RETURN(table::TableName target, table::CanonicalName(new_name));
  NX_ASSIGN_OR_RETURN(table::TableName from, table::CanonicalName(source));
  if (os::EqualsIgnoreCase(target.base, from.base)) return Status(Code::kTableNameNotUnique);
  NX_RETURN_IF_ERROR(RefuseOpenHere(cx, target));
  if (IsFile(target.PathOf(FileType::kDescription))) return Status(Code::kTableExists);
  // Without its write password the table opens read-only, which a copy needs.
  NX_ASSIGN_OR_RETURN(int h,
                      table::OpenTableByName(cx, from.Full(), read_password, nullptr, flags));
  Status s = [&]() -> Status {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    return CopyOpenTable(cx, *t, target);
  }();
  Status closed = table::CloseTable(cx, h);
  NX_RETURN_IF_ERROR(s);
  return closed;
}

}  // namespace nx::query
