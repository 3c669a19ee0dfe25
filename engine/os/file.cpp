/*
 * Wraps the POSIX file calls in File and free functions that report OsStatus or OsResult,
 * resolving every name through path.h before the call. Reads, writes, flushes, renames and
 * truncates consult the fault injector before their system call. WriteAt and Truncate report the
 * range about to change to the forget-mode hooks before changing it. Sync and FullSync report a
 * successful flush after it. CommitReplacement orders sync, rename and directory sync;
 * ReplaceFileContents builds on it through a temporary name.
 */
#include "engine/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/os/fault_injection.h"
#include "engine/os/path.h"

namespace nx::os {
namespace {

constexpr mode_t kSharedFileMode = 0666;  // less the umask, applied by open()
constexpr mode_t kDirectoryMode = 0777;

// Runs the injector for op; gives the errno to fail with, 0 to go on.
inline int Inject(FaultOp op) {
  if (!fault_internal::Armed()) return 0;
  return fault_internal::Check(op);
}

// Declared here so WriteAt can use it before its definition below.
OsStatus WriteAll(int fd, uint64_t offset, std::span<const uint8_t> data);

}  // namespace

// Close errors are dropped here; call Close first to see them.
File::~File() { Close().IgnoreError(); }

// The source is left with -1 so its destructor closes nothing.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// The self-move check keeps the object from closing its own descriptor and then keeping it.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close().IgnoreError();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OsResult<File> File::Open(std::string_view path, Access access) {
  OsResult<std::string> resolved = ResolvePath(path);
  if (!resolved.ok()) return resolved.status();
  int flags = (access == Access::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(resolved->c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OsStatus::FromErrno(errno);
  struct stat st;
  // A directory can be opened read-only and is refused here as access denied; if fstat fails, the
  // descriptor is returned.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return OsStatus::Sys(kSysAccessDenied);
  }
  return File(fd, std::move(*resolved));
}

OsResult<File> File::Create(std::string_view path, CreateMode mode) {
  OsResult<std::string> target = ResolveForCreate(path);
  if (!target.ok()) return target.status();
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  flags |= (mode == CreateMode::kExclusive) ? O_EXCL : O_TRUNC;
  int fd;
  do {
    fd = ::open(target->c_str(), flags, kSharedFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OsStatus::FromErrno(errno);
  return File(fd, std::move(*target));
}

File File::Adopt(int fd, std::string path) { return File(fd, std::move(path)); }

// The injector runs before any read, so an injected failure reads nothing.
OsResult<size_t> File::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (fd_ < 0) return OsStatus::Sys(kSysInvalidHandle);
  if (int err = Inject(FaultOp::kRead)) return OsStatus::FromErrno(err);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsStatus::FromErrno(errno);
    }
    // End of file gives a short count rather than an error.
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return done;
}

OsStatus File::ReadExactAt(uint64_t offset, std::span<uint8_t> out) {
  OsResult<size_t> got = ReadAt(offset, out);
  if (!got.ok()) return got.status();
  // out keeps the bytes read so far; the rest is unchanged.
  if (*got < out.size()) return OsStatus::Sys(kSysEndOfFile);
  return OsStatus::Ok();
}

// One CheckWrite counts the write once. For a torn write only keep bytes are recorded and written:
// keep 3 of "record" writes "rec". The process then exits or the write fails.
OsStatus File::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
  if (fd_ < 0) return OsStatus::Sys(kSysInvalidHandle);
  if (fault_internal::Armed()) {
    fault_internal::WriteVerdict v = fault_internal::CheckWrite(data.size());
    if (v.torn) {
      fault_internal::BeforeWrite(fd_, offset, v.keep);
      // If writing the torn part itself fails, that error is returned instead of the injected one.
      NX_OS_RETURN_IF_ERROR(WriteAll(fd_, offset, data.first(v.keep)));
      if (v.exit_code >= 0) ::_exit(v.exit_code);
      return v.err != 0 ? OsStatus::FromErrno(v.err) : OsStatus::Sys(kSysDiskFull);
    }
    // An injected failure comes before any write and before anything is kept.
    if (v.err != 0) return OsStatus::FromErrno(v.err);
    // Recorded before pwrite, so the kept bytes are still the old contents.
    fault_internal::BeforeWrite(fd_, offset, data.size());
  }
  return WriteAll(fd_, offset, data);
}

namespace {

OsStatus WriteAll(int fd, uint64_t offset, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsStatus::FromErrno(errno);
    }
    // pwrite returning 0 while bytes remain is treated as a full disk.
    if (n == 0) return OsStatus::Sys(kSysDiskFull);
    done += static_cast<size_t>(n);
  }
  return OsStatus::Ok();
}

}  // namespace

