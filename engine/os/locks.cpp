/*
 * Byte-range locks and whole-file locks on an open File. Range locks use open-file-description
 * (F_OFD_*) fcntl locks, and whole-file "share" locks use non-blocking flock. Each call validates
 * the File first and retries when interrupted by a signal. Refusals are mapped to
 * kSysLockViolation or kSysSharingViolation, and other errors are reported through FromErrno.
 */
#include "engine/os/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace nx::os {
namespace {

// Fills an OFD lock record. A length of 0 would mean "to the end of the file
// and beyond"; callers always give a positive length.
struct flock MakeLock(short type, uint64_t offset, uint64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required by F_OFD_*
  return fl;
}

// Rejects a zero length and any offset + length that would not fit below LLONG_MAX, so the range
// always converts to off_t without wrapping.
OsStatus CheckRange(const File& file, uint64_t offset, uint64_t length) {
  if (!file.is_open()) return OsStatus::Sys(kSysInvalidHandle);
  if (length == 0 || offset > static_cast<uint64_t>(LLONG_MAX) ||
      length > static_cast<uint64_t>(LLONG_MAX) - offset) {
    return OsStatus::Sys(kSysInvalidParameter);
  }
  return OsStatus::Ok();
}

}  // namespace

// F_OFD_SETLK does not wait: a conflicting lock held through another open file description fails
// at once with EAGAIN or EACCES.
OsStatus LockRange(const File& file, uint64_t offset, uint64_t length, LockMode mode) {
  NX_OS_RETURN_IF_ERROR(CheckRange(file, offset, length));
  struct flock fl = MakeLock(mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK, offset, length);
  int rc;
  do {
    rc = ::fcntl(file.fd(), F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return OsStatus::Ok();
  if (errno == EAGAIN || errno == EACCES) return OsStatus::Sys(kSysLockViolation);
  return OsStatus::FromErrno(errno);
}

OsStatus UnlockRange(const File& file, uint64_t offset, uint64_t length) {
  NX_OS_RETURN_IF_ERROR(CheckRange(file, offset, length));
  struct flock fl = MakeLock(F_UNLCK, offset, length);
  int rc;
  do {
    rc = ::fcntl(file.fd(), F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return OsStatus::FromErrno(errno);
  return OsStatus::Ok();
}

// F_OFD_GETLK sets l_type to F_UNLCK when no other description holds a conflicting lock; the
// caller's own locks on the same description do not count.
OsResult<bool> IsRangeFree(const File& file, uint64_t offset, uint64_t length, LockMode mode) {
  OsStatus check = CheckRange(file, offset, length);
  if (!check.ok()) return check;
  struct flock fl = MakeLock(mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK, offset, length);
  if (::fcntl(file.fd(), F_OFD_GETLK, &fl) != 0) return OsStatus::FromErrno(errno);
  return fl.l_type == F_UNLCK;
}

// LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking.
OsStatus LockShare(const File& file, LockMode mode) {
  if (!file.is_open()) return OsStatus::Sys(kSysInvalidHandle);
  int op = (mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(file.fd(), op);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return OsStatus::Ok();
  if (errno == EWOULDBLOCK) return OsStatus::Sys(kSysSharingViolation);
  return OsStatus::FromErrno(errno);
}

OsStatus UnlockShare(const File& file) {
  if (!file.is_open()) return OsStatus::Sys(kSysInvalidHandle);
  if (::flock(file.fd(), LOCK_UN) != 0) return OsStatus::FromErrno(errno);
  return OsStatus::Ok();
}

// Opens read-write and takes the exclusive whole-file lock; the caller holds the lock for as long
// as the returned File keeps the descriptor open.
OsResult<File> AcquireDestructiveGate(std::string_view path) {
  OsResult<File> file = File::Open(path, Access::kReadWrite);
  if (!file.ok()) return file.status();
  NX_OS_RETURN_IF_ERROR(LockShare(*file, LockMode::kExclusive));
  return std::move(*file);
}

}  // namespace nx::os
