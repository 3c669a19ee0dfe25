/*
 * Exercises the lock layer against a 64-byte scratch file. Byte-range locks and flock share modes
 * are taken through separate File objects, both in one process and in child processes. Each test
 * checks which requests are refused, with which system code, and when a held lock ends. RunInChild
 * gives back whether the child exited and its exit code. BackgroundChild leaves its child running
 * after the lambda returns, until Kill, so a lock the child took stays held while the parent
 * probes.
 */
#include "engine/os/locks.h"

#include <gtest/gtest.h>

#include "engine/testing/run_in_child.h"
#include "engine/testing/temp_dir.h"

namespace nx::os {
namespace {

using nx::testing::BackgroundChild;
using nx::testing::RunInChild;
using nx::testing::TempDir;

// Opens read-write because exclusive range locks need a writable descriptor. On failure it records
// a test failure and returns an empty File, so later lock calls report kSysInvalidHandle instead
// of the test crashing.
File OpenRw(const std::string& path) {
  OsResult<File> f = File::Open(path, Access::kReadWrite);
  EXPECT_TRUE(f.ok()) << path << ": " << f.status().ToString();
  return f.ok() ? std::move(*f) : File();
}

class LocksTest : public ::testing::Test {
 protected:
  // Each test gets a fresh table file in its own temporary directory.
  void SetUp() override { path_ = dir_.WriteFile("table.ndn", std::string(64, '\0')); }
  TempDir dir_;
  std::string path_;
};

TEST_F(LocksTest, RangeLockConflictsBetweenDescriptorsOfOneProcess) {
  File first = OpenRw(path_);
  File second = OpenRw(path_);
  ASSERT_TRUE(LockRange(first, 0, 32, LockMode::kExclusive).ok());
  EXPECT_EQ(LockRange(second, 0, 32, LockMode::kExclusive).sys_code(), kSysLockViolation);
  // A one-byte shared request at offset 31 overlaps the last byte of first's range 0..31, so it is
  // refused as well.
  EXPECT_EQ(LockRange(second, 31, 1, LockMode::kShared).sys_code(), kSysLockViolation);
  // Outside the range nothing conflicts.
  EXPECT_TRUE(LockRange(second, 32, 8, LockMode::kExclusive).ok());
  // The range is busy because of first's lock on 0..31; second's own lock on 32..39 lies outside
  // the probed range.
  EXPECT_FALSE(*IsRangeFree(second, 0, 32));
  EXPECT_TRUE(*IsRangeFree(first, 0, 32));  // its own lock does not count

  ASSERT_TRUE(UnlockRange(first, 0, 32).ok());
  // After the unlock no other description holds any byte of 0..31.
  EXPECT_TRUE(*IsRangeFree(second, 0, 32));
  EXPECT_TRUE(LockRange(second, 0, 32, LockMode::kExclusive).ok());
}

TEST_F(LocksTest, SharedRangeLocksCoexist) {
  File a = OpenRw(path_);
  File b = OpenRw(path_);
  ASSERT_TRUE(LockRange(a, 0, 20, LockMode::kShared).ok());
  EXPECT_TRUE(LockRange(b, 0, 20, LockMode::kShared).ok());
  // The upgrade of b to exclusive is refused because a still holds a shared lock on the same
  // bytes; b's own shared lock does not count.
  EXPECT_EQ(LockRange(b, 0, 20, LockMode::kExclusive).sys_code(), kSysLockViolation);
}

TEST_F(LocksTest, RangeLockSurvivesAnotherDescriptorClosing) {
  File holder = OpenRw(path_);
  ASSERT_TRUE(LockRange(holder, 0, 32, LockMode::kExclusive).ok());
  {
    File other = OpenRw(path_);  // the same opener opens and closes another descriptor
    ASSERT_TRUE(other.Close().ok());
  }
  File probe = OpenRw(path_);
  // The refusal shows that holder's lock outlived the close of the other descriptor.
  EXPECT_EQ(LockRange(probe, 0, 32, LockMode::kExclusive).sys_code(), kSysLockViolation);
  // ... and ends with its own File.
  ASSERT_TRUE(holder.Close().ok());
  EXPECT_TRUE(LockRange(probe, 0, 32, LockMode::kExclusive).ok());
}

TEST_F(LocksTest, RangeLockIsRefusedToAnotherProcessAndFreedWhenItDies) {
  File mine = OpenRw(path_);
  ASSERT_TRUE(LockRange(mine, 0, 32, LockMode::kExclusive).ok());
  std::string path = path_;
  // The child opens its own description of the file, so it must see the parent's exclusive lock.
  // Exit code 0 means it got kSysLockViolation, 1 means the open failed, and 2 means any other
  // outcome.
  auto other_tries = RunInChild([path] {
    OsResult<File> f = File::Open(path, Access::kReadWrite);
    if (!f.ok()) return 1;
    return LockRange(*f, 0, 32, LockMode::kExclusive).sys_code() == kSysLockViolation ? 0 : 2;
  });
  ASSERT_TRUE(other_tries.exited);
  EXPECT_EQ(other_tries.exit_code, 0);
  ASSERT_TRUE(mine.Close().ok());

  // The other way round: a child holds the lock until it is killed.
  BackgroundChild child([path] {
    // The File is static, so it is not closed when the lambda returns; closing it would end the
    // lock before the parent probes.
    static File held;  // stays open while the child waits
    OsResult<File> f = File::Open(path, Access::kReadWrite);
    if (!f.ok()) return 1;
    held = std::move(*f);
    return LockRange(held, 0, 32, LockMode::kExclusive).ok() ? 0 : 2;
  });
  ASSERT_TRUE(child.ready());
  File probe = OpenRw(path_);
  EXPECT_FALSE(*IsRangeFree(probe, 0, 32));
  EXPECT_EQ(LockRange(probe, 0, 32, LockMode::kExclusive).sys_code(), kSysLockViolation);
  // Killing the child closes its descriptors, so its lock is gone without any unlock call.
  child.Kill();
  EXPECT_TRUE(*IsRangeFree(probe, 0, 32));
  EXPECT_TRUE(LockRange(probe, 0, 32, LockMode::kExclusive).ok());
}

TEST_F(LocksTest, ExclusiveRangeLockNeedsAWritableDescriptor) {
  OsResult<File> ro = File::Open(path_, Access::kReadOnly);
  ASSERT_TRUE(ro.ok());
  // A read-only descriptor cannot carry an exclusive range lock and gets kSysInvalidHandle, the
  // same code as a default-constructed File.
  EXPECT_EQ(LockRange(*ro, 0, 32, LockMode::kExclusive).sys_code(), kSysInvalidHandle);
  EXPECT_EQ(LockRange(File(), 0, 32, LockMode::kExclusive).sys_code(), kSysInvalidHandle);
  File rw = OpenRw(path_);
  // A zero-length range is refused with kSysInvalidParameter.
  EXPECT_EQ(LockRange(rw, 0, 0, LockMode::kExclusive).sys_code(), kSysInvalidParameter);
}

TEST_F(LocksTest, ShareModesBetweenDescriptorsAndProcesses) {
  File a = OpenRw(path_);
  File b = OpenRw(path_);
  ASSERT_TRUE(LockShare(a, LockMode::kShared).ok());
  EXPECT_TRUE(LockShare(b, LockMode::kShared).ok());
  File c = OpenRw(path_);
  // The two shared holders a and b keep c's exclusive request out. Once both unlock, c gets it,
  // and then a's shared request is refused in turn.
  EXPECT_EQ(LockShare(c, LockMode::kExclusive).sys_code(), kSysSharingViolation);
  ASSERT_TRUE(UnlockShare(a).ok());
  ASSERT_TRUE(UnlockShare(b).ok());
  ASSERT_TRUE(LockShare(c, LockMode::kExclusive).ok());
  EXPECT_EQ(LockShare(a, LockMode::kShared).sys_code(), kSysSharingViolation);

  // Another process sees the exclusive mode, and gets it once it is dropped.
  std::string path = path_;
  // Each call makes one attempt in a fresh child. The child opens read-only, which is enough for
  // share modes although not for exclusive range locks. Its exit code is the system code of its
  // LockShare: 0 for success, 100 when the open itself failed.
  auto try_mode = [path](LockMode mode) {
    return RunInChild([path, mode] {
      OsResult<File> f = File::Open(path, Access::kReadOnly);
      if (!f.ok()) return 100;
      return static_cast<int>(LockShare(*f, mode).sys_code());
    });
  };
  auto refused = try_mode(LockMode::kShared);
  ASSERT_TRUE(refused.exited);
  EXPECT_EQ(refused.exit_code, kSysSharingViolation);
  // Closing c drops its exclusive share mode, so the next child gets exclusive.
  ASSERT_TRUE(c.Close().ok());
  auto granted = try_mode(LockMode::kExclusive);
  ASSERT_TRUE(granted.exited);
  EXPECT_EQ(granted.exit_code, 0);

  // A shared holder in another process keeps our exclusive request out.
  BackgroundChild reader([path] {
    static File held;
    OsResult<File> f = File::Open(path, Access::kReadOnly);
    if (!f.ok()) return 1;
    held = std::move(*f);
    return LockShare(held, LockMode::kShared).ok() ? 0 : 2;
  });
  ASSERT_TRUE(reader.ready());
  EXPECT_EQ(LockShare(a, LockMode::kExclusive).sys_code(), kSysSharingViolation);
  // A shared request coexists with the reader's shared mode.
  EXPECT_TRUE(LockShare(a, LockMode::kShared).ok());
}

TEST_F(LocksTest, DestructiveGateIsRefusedWhileTheTableIsOpen) {
  // The file is created in upper case but the gate is asked for in lower case, so the gate reaches
  // it only through the case-insensitive lookup.
  std::string nxb = dir_.WriteFile("KLIENT.NXB", "description");
  {
    File user = OpenRw(nxb);
    ASSERT_TRUE(LockShare(user, LockMode::kShared).ok());
    OsResult<File> gate = AcquireDestructiveGate(dir_.path() + "/klient.nxb");
    ASSERT_FALSE(gate.ok());
    EXPECT_EQ(gate.sys_code(), kSysSharingViolation);
  }
  // Leaving the block destroyed user, whose File carried the shared mode, so the gate is granted
  // now.
  OsResult<File> gate = AcquireDestructiveGate(dir_.path() + "/klient.nxb");
  ASSERT_TRUE(gate.ok()) << gate.status().ToString();
  // While the gate is held, nobody can open the table shared.
  File late = OpenRw(nxb);
  // The open itself still works while the gate is held; only the share lock is refused.
  EXPECT_EQ(LockShare(late, LockMode::kShared).sys_code(), kSysSharingViolation);
  // A missing table gives kSysFileNotFound, not a sharing violation.
  EXPECT_EQ(AcquireDestructiveGate(dir_.path() + "/none.nxb").sys_code(), kSysFileNotFound);
}

}  // namespace
}  // namespace nx::os