OsStatus File::Sync() {
  if (fd_ < 0) return OsStatus::Sys(kSysInvalidHandle);
  // An injected failure skips fdatasync and also AfterFlush, so kept bytes stay restorable.
  if (int err = Inject(FaultOp::kFlush)) return OsStatus::FromErrno(err);
  if (::fdatasync(fd_) != 0) return OsStatus::FromErrno(errno);
  // Only a flush that succeeded drops the kept bytes.
  if (fault_internal::Armed()) fault_internal::AfterFlush(fd_);
  return OsStatus::Ok();
}

OsStatus File::FullSync() {
  if (fd_ < 0) return OsStatus::Sys(kSysInvalidHandle);
  if (int err = Inject(FaultOp::kFlush)) return OsStatus::FromErrno(err);
  if (::fsync(fd_) != 0) return OsStatus::FromErrno(errno);
  if (fault_internal::Armed()) fault_internal::AfterFlush(fd_);
  return OsStatus::Ok();
}

OsStatus File::Truncate(uint64_t length) {
  if (fd_ < 0) return OsStatus::Sys(kSysInvalidHandle);
  // An injected failure returns before BeforeTruncate, so nothing is kept for a truncate that
  // never happens.
  if (fault_internal::Armed()) {
    if (int err = fault_internal::Check(FaultOp::kTruncate)) return OsStatus::FromErrno(err);
    fault_internal::BeforeTruncate(fd_, length);
  }
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return OsStatus::FromErrno(errno);
  return OsStatus::Ok();
}

OsResult<uint64_t> File::Size() const {
  if (fd_ < 0) return OsStatus::Sys(kSysInvalidHandle);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return OsStatus::FromErrno(errno);
  return static_cast<uint64_t>(st.st_size);
}

OsStatus File::Close() {
  if (fd_ < 0) return OsStatus::Ok();
  // The descriptor is cleared first, so closing a closed File returns ok.
  int fd = std::exchange(fd_, -1);
  // close() must not be retried on EINTR on Linux: the descriptor is gone.
  if (::close(fd) != 0 && errno != EINTR) return OsStatus::FromErrno(errno);
  return OsStatus::Ok();
}

OsStatus RenameFile(std::string_view from, std::string_view to) {
  OsResult<std::string> src = ResolvePath(from);
  if (!src.ok()) return src.status();
  OsResult<std::string> dst = ResolveForCreate(to);
  if (!dst.ok()) return dst.status();
  // Names are resolved before the injector, so a rename that fails to resolve is not counted.
  if (int err = Inject(FaultOp::kRename)) return OsStatus::FromErrno(err);
  if (::rename(src->c_str(), dst->c_str()) != 0) return OsStatus::FromErrno(errno);
  return OsStatus::Ok();
}

// Deletion does not pass the injector and is never counted.
OsStatus DeleteFile(std::string_view path) {
  OsResult<std::string> resolved = ResolvePath(path);
  if (!resolved.ok()) return resolved.status();
  if (::unlink(resolved->c_str()) != 0) return OsStatus::FromErrno(errno);
  return OsStatus::Ok();
}

OsStatus MakeDirectory(std::string_view path) {
  OsResult<std::string> target = ResolveForCreate(path);
  if (!target.ok()) return target.status();
  if (::mkdir(target->c_str(), kDirectoryMode) != 0) return OsStatus::FromErrno(errno);
  return OsStatus::Ok();
}

OsStatus RemoveDirectory(std::string_view path) {
  OsResult<std::string> resolved = ResolvePath(path);
  if (!resolved.ok()) return resolved.status();
  if (::rmdir(resolved->c_str()) != 0) return OsStatus::FromErrno(errno);
  return OsStatus::Ok();
}

OsStatus SyncDirectory(std::string_view path) {
  OsResult<std::string> resolved = ResolvePath(path);
  if (!resolved.ok()) return resolved.status();
  // Counted as a kFlush, so PowerLossAtNth on kFlush also reaches directory syncs; an injected
  // failure opens nothing.
  if (int err = Inject(FaultOp::kFlush)) return OsStatus::FromErrno(err);
  int fd = ::open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return OsStatus::FromErrno(errno);
  int rc = ::fsync(fd);
  // Saved because close can overwrite errno.
  int err = errno;
  ::close(fd);
  // Some file systems refuse fsync on a directory; the rename is then as
  // durable as they can make it.
  if (rc != 0 && err != EINVAL) return OsStatus::FromErrno(err);
  return OsStatus::Ok();
}

