/*
 * Drops or empties a table by name. DropTable refuses a table the calling context has open, takes
 * the description's destructive gate, recovers any pending file switch, and checks the password
 * tokens. A whole-table drop then deletes the description, syncs the directory and removes the
 * rest. A data or changes drop goes through EmptyTable instead: it writes empty files under
 * FreshTable's names with WriteEmptyData and WriteEmptyLog, then installs them. Both paths end by
 * deleting the lock files.
 */
#include "engine/log/table_drop.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/log/file_switch.h"
#include "engine/log/fresh_table.h"
#include "engine/log/new_file.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/query/index/index_file.h"
#include "engine/query/search/log_digest.h"
#include "engine/table/data_files.h"
#include "engine/table/description.h"
#include "engine/table/password_token.h"
#include "engine/table/table_generation.h"
#include "engine/table/table_name.h"

namespace nx::log {
namespace {

using table::FileType;

bool Exists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  // Only a regular file counts; a failed lookup counts as absent.
  return kind.ok() && *kind == os::PathKind::kFile;
}

Status DeleteIfExists(Context& cx, const std::string& path) {
  return Exists(path) ? io::DeleteFile(cx, path) : Status::Ok();
}

std::string OwnLockPath(Context& cx, const table::TableName& n) {
  // This context's own lock file in the net directory: the base name, ".!", then the context's
  // letters.
  return cx.net_dir() + n.base + ".!" + cx.letters();
}

Status DeleteLockFiles(Context& cx, const table::TableName& n) {
  Status a = DeleteIfExists(cx, n.PathOf(FileType::kSharedLock));
  // With no net directory there is no own lock file to remove.
  Status b = cx.net_dir().empty() ? Status::Ok() : DeleteIfExists(cx, OwnLockPath(cx, n));
  // Both deletions are always attempted; the shared lock's failure is reported first.
  return a.ok() ? b : a;
}

// The constant part's header, or the empty one when the table has none.
StatusOr<table::ConstPartHeader> ConstHeaderOf(Context& cx, const table::TableName& n) {
  std::string path = n.PathOf(FileType::kConstPart);
  // With no constant part, the default header gives a record count and autoinc of 0.
  if (!Exists(path)) return table::ConstPartHeader{};
  NX_ASSIGN_OR_RETURN(io::FileId f, io::OpenFile(cx, path, os::Access::kReadOnly));
  uint8_t buf[table::kDataHeaderSize];
  auto got = io::ReadAt(cx, f, 0, buf);
  // The file is closed before the read result is checked, so a failed read does not leave it open.
  io::CloseFile(cx, f).IgnoreError();
  if (!got.ok()) return got.status();
  // Only the bytes actually read are decoded, so a short file is judged by Decode.
  return table::ConstPartHeader::Decode(std::span<const uint8_t>(buf, *got));
}

Status WriteWhole(Context& cx, const std::string& path, std::span<const uint8_t> bytes) {
  NewFile f(cx, path);
  NX_RETURN_IF_ERROR(f.Create());
  NX_RETURN_IF_ERROR(f.Append(bytes));
  return f.Finish();
}

Status EmptyTable(Context& cx, const table::TableName& n, const table::DescriptionHeader& d,
                  DropWhat what) {
  uint32_t highest = 0;
  int32_t autoinc = 0;
  std::vector<FileType> types = {FileType::kLogNumbers, FileType::kLogRecords};
  // kData rebuilds the index and constant part as well as the log, and the log starts from 0.
  if (what == DropWhat::kData) {
    types.insert(types.begin(), {FileType::kIndex, FileType::kConstPart});
  } else {
    // kChanges keeps the constant part, so the new log continues after it. For example, 3 records
    // and last autoinc 7 give highest 3 and autoinc 7.
    NX_ASSIGN_OR_RETURN(table::ConstPartHeader c, ConstHeaderOf(cx, n));
    highest = c.record_count;
    autoinc = c.last_autoinc;
  }
  FreshTable fresh(cx, n, types);
  NX_RETURN_IF_ERROR(fresh.Begin());
  if (what == DropWhat::kData) NX_RETURN_IF_ERROR(WriteEmptyData(cx, fresh, d));
  NX_RETURN_IF_ERROR(WriteEmptyLog(cx, fresh, d, highest, autoinc));
  // Install runs only after every write succeeded; an earlier failure leaves the installed files
  // as they were.
  return fresh.Install();
}

}  // namespace

// An empty log whose next record number follows |highest|.
Status WriteEmptyLog(Context& cx, const FreshTable& fresh, const table::DescriptionHeader& d,
                     uint32_t highest, int32_t autoinc) {
  uint8_t head[table::kDataHeaderSize];
  table::LogNumberHeader ln;
  ln.highest = highest;
  ln.last_autoinc = autoinc;
  // One header buffer serves both files, each encoded just before its write.
  ln.EncodeTo(head);
  NX_RETURN_IF_ERROR(WriteWhole(cx, fresh.PathOf(FileType::kLogNumbers), head));
  table::LogRecordHeader lr;
  lr.stored_length = static_cast<uint16_t>(d.record_length + 3u);
  lr.crypto_token = d.crypto_token;
  lr.EncodeTo(head);
  return WriteWhole(cx, fresh.PathOf(FileType::kLogRecords), head);
}

