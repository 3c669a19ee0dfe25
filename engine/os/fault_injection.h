#pragma once
// Fault injection in the file operations, for crash and failure tests.
//
// One process-global injector sits in File::ReadAt/ReadExactAt/WriteAt,
// Sync/FullSync, SyncDirectory, Truncate and RenameFile (also inside
// CommitReplacement). It is inert unless a test arms it; unarmed, each
// operation pays one relaxed atomic load.
//
// What an armed injector can do (n is 1-based and counts the operations of
// that kind from the moment the rule is set; Count() counts from the last Disarm):
//   - FailNth(op, n, err): the n-th operation of that kind fails with errno
//     err (mapped as usual, so ENOSPC reports 39) without touching the file.
//     With `sticky`, every later one fails too.
//   - ExitAtNth(op, n, code): the process calls _exit(code) just before the
//     n-th operation of that kind happens (a seeded kill point: run the work
//     in a child, engine/testing RunInChild, and look at the files after).
//   - TearNthWrite(n, keep, err, exit_code): the n-th write puts only its
//     first `keep` bytes into the file and then fails with errno err (0: as a
//     short write, system code 39), or, when exit_code >= 0, ends the process
//     with _exit(exit_code) right after the torn part (a crash mid-write).
//   - ForgetUnflushed(true): from now on, before each write or truncate, the
//     bytes it overwrites (and the file's old length) are kept per file; a
//     Sync/FullSync of that file forgets them (they are now durable).
//     SimulateCrash() puts every kept old byte back, newest first, and cuts
//     each file to its length at its last flush, as if the machine had lost
//     power: what was not flushed is gone. Files are reached through their
//     inode, so renames and closes after the write do not matter. Only file
//     contents are forgotten: creations, renames and deletions stand (a test of
//     a rename's durability uses a kill point instead).
//   - PowerLossAtNth(op, n, code): with ForgetUnflushed on, just before the
//     n-th operation of that kind the process does SimulateCrash() and calls
//     _exit(code): the machine lost power at that point (run the work in a
//     child and reopen the files after). With op kFlush, n = 1, 2, ... walks
//     every sync point of an operation.
// Disarm() drops every rule and all kept bytes (a test's TearDown calls it;
// ScopedFaultInjection does it for you).
//
// Thread rules: the rules may be set from the test thread while others run
// file operations; counting is atomic. SimulateCrash must not run concurrently
// with writes.

#include <cstddef>
#include <cstdint>

namespace nx::os {

enum class FaultOp : int { kRead = 0, kWrite, kFlush, kRename, kTruncate };
inline constexpr int kFaultOpCount = 5;

class FaultInjector {
 public:
  // Arms: the n-th operation op fails with errno err (sticky: and all after it).
  static void FailNth(FaultOp op, uint32_t n, int err, bool sticky = false);
  // Arms: _exit(exit_code) just before the n-th operation op.
  static void ExitAtNth(FaultOp op, uint32_t n, int exit_code);
  // Arms: SimulateCrash() and _exit(exit_code) just before the n-th operation op.
  static void PowerLossAtNth(FaultOp op, uint32_t n, int exit_code);
  // Arms: the n-th write is torn after keep bytes (see above).
  static void TearNthWrite(uint32_t n, uint32_t keep, int err, int exit_code = -1);
  // Arms or disarms keeping the old bytes of unflushed writes.
  static void ForgetUnflushed(bool on);
  // Restores every kept old byte and cuts files back (see above); keeps the
  // rules armed but empties the kept bytes. Gives the number of files restored.
  static int SimulateCrash();
  // How many operations of that kind passed the injector since the last Disarm.
  static uint32_t Count(FaultOp op);
  // Drops every rule, count and kept byte.
  static void Disarm();
};

// RAII: disarms at the end of the scope.
class ScopedFaultInjection {
 public:
  ScopedFaultInjection() { FaultInjector::Disarm(); }
  ~ScopedFaultInjection() { FaultInjector::Disarm(); }
  ScopedFaultInjection(const ScopedFaultInjection&) = delete;
  ScopedFaultInjection& operator=(const ScopedFaultInjection&) = delete;
};

namespace fault_internal {
// Called by the file operations. Gives 0 to go on, or the errno to fail with
// (and does not return when the kill point is reached).
int Check(FaultOp op);
// What an armed injector makes of a write (counted as one kWrite operation).
struct WriteVerdict {
  int err = 0;        // fail with this errno (before writing anything unless torn)
  bool torn = false;  // write only `keep` bytes, then fail (err 0: short write)
  size_t keep = 0;
  int exit_code = -1;  // torn: _exit with this code after the torn part when >= 0
};
WriteVerdict CheckWrite(size_t length);
// Called before a write of length bytes at offset on fd (forget mode).
void BeforeWrite(int fd, uint64_t offset, uint64_t length);
// Called before fd is cut to length (forget mode).
void BeforeTruncate(int fd, uint64_t length);
// Called after fd was flushed successfully (forget mode).
void AfterFlush(int fd);
// True when any rule is armed (one relaxed load).
bool Armed();
}  // namespace fault_internal

}  // namespace nx::os