OsResult<std::vector<DirEntry>> FindFiles(std::string_view dir, std::string_view pattern,
                                          FindKind kind) {
  // An empty dir means the current directory.
  OsResult<std::string> resolved = ResolvePath(dir.empty() ? std::string_view(".") : dir);
  if (!resolved.ok()) {
    if (resolved.sys_code() == kSysFileNotFound) return OsStatus::Sys(kSysPathNotFound);
    return resolved.status();
  }
  DIR* d = ::opendir(resolved->c_str());
  if (d == nullptr) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return OsStatus::Sys(kSysPathNotFound);
    return OsStatus::FromErrno(err);
  }
  std::string pat(pattern);
  // "name.*" also matches "name" without an extension ("*.*" matches all).
  std::string bare;
  // Example: "data.*" gives bare "data", which also matches "data"; "*.*" gives "*".
  if (pat.size() >= 2 && pat.compare(pat.size() - 2, 2, ".*") == 0) {
    bare = pat.substr(0, pat.size() - 2);
  }
  std::vector<DirEntry> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::fnmatch(pat.c_str(), name.c_str(), FNM_CASEFOLD) != 0 &&
        (bare.empty() || ::fnmatch(bare.c_str(), name.c_str(), FNM_CASEFOLD) != 0)) {
      continue;
    }
    struct stat st;
    // Flag 0 follows symbolic links, so a link is reported with its target's type and size.
    if (::fstatat(::dirfd(d), name.c_str(), &st, 0) != 0) continue;  // vanished meanwhile
    bool is_dir = S_ISDIR(st.st_mode);
    // kFiles keeps only regular files; kAll keeps every entry.
    if (kind == FindKind::kFiles && !S_ISREG(st.st_mode)) continue;
    if (kind == FindKind::kDirectories && !is_dir) continue;
    DirEntry entry;
    entry.name = std::move(name);
    entry.is_directory = is_dir;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.mtime = static_cast<int64_t>(st.st_mtime);
    found.push_back(std::move(entry));
  }
  ::closedir(d);
  // Byte-wise order, so names differing only in case sort apart.
  std::sort(found.begin(), found.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return found;
}

OsResult<DiskSpace> GetDiskSpace(std::string_view path) {
  // The file system of the longest existing prefix of path: a file about to
  // be created lies on the drive of its directory.
  std::string probe = NormalizeSeparators(path);
  if (probe.empty()) probe = ".";
  OsResult<std::string> resolved = ResolvePath(probe);
  while (!resolved.ok() &&
         (resolved.sys_code() == kSysFileNotFound || resolved.sys_code() == kSysPathNotFound)) {
    std::string up = DirName(probe);
    // Stops when DirName no longer shortens the path.
    if (up == probe) break;
    probe = std::move(up);
    resolved = ResolvePath(probe);
  }
  if (!resolved.ok()) return resolved.status();
  struct statvfs vfs;
  if (::statvfs(resolved->c_str(), &vfs) != 0) return OsStatus::FromErrno(errno);
  DiskSpace space;
  // The 128-bit product cannot overflow. Example: 2,000,000 free fragments of 4096 bytes give
  // 8,192,000,000. free_bytes_full keeps that; free_bytes is capped at 4,294,967,295.
  unsigned __int128 free_bytes =
      static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
  space.free_bytes_full = free_bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(free_bytes);
  space.free_bytes = free_bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(free_bytes);
  // Falls back to the block size when the fragment size is 0.
  uint64_t cluster = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  space.cluster_size = cluster > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cluster);
  return space;
}

OsStatus CommitReplacement(std::string_view new_path, std::string_view target) {
  {
    OsResult<File> fresh = File::Open(new_path, Access::kReadWrite);
    if (!fresh.ok()) return fresh.status();
    // Syncing before the rename keeps target from ever naming contents that are not yet durable.
    NX_OS_RETURN_IF_ERROR(fresh->Sync());
  }
  NX_OS_RETURN_IF_ERROR(RenameFile(new_path, target));
  // The directory sync makes the rename itself durable.
  return SyncDirectory(DirName(NormalizeSeparators(target)));
}

OsStatus ReplaceFileContents(std::string_view target, std::span<const uint8_t> data) {
  OsResult<std::string> final_name = ResolveForCreate(target);
  if (!final_name.ok()) return final_name.status();
  std::string temp;
  {
    // The temporary name is built from the resolved final name, so it lands in target's directory.
    OsResult<File> out = File::Create(*final_name + ".~nw", CreateMode::kTruncate);
    if (!out.ok()) return out.status();
    temp = out->path();
    OsStatus s = out->WriteAt(0, data);
    if (!s.ok()) {
      // Closed before unlinking; the scope's end then has nothing left to close.
      out->Close().IgnoreError();
      ::unlink(temp.c_str());
      return s;
    }
  }
  OsStatus s = CommitReplacement(temp, *final_name);
  // After a completed rename the temporary name no longer exists, so the unlink just fails.
  if (!s.ok()) ::unlink(temp.c_str());
  return s;
}

OsResult<std::vector<uint8_t>> ReadWholeFile(std::string_view path) {
  OsResult<File> in = File::Open(path, Access::kReadOnly);
  if (!in.ok()) return in.status();
  OsResult<uint64_t> size = in->Size();
  if (!size.ok()) return size.status();
  // Sized from Size; the result is then cut to the count read, so a file that shrank meanwhile
  // gives fewer bytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(*size));
  OsResult<size_t> got = in->ReadAt(0, bytes);
  if (!got.ok()) return got.status();
  bytes.resize(*got);
  return bytes;
}

}  // namespace nx::os