// An empty constant part and its complete empty index.
Status WriteEmptyData(Context& cx, const FreshTable& fresh, const table::DescriptionHeader& d) {
  uint8_t head[table::kDataHeaderSize];
  table::ConstPartHeader c;
  c.stored_length = static_cast<uint16_t>(d.record_length + 3u);
  c.crypto_token = d.crypto_token;
  c.EncodeTo(head);
  NX_RETURN_IF_ERROR(WriteWhole(cx, fresh.PathOf(FileType::kConstPart), head));
  query::IndexHeader ih;
  ih.element_count = d.element_count;
  // With no records there is nothing to build, so the empty index is marked complete.
  ih.complete = 1;
  ih.blocks = 1;
  ih.block_length = 1;
  // The index file is the header followed by one zeroed descriptor per element.
  std::vector<uint8_t> idx(query::IndexHeader::kSize +
                               query::IndexKeyDescriptor::kSize * d.element_count,
                           0);
  ih.EncodeTo(std::span<uint8_t, query::IndexHeader::kSize>(idx.data(), query::IndexHeader::kSize));
  return WriteWhole(cx, fresh.PathOf(FileType::kIndex), idx);
}

Status DropTable(Context& cx, std::string_view name, const char* read_password,
                 const char* write_password, DropWhat what) {
  NX_ASSIGN_OR_RETURN(table::TableName n, table::CanonicalName(name));
  for (OpenTable* open : cx.table_slots()) {
    if (open != nullptr && table::SameTable(open->name, n))
      return Status(Code::kTableAlreadyOpened);
  }
  const std::string desc = n.PathOf(FileType::kDescription);
  // A missing description means nothing to drop, which counts as success.
  if (!Exists(desc)) return Status::Ok();
  auto gate = os::AcquireDestructiveGate(desc);
  if (!gate.ok()) {
    if (gate.status().sys_code() == os::kSysSharingViolation) return Status(Code::kTableShared);
    // The table may have been dropped between the first look and the gate.
    if (!Exists(desc)) return Status::Ok();  // dropped meanwhile
    return RecordIoFailure(&cx, gate.status().sys_code(), static_cast<int>(os::IoOp::kOpen), desc);
  }
  // What an interrupted switch left is finished or undone before anything
  // of the table is judged or removed.
  if (FileSwitchPending(n)) NX_RETURN_IF_ERROR(RecoverFileSwitch(cx, n).status());
  auto bytes = os::ReadWholeFile(desc);
  if (!bytes.ok())
    return RecordIoFailure(&cx, bytes.status().sys_code(), static_cast<int>(os::IoOp::kRead), desc);
  std::optional<table::DescriptionHeader> head;
  // A description shorter than the header skips the token check and leaves head empty, so only a
  // whole-table drop can go on.
  if (bytes->size() >= table::DescriptionHeader::kSize) {
    table::PasswordToken read_token{}, write_token{};
    std::copy_n(bytes->begin() + table::DescriptionHeader::kOffReadToken, 8, read_token.begin());
    std::copy_n(bytes->begin() + table::DescriptionHeader::kOffWriteToken, 8,
                write_token.begin());
    // Both passwords must give the stored tokens.
    if (table::MakeToken(read_password) != read_token ||
        table::MakeToken(write_password) != write_token)
      return Status(Code::kAccessDenied);
    auto decoded = table::DescriptionHeader::Decode(*bytes);
    if (decoded.ok()) head = *decoded;
  }
  // The generation is raised before any file changes, so earlier results are obsolete even when a
  // later step fails.
  table::RaiseTableGeneration(n);
  query::ForgetDigests(cx, n);

  if (what != DropWhat::kTable) {
    if (!head) return Status(Code::kDescriptionCorrupted);
    NX_RETURN_IF_ERROR(EmptyTable(cx, n, *head, what));
    return DeleteLockFiles(cx, n);
  }
  // The description goes first: from then on the table does not exist.
  NX_RETURN_IF_ERROR(io::DeleteFile(cx, desc));
  // The directory is synced so the description's removal is durable before the other files go.
  if (!os::SyncDirectory(n.dir).ok()) return Status(Code::kIoError, "directory sync");
  Status result;
  for (FileType type : {FileType::kIndex, FileType::kConstPart, FileType::kLogNumbers,
                        FileType::kLogRecords}) {
    Status s = DeleteIfExists(cx, n.PathOf(type));
    // Every file is tried; the first failure is the one kept.
    if (result.ok()) result = s;
  }
  Status locks = DeleteLockFiles(cx, n);
  // A failure to delete a table file takes precedence over a lock file failure.
  return result.ok() ? locks : result;
}

}  // namespace nx::log
