/*
 * Provides the helpers that backup, restore and copy share: claiming a table name, checking paths,
 * clearing lock files, copying in chunks and switching in temporary tables. A claim refuses a name
 * that is open in this context. For an existing table it then takes the destructive gate on the
 * description, recovers a pending file switch and compares password tokens. TempTable names its
 * files after the context's letters and a counter, and SwitchInTable renames them onto the paths
 * of a FreshTable after Begin. InstallStanding reports success once the install has committed,
 * even if a later step failed.
 */
#include "engine/query/backup/target_claim.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/env/io_failure.h"
#include "engine/env/progress_meter.h"
#include "engine/io/files.h"
#include "engine/log/file_switch.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/table/description.h"
#include "engine/table/open_table.h"
#include "engine/table/password_token.h"

namespace nx::query {

using table::FileType;

// A failed path lookup counts as no file, as does a directory.
bool IsFile(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

Status DeleteIfFile(Context& cx, const std::string& path) {
  return IsFile(path) ? io::DeleteFile(cx, path) : Status::Ok();
}

Status DeleteLockFiles(Context& cx, const table::TableName& n) {
  Status a = DeleteIfFile(cx, n.PathOf(FileType::kSharedLock));
  // The network-directory lock file is tried only when that directory is set; its name is the
  // base, ".!" and the context's letters.
  Status b = cx.net_dir().empty() ? Status::Ok()
                                  : DeleteIfFile(cx, cx.net_dir() + n.base + ".!" + cx.letters());
  // Both deletions always run; the first failure wins over the second.
  return a.ok() ? b : a;
}

Status RefuseOpenHere(Context& cx, const table::TableName& n) {
  for (OpenTable* open : cx.table_slots()) {
    if (open != nullptr && table::SameTable(open->name, n))
      return Status(Code::kTableAlreadyOpened);
  }
  return Status::Ok();
}

StatusOr<TargetClaim> ClaimTable(Context& cx, const table::TableName& n, const char* read_password,
                                 const char* write_password, bool check_passwords) {
  NX_RETURN_IF_ERROR(RefuseOpenHere(cx, n));
  TargetClaim claim;
  claim.name = n;
  const std::string desc = n.PathOf(FileType::kDescription);
  // Without a description there is nothing to lock: the claim has existed false and no gate.
  if (!IsFile(desc)) return claim;
  auto gate = os::AcquireDestructiveGate(desc);
  if (!gate.ok()) {
    if (gate.status().sys_code() == os::kSysSharingViolation) return Status(Code::kTableShared);
    // The description may have vanished since the first check, which leaves the name free.
    if (!IsFile(desc)) return claim;  // dropped meanwhile
    return RecordIoFailure(&cx, gate.status().sys_code(), static_cast<int>(os::IoOp::kOpen), desc);
  }
  claim.gate.emplace(std::move(*gate));
  claim.existed = true;
  if (log::FileSwitchPending(n)) NX_RETURN_IF_ERROR(log::RecoverFileSwitch(cx, n).status());
  if (!check_passwords) return claim;
  auto bytes = os::ReadWholeFile(desc);
  if (!bytes.ok())
    return RecordIoFailure(&cx, bytes.status().sys_code(), static_cast<int>(os::IoOp::kRead), desc);
  // A description shorter than its header skips the password comparison, so such a claim succeeds.
  if (bytes->size() >= table::DescriptionHeader::kSize) {
    table::PasswordToken read_token{}, write_token{};
    std::copy_n(bytes->begin() + table::DescriptionHeader::kOffReadToken, 8, read_token.begin());
    std::copy_n(bytes->begin() + table::DescriptionHeader::kOffWriteToken, 8, write_token.begin());
    if (table::MakeToken(read_password) != read_token ||
        table::MakeToken(write_password) != write_token)
      return Status(Code::kAccessDenied);
  }
  return claim;
}

Status AppendBytes(Context& cx, io::FileId from, uint64_t offset, uint64_t length, log::NewFile& to,
                   ProgressMeter* progress) {
  std::vector<uint8_t> buf;
  for (uint64_t done = 0; done < length;) {
    // For example, a length of 150000 reads 65536, 65536 and then 18928 bytes.
    buf.resize(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, length - done)));
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, from, offset + done, buf));
    NX_RETURN_IF_ERROR(to.Append(buf));
    done += buf.size();
    if (progress != nullptr) progress->Add(buf.size());
  }
  return Status::Ok();
}

TempTable::TempTable(Context& cx, const std::string& dir) : cx_(cx) {
  // The counter is shared by every TempTable in the process, and only its low 16 bits reach the
  // name.
  static unsigned counter = 0;
  char base[9];
  // "~r", up to two letters and four hex digits fill the 9-byte buffer: letters "AB" with counter
  // 0x1A give "~rAB001a".
  std::snprintf(base, sizeof base, "~r%.2s%04x", cx.letters().c_str(), ++counter & 0xFFFFu);
  name_ = table::TableName{dir, base};
}

void TempTable::Delete() {
  // Errors are ignored so that whatever leftover exists is removed as far as possible.
  for (FileType t : kAllTypes) DeleteIfFile(cx_, name_.PathOf(t)).IgnoreError();
  for (const char* ext : {".NI$", ".NU$"})
    DeleteIfFile(cx_, name_.dir + name_.base + ext).IgnoreError();
  DeleteLockFiles(cx_, name_).IgnoreError();
}

Status SwitchInTable(Context& cx, const table::TableName& from, log::FreshTable& fresh) {
  // Begin comes first because the renames target the fresh paths.
  NX_RETURN_IF_ERROR(fresh.Begin());
  for (FileType t : kAllTypes)
    NX_RETURN_IF_ERROR(io::RenameFile(cx, from.PathOf(t), fresh.PathOf(t)));
  return InstallStanding(fresh);
}

Status InstallStanding(log::FreshTable& fresh) {
  Status s = fresh.Install();
  if (!s.ok() && fresh.committed()) return Status::Ok();
  return s;
}

}  // namespace nx::query
