#pragma once
// The pieces every hold operation of engine/lock shares (internal to the
// folder): the table's lock files opened on demand, the reclaim of dead
// users' holds, and LockState, which takes the lock state of one operation.
//
// Taking the lock state: the header lock (unless the caller holds it), a
// fresh log header, the lock-file lock (kept until the LockState ends), the
// header lock released, both lock files' headers read and both bitmaps sized
// to the table's highest record number.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"
#include "engine/io/wait.h"
#include "engine/lock/lock_file.h"
#include "engine/table/open_table.h"
#include "engine/table/table_files.h"

namespace nx::lock::internal {

// The header lock and the lock-file lock cover bytes 0..31 of their files.
inline constexpr uint64_t kLockRangeLength = 32;

// Writes a fresh header into a lock file that is still empty.
Status InitIfEmpty(Context& cx, io::FileId id, table::FileType type);
// Opens (or creates) the table's lock files when they are not open.
Status EnsureLockFiles(Context& cx, OpenTable& t);
// Reclaims the holds of dead users of table t. True when any were.
// REQUIRES: the lock-file lock.
StatusOr<bool> ReclaimDead(Context& cx, OpenTable& t);

// The lock state of one hold operation: the lock-file lock (kept until the
// object ends), both headers read and both bitmaps sized to the table's
// highest record number.
class LockState {
 public:
  LockState(Context& cx, OpenTable& t) : cx_(cx), t_(t) {}
  ~LockState() { Release(); }
  LockState(const LockState&) = delete;
  LockState& operator=(const LockState&) = delete;

  // |header_held|: the caller holds the header lock already (a change).
  Status Take(bool header_held) {
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx_, t_));
    NX_RETURN_IF_ERROR(EnsureLockFiles(cx_, t_));
    io::FileId ndn = t_.file(table::FileType::kLogNumbers);
    if (!header_held && ndn >= 0) {
      NX_RETURN_IF_ERROR(io::LockWaiting(cx_, ndn, 0, kLockRangeLength, os::LockMode::kExclusive));
    }
    Status s = [&]() -> Status {
      NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx_, t_));
      NX_RETURN_IF_ERROR(io::LockWaiting(cx_, shared(), 0, kLockRangeLength, os::LockMode::kExclusive));
      locked_ = true;
      return ReadHeaders();
    }();
    if (!header_held && ndn >= 0) io::UnlockRange(cx_, ndn, 0, kLockRangeLength).IgnoreError();
    NX_RETURN_IF_ERROR(s);
    highest_ = t_.log.highest;
    NX_RETURN_IF_ERROR(ResizeBitmap(cx_, shared(), highest_));
    return ResizeBitmap(cx_, own(), highest_);
  }

  Status ReadHeaders() {
    NX_RETURN_IF_ERROR(InitIfEmpty(cx_, shared(), table::FileType::kSharedLock));
    NX_ASSIGN_OR_RETURN(shared_h_, ReadLockHeader(cx_, shared(), table::FileType::kSharedLock));
    NX_RETURN_IF_ERROR(InitIfEmpty(cx_, own(), table::FileType::kOwnLock));
    NX_ASSIGN_OR_RETURN(own_h_, ReadLockHeader(cx_, own(), table::FileType::kOwnLock));
    return Status::Ok();
  }

  // Reclaims dead users' holds and re-reads the headers. True when any were.
  StatusOr<bool> Reclaim() {
    NX_ASSIGN_OR_RETURN(bool any, ReclaimDead(cx_, t_));
    if (any) NX_RETURN_IF_ERROR(ReadHeaders());
    return any;
  }

  void Release() {
    if (locked_) io::UnlockRange(cx_, shared(), 0, kLockRangeLength).IgnoreError();
    locked_ = false;
  }

  bool held_by_me() const { return own_h_.table_held; }
  bool held_by_someone() const { return shared_h_.table_held; }
  bool held_by_other() const { return shared_h_.table_held && !own_h_.table_held; }
  uint32_t highest() const { return highest_; }
  io::FileId shared() const { return t_.file(table::FileType::kSharedLock); }
  io::FileId own() const { return t_.file(table::FileType::kOwnLock); }

  Status SetTableMark(bool on) {
    // The own file first: a crash in between leaves a mark that the owner's
    // next open (or a reclaim) takes out of the shared file.
    if (own_h_.table_held != on) {
      own_h_.table_held = on;
      NX_RETURN_IF_ERROR(WriteLockHeader(cx_, own(), own_h_));
    }
    if (shared_h_.table_held != on) {
      shared_h_.table_held = on;
      NX_RETURN_IF_ERROR(WriteLockHeader(cx_, shared(), shared_h_));
    }
    return Status::Ok();
  }

  // r's bits: held by someone (shared) and by me (own).
  struct Bits {
    bool shared = false, own = false;
    bool other() const { return shared && !own; }
  };
  StatusOr<Bits> ReadBits(uint32_t r) {
    Bits b;
    NX_ASSIGN_OR_RETURN(b.shared, ReadBit(cx_, shared(), r));
    NX_ASSIGN_OR_RETURN(b.own, ReadBit(cx_, own(), r));
    return b;
  }
  Status SetBits(uint32_t r, bool on) {
    NX_RETURN_IF_ERROR(WriteBit(cx_, own(), r, on));
    return WriteBit(cx_, shared(), r, on);
  }

 private:
  Context& cx_;
  OpenTable& t_;
  bool locked_ = false;
  LockFileHeader shared_h_, own_h_;
  uint32_t highest_ = 0;
};
// A user may hold records of a table it may change: opened with the write
// password and not read-only.
bool MayHold(const OpenTable& t);

// -58 while the table is held by someone (|other_only|: by another user),
// after reclaiming dead holds.
Status CheckTableFree(LockState& st, bool other_only);

}  // namespace nx::lock::internal
