/*
 * Turns errno values into the engine's system codes and renders a status as text for logs and test
 * messages.
 */
#include "engine/os/sys_error.h"

#include <cerrno>
#include <cstring>

namespace nx::os {

uint16_t SysCodeFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kSysFileNotFound;
    case ENOTDIR:
      return kSysPathNotFound;
    case EMFILE:
      return kSysNoHandle;
    case EACCES:
      return kSysAccessDenied;
    case EBADF:
      return kSysInvalidHandle;
    case ENOMEM:
      return kSysNoMemory;
    case EXDEV:
      return kSysNotSameDevice;
    case EROFS:
      return kSysWriteProtected;
    case EIO:
      return kSysGeneralFailure;
    case EBUSY:
      return kSysSharingViolation;
    case ENOSPC:
      return kSysDiskFull;
    case EEXIST:
      return kSysFileExists;
    case EINVAL:
      return kSysInvalidParameter;
    default:
      break;
  }
  // Unknown values become 1000 plus their absolute value, capped at 0xFFFF: errno 40 gives 1040,
  // and -7 gives 1007.
  int code = 1000 + (err < 0 ? -err : err);
  return static_cast<uint16_t>(code > 0xFFFF ? 0xFFFF : code);
}

std::string OsStatus::ToString() const {
  if (ok()) return "ok";
  std::string s = "system code " + std::to_string(sys_code_);
  // A code set through Sys carries errno 0, so only the number is printed.
  if (err_no_ != 0) {
    s += " (";
    s += std::strerror(err_no_);
    s += ")";
  }
  return s;
}

}  // namespace nx::os
