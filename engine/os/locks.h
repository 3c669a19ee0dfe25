#pragma once
// Locks between users of the engine's files.
//
// Byte-range locks (header lock, lock-file lock, transaction-file lock) are
// open-file-description locks (F_OFD_SETLK / F_OFD_GETLK). They belong to the
// open file description, not to the process: two descriptors opened
// separately conflict even inside one process, and closing some other
// descriptor of the same file does not drop them. They end when the File that
// took them is closed (or its process dies). Files carrying them are opened
// read-write; an exclusive range lock on a read-only descriptor fails with
// kSysInvalidHandle (6).
//
// Share modes of an open (shared / exclusive) are flock(LOCK_SH|LOCK_NB) and
// flock(LOCK_EX|LOCK_NB) on the table's description file (and on the
// transaction file). flock also belongs to the open file description, so two
// opens inside one process conflict too. A refusal is a sharing violation,
// kSysSharingViolation (32). Waiting and retrying is the caller's business
// (engine/io's waiting rule); nothing here blocks.
//
// Linux lets a file that others hold open be deleted or renamed. Every
// destructive operation (drop, rename, replace, restore, a copy's target,
// import over a table) therefore first takes the exclusive share lock through
// AcquireDestructiveGate; when that is refused the caller fails with
// -57 "Table shared at network".
//
// Thread rules: the functions touch only the descriptor given.

#include <cstdint>
#include <string_view>

#include "engine/os/file.h"
#include "engine/os/sys_error.h"

namespace nx::os {

enum class LockMode { kShared, kExclusive };

// Takes a byte-range lock of length bytes from offset without waiting.
// Re-locking a range the same File holds changes its mode.
// Outcomes: ok; kSysLockViolation (33) when another open file description
// holds a conflicting lock; kSysInvalidHandle (6) for a closed File or an
// exclusive lock on a read-only one; another mapped code.
OsStatus LockRange(const File& file, uint64_t offset, uint64_t length, LockMode mode);

// Releases the File's lock over the range (unlocking what is not held is ok).
OsStatus UnlockRange(const File& file, uint64_t offset, uint64_t length);

// True when the File could take a lock of that mode over the range now, i.e.
// no other open file description holds a conflicting one.
// Outcomes: the answer; a mapped code.
OsResult<bool> IsRangeFree(const File& file, uint64_t offset, uint64_t length,
                           LockMode mode = LockMode::kExclusive);

// Takes the share mode on the File without waiting (changing a held mode
// converts it). Outcomes: ok; kSysSharingViolation (32) when refused; another
// mapped code.
OsStatus LockShare(const File& file, LockMode mode);

// Drops the share mode held through the File.
OsStatus UnlockShare(const File& file);

// Opens the existing file at path read-write and takes the exclusive share
// lock on it; the lock lasts as long as the returned File. Used before every
// destructive operation on a table (path: its description file).
// Outcomes: the File; kSysSharingViolation (32) when another opener holds it
// (caller gives -57); 2, 3, 5, ...
OsResult<File> AcquireDestructiveGate(std::string_view path);

}  // namespace nx::os
