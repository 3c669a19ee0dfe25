#pragma once
// System error codes of the platform layer.
//
// Every failing call of engine/os reports a *system code*: the number the
// engine's I/O failure record keeps (operation, system code, file name) and
// whose text NXIOMESSAGE shows. The engine's own codes keep their numbers
// (33 lock violation, 38 end of file, 39 disk full, 54 busy, 95 interrupted);
// an errno value maps through one table to the nearest of the old system
// codes; anything the table does not know becomes 1000 + errno.
//
// engine/io turns an OsStatus into the failure record: it knows the operation
// (IoOp below) and the file name; OsStatus carries the system code and, for
// diagnostics, the errno it came from.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace nx::os {

// System codes the engine and this layer use by name.
inline constexpr uint16_t kSysInvalidFunction = 1;
inline constexpr uint16_t kSysFileNotFound = 2;       // ENOENT
inline constexpr uint16_t kSysPathNotFound = 3;       // ENOTDIR, missing directory
inline constexpr uint16_t kSysNoHandle = 4;           // EMFILE
inline constexpr uint16_t kSysAccessDenied = 5;       // EACCES
inline constexpr uint16_t kSysInvalidHandle = 6;      // EBADF
inline constexpr uint16_t kSysNoMemory = 8;           // ENOMEM
inline constexpr uint16_t kSysNotSameDevice = 17;     // EXDEV
inline constexpr uint16_t kSysWriteProtected = 19;    // EROFS
inline constexpr uint16_t kSysGeneralFailure = 31;    // EIO
inline constexpr uint16_t kSysSharingViolation = 32;  // EBUSY; a refused flock share mode
inline constexpr uint16_t kSysLockViolation = 33;     // a refused byte-range lock
inline constexpr uint16_t kSysEndOfFile = 38;         // a read cut short by the end of file
inline constexpr uint16_t kSysDiskFull = 39;          // ENOSPC, a short write
inline constexpr uint16_t kSysBusy = 54;              // a wait that ran out of time
inline constexpr uint16_t kSysFileExists = 80;        // EEXIST
inline constexpr uint16_t kSysInvalidParameter = 87;  // EINVAL
inline constexpr uint16_t kSysInterrupted = 95;       // cut short by the break flag

// Maps an errno value to its system code. The one table:
//   ENOENT 2, ENOTDIR 3, EMFILE 4, EACCES 5, EBADF 6, ENOMEM 8, EXDEV 17,
//   EROFS 19, EIO 31, EBUSY 32, ENOSPC 39, EEXIST 80, EINVAL 87;
//   anything else 1000 + errno (e.g. EPERM 1001, ENOTEMPTY 1039).
// Lock refusals (EAGAIN/EACCES from a lock call) are not mapped here: the lock
// functions give kSysLockViolation / kSysSharingViolation themselves.
uint16_t SysCodeFromErrno(int err);

// Operation numbers of the I/O failure record (texts: "Seeking the file:",
// "Reading the file:", ...). Defined once here so the fault injector, the
// file wrappers of engine/io and the message texts agree.
enum class IoOp : uint16_t {
  kSeek = 0,
  kRead = 1,
  kWrite = 2,
  kCreate = 3,
  kDelete = 4,
  kOpen = 5,
  kClose = 6,
  kFlush = 7,
  kRename = 8,
  kMakeDir = 9,
  kLock = 10,
};

// The outcome of a platform call: success, or a system code (never 0 on
// failure) plus the errno it was mapped from (0 when the code is the layer's
// own, e.g. 38 for a short read).
class [[nodiscard]] OsStatus {
 public:
  OsStatus() = default;
  static OsStatus Ok() { return OsStatus(); }
  // The status of a failed system call; pass errno explicitly (it is never read
  // implicitly, so a later call cannot overwrite it first).
  static OsStatus FromErrno(int err) { return OsStatus(SysCodeFromErrno(err), err); }
  // A failure with one of the layer's own codes (kSysEndOfFile, kSysDiskFull, ...).
  static OsStatus Sys(uint16_t sys_code) { return OsStatus(sys_code, 0); }

  bool ok() const { return sys_code_ == 0; }
  uint16_t sys_code() const { return sys_code_; }
  int err_no() const { return err_no_; }
  // "ENOENT (2)"-style text for logs and test failures.
  std::string ToString() const;

  void IgnoreError() const {}

  friend bool operator==(const OsStatus& a, const OsStatus& b) {
    return a.sys_code_ == b.sys_code_;
  }

 private:
  OsStatus(uint16_t code, int err)
      : sys_code_(code == 0 ? kSysInvalidFunction : code), err_no_(err) {}
  uint16_t sys_code_ = 0;
  int err_no_ = 0;
};

// A value or the OsStatus of the failure that prevented it.
template <typename T>
class [[nodiscard]] OsResult {
 public:
  OsResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A failure. An ok status here is a bug; it is turned into failure code 1
  // so that no caller ever reads a value that is not there.
  OsResult(OsStatus status)  // NOLINT: implicit by design
      : status_(status.ok() ? OsStatus::Sys(kSysInvalidFunction) : std::move(status)) {}
  bool ok() const { return status_.ok(); }
  const OsStatus& status() const { return status_; }
  uint16_t sys_code() const { return status_.sys_code(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  OsStatus status_;
  std::optional<T> value_;
};

}  // namespace nx::os

// Returns the OsStatus from the enclosing function when it is not ok.
#define NX_OS_RETURN_IF_ERROR(expr)                \
  do {                                             \
    ::nx::os::OsStatus nx_os_status_ = (expr);     \
    if (!nx_os_status_.ok()) return nx_os_status_; \
  } while (0)
