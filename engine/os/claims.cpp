#include "engine/os/claims.h"

#include <cstdio>

#include "engine/os/locks.h"
#include "engine/os/path.h"

namespace nx::os {
namespace {

bool ValidNumber(int number) {
  return number >= kFirstContextNumber && number <= kLastContextNumber;
}

// Opens (creating when missing) the claim file of a number, read-write.
OsResult<File> OpenClaimFile(std::string_view dir, int number) {
  std::string path = JoinPath(dir, ClaimFileName(number));
  OsResult<File> file = File::Open(path, Access::kReadWrite);
  if (file.ok() || file.sys_code() != kSysFileNotFound) return file;
  // O_CREAT without O_TRUNC: racing creators both end up with the same file.
  file = File::Create(path, CreateMode::kExclusive);
  if (file.ok() || file.sys_code() != kSysFileExists) return file;
  return File::Open(path, Access::kReadWrite);
}

}  // namespace

std::string ClaimFileName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "nxctx%03d.clm", number);
  return name;
}

void ContextClaim::Release() {
  file_.Close().IgnoreError();
  number_ = 0;
}

OsResult<ContextClaim> ClaimContextNumber(std::string_view dir, int number) {
  if (!ValidNumber(number)) return OsStatus::Sys(kSysInvalidParameter);
  OsResult<File> file = OpenClaimFile(dir, number);
  if (!file.ok()) return file.status();
  NX_OS_RETURN_IF_ERROR(LockRange(*file, 0, 1, LockMode::kExclusive));
  ContextClaim claim;
  claim.file_ = std::move(*file);
  claim.number_ = number;
  return claim;
}

OsResult<ContextClaim> ClaimFirstFreeNumber(std::string_view dir, int first, int last) {
  if (!ValidNumber(first) || !ValidNumber(last) || first > last) {
    return OsStatus::Sys(kSysInvalidParameter);
  }
  for (int number = first; number <= last; ++number) {
    OsResult<ContextClaim> claim = ClaimContextNumber(dir, number);
    if (claim.ok() || claim.sys_code() != kSysLockViolation) return claim;
  }
  return OsStatus::Sys(kSysLockViolation);
}

OsResult<bool> IsContextNumberFree(std::string_view dir, int number) {
  if (!ValidNumber(number)) return OsStatus::Sys(kSysInvalidParameter);
  // Read-only is enough to ask (F_OFD_GETLK needs no write access), so a
  // claim file another user created without group write can still be asked.
  OsResult<File> file = File::Open(JoinPath(dir, ClaimFileName(number)), Access::kReadOnly);
  if (!file.ok()) {
    if (file.sys_code() == kSysFileNotFound) return true;
    return file.status();
  }
  return IsRangeFree(*file, 0, 1, LockMode::kExclusive);
}

}  // namespace nx::os
