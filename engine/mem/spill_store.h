#pragma once
// SpillStore: where virtual files go when memory runs short. The memory layer
// does not know about contexts, open-file tables or the failure record; the
// context supplies a SpillStore that creates its unique temporary files and
// records I/O failures the way every other engine file does.
//
// PosixSpillStore is a plain implementation over a directory (used by tests
// and by any caller without a context): files created with mkstemp, mode 0600,
// unlinked when closed; it keeps the last failure it was told about.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/status.h"

namespace nx {

// Operation numbers of failure records.
enum class IoOp : int { kSeek = 0, kRead = 1, kWrite = 2, kCreate = 3, kDelete = 4, kOpen = 5,
                        kClose = 6, kFlush = 7, kRename = 8, kMakeDir = 9, kLock = 10 };

// System error code of a write that could not be completed (disk full).
inline constexpr int kSysDiskFull = 39;
// The name that failures of the vile limit are recorded on.
inline constexpr std::string_view kVileFileName = "Vile.Tmp";

// One temporary file. Closing (destruction) deletes it.
class SpillFile {
 public:
  virtual ~SpillFile() = default;
  // Reads exactly out.size() bytes at |offset|; bytes past the end of the file
  // read as zero. Failures are recorded and give kIoError.
  virtual Status ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
  // Writes all of |in| at |offset|. Failures are recorded and give kIoError.
  virtual Status WriteAt(uint64_t offset, std::span<const uint8_t> in) = 0;
  // Cuts the file to |length| bytes.
  virtual Status Truncate(uint64_t length) = 0;
};

class SpillStore {
 public:
  virtual ~SpillStore() = default;
  // A new, empty, unique temporary file. Failures are recorded and give kIoError.
  virtual StatusOr<std::unique_ptr<SpillFile>> CreateTemp() = 0;
  // Records an I/O failure (system code, operation, file name) as the last
  // failure of the owner and gives kIoError.
  virtual Status RecordFailure(int system_code, IoOp op, std::string_view name) = 0;
};

class PosixSpillStore : public SpillStore {
 public:
  explicit PosixSpillStore(std::string dir) : dir_(std::move(dir)) {}

  StatusOr<std::unique_ptr<SpillFile>> CreateTemp() override;
  Status RecordFailure(int system_code, IoOp op, std::string_view name) override;

  struct Failure {
    int system_code = 0;
    int op = 0;
    std::string name;
  };
  const Failure& last_failure() const { return last_; }
  // Files created and not yet closed.
  int open_files() const { return open_files_; }

 private:
  friend class PosixSpillFile;
  std::string dir_;
  Failure last_;
  int open_files_ = 0;
};

// The context's vile limit: how many bytes its spilled virtual files may hold
// on disk together. 0 means no limit.
class VileAccount {
 public:
  int64_t limit() const { return limit_; }
  // Sets a new limit (0: none; negative: only ask) and gives the previous one.
  int64_t SetLimit(int64_t limit) {
    int64_t old = limit_;
    if (limit >= 0) limit_ = limit;
    return old;
  }
  uint64_t used() const { return used_; }
  // Takes |bytes| more; false (and nothing taken) when that passes the limit.
  bool Charge(uint64_t bytes) {
    if (limit_ > 0 && used_ + bytes > static_cast<uint64_t>(limit_)) return false;
    used_ += bytes;
    return true;
  }
  void Refund(uint64_t bytes) { used_ = bytes > used_ ? 0 : used_ - bytes; }

 private:
  int64_t limit_ = 0;
  uint64_t used_ = 0;
};

}  // namespace nx
