/*
 * Implements the POSIX spill store: CreateTemp makes a private temporary file in the store's
 * directory and wraps its descriptor in a PosixSpillFile, which reads and writes at offsets and
 * deletes the file when destroyed. Every I/O failure goes through the store's RecordFailure, which
 * keeps it as the last failure and turns it into kIoError with the file name. Each file counts
 * itself in the store's open_files_ while it lives, so the store must outlive all its files.
 */
#include "engine/mem/spill_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace nx {
namespace {

// The nearest system error code of the failure record for an errno value.
int SystemCode(int err) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: return 4;
    case EACCES: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EROFS: return 19;
    case EIO: return 31;
    case ENOSPC: return kSysDiskFull;
    case EEXIST: return 80;
    case EINVAL: return 87;
    // Unlisted errno values come out as 1000 plus the value, above every listed code.
    default: return 1000 + err;
  }
}

}  // namespace

class PosixSpillFile : public SpillFile {
 public:
  PosixSpillFile(PosixSpillStore* store, int fd, std::string path)
      : store_(store), fd_(fd), path_(std::move(path)) {
    ++store_->open_files_;
  }
  ~PosixSpillFile() override {
    close(fd_);
    unlink(path_.c_str());
    --store_->open_files_;
  }

  // pread may return fewer bytes than asked, so the loop continues from where it stopped; EINTR
  // retries the same call.
  Status ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return store_->RecordFailure(SystemCode(errno), IoOp::kRead, path_);
      if (n == 0) break;  // past the end: the rest reads as zero
      done += static_cast<size_t>(n);
    }
    std::memset(out.data() + done, 0, out.size() - done);
    return Status::Ok();
  }

  Status WriteAt(uint64_t offset, std::span<const uint8_t> in) override {
    size_t done = 0;
    while (done < in.size()) {
      ssize_t n = pwrite(fd_, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 made no progress and would loop forever, so it is recorded as disk
      // full.
      if (n <= 0) {
        return store_->RecordFailure(n == 0 ? kSysDiskFull : SystemCode(errno), IoOp::kWrite,
                                     path_);
      }
      done += static_cast<size_t>(n);
    }
    return Status::Ok();
  }

  Status Truncate(uint64_t length) override {
    if (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      return store_->RecordFailure(SystemCode(errno), IoOp::kWrite, path_);
    }
    return Status::Ok();
  }

 private:
  PosixSpillStore* store_;
  int fd_;
  std::string path_;
};

StatusOr<std::unique_ptr<SpillFile>> PosixSpillStore::CreateTemp() {
  std::string tmpl = dir_;
  if (tmpl.empty()) tmpl = ".";
  if (tmpl.back() != '/') tmpl += '/';
  tmpl += "vileXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);  // mode 0600
  // The failure is recorded on the template name, since no file was created.
  if (fd < 0) return RecordFailure(SystemCode(errno), IoOp::kCreate, tmpl);
  std::unique_ptr<SpillFile> file(new (std::nothrow) PosixSpillFile(this, fd, buf.data()));
  // If the wrapper cannot be allocated, the file just created is closed and unlinked so nothing is
  // left in the directory.
  if (!file) {
    close(fd);
    unlink(buf.data());
    return Status(Code::kNoMemory);
  }
  return file;
}

Status PosixSpillStore::RecordFailure(int system_code, IoOp op, std::string_view name) {
  last_.system_code = system_code;
  last_.op = static_cast<int>(op);
  last_.name = std::string(name);
  return Status(Code::kIoError, last_.name);
}

}  // namespace nx
