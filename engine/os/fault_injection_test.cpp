/*
 * Drives the injector through File and RenameFile: counting from the moment a rule is set, errno
 * mapping, sticky and one-shot failures, forget mode with SimulateCrash, kill points, power loss
 * at a flush and torn writes. Tests that stay in-process reset the injector with
 * ScopedFaultInjection. Tests whose child ends by _exit set their rules inside RunInChild, so the
 * parent's injector is never armed.
 */
#include "engine/os/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/os/file.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/temp_dir.h"

namespace nx::os {
namespace {

using nx::testing::RunInChild;
using nx::testing::TempDir;

// Views the string's bytes without copying; the string must outlive the span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FaultInjectionTest, FailsTheNthWriteWithTheChosenErrno) {
  ScopedFaultInjection scope;
  TempDir dir;
  OsResult<File> f = File::Create(dir.Join("t.ndn"), CreateMode::kTruncate);
  ASSERT_TRUE(f.ok());
  // Creating the file passed no counted operation, so the third WriteAt below is the third write.
  FaultInjector::FailNth(FaultOp::kWrite, 3, ENOSPC);
  EXPECT_TRUE(f->WriteAt(0, Bytes("aa")).ok());
  EXPECT_TRUE(f->WriteAt(2, Bytes("bb")).ok());
  OsStatus third = f->WriteAt(4, Bytes("cc"));
  // ENOSPC is reported as kSysDiskFull.
  EXPECT_EQ(third.sys_code(), kSysDiskFull);
  EXPECT_EQ(third.err_no(), ENOSPC);
  EXPECT_TRUE(f->WriteAt(4, Bytes("dd")).ok());  // not sticky: only the third
  // The failed write is counted too: four writes passed the injector.
  EXPECT_EQ(FaultInjector::Count(FaultOp::kWrite), 4u);
  // The failed third write touched nothing, so "dd" fills offset 4.
  EXPECT_EQ(dir.ReadFile("t.ndn"), "aabbdd");
}

TEST(FaultInjectionTest, OtherOperationsAndStickyFailures) {
  ScopedFaultInjection scope;
  TempDir dir;
  dir.WriteFile("a", "0123456789");
  OsResult<File> f = File::Open(dir.Join("a"), Access::kReadWrite);
  ASSERT_TRUE(f.ok());
  FaultInjector::FailNth(FaultOp::kRead, 1, EIO, /*sticky=*/true);
  FaultInjector::FailNth(FaultOp::kFlush, 1, EIO);
  FaultInjector::FailNth(FaultOp::kTruncate, 1, EROFS);
  FaultInjector::FailNth(FaultOp::kRename, 2, EACCES);
  uint8_t buf[4];
  // The sticky read rule also hits ReadExactAt, which reads through ReadAt.
  EXPECT_EQ(f->ReadAt(0, buf).sys_code(), kSysGeneralFailure);
  EXPECT_EQ(f->ReadExactAt(0, buf).sys_code(), kSysGeneralFailure);
  EXPECT_EQ(f->Sync().sys_code(), kSysGeneralFailure);
  // The flush rule is not sticky, so the second flush passes.
  EXPECT_TRUE(f->Sync().ok());
  EXPECT_EQ(f->Truncate(1).sys_code(), kSysWriteProtected);
  // The injected failure came before ftruncate, so the length is still 10.
  EXPECT_EQ(*f->Size(), 10u);
  EXPECT_TRUE(RenameFile(dir.Join("a"), dir.Join("b")).ok());
  EXPECT_EQ(RenameFile(dir.Join("b"), dir.Join("c")).sys_code(), kSysAccessDenied);
  FaultInjector::Disarm();
  EXPECT_TRUE(f->ReadAt(0, buf).ok());
}

TEST(FaultInjectionTest, SimulatedCrashForgetsUnflushedWrites) {
  ScopedFaultInjection scope;
  TempDir dir;
  OsResult<File> f = File::Create(dir.Join("log.ndr"), CreateMode::kTruncate);
  ASSERT_TRUE(f.ok());
  // Written before forget mode, so nothing is kept for it.
  ASSERT_TRUE(f->WriteAt(0, Bytes("AAAAAAAA")).ok());
  FaultInjector::ForgetUnflushed(true);
  ASSERT_TRUE(f->Sync().ok());  // "AAAAAAAA" is durable
  // First sighting: flushed length 8, keeps "AA" at 2; the Sync below drops that record.
  ASSERT_TRUE(f->WriteAt(2, Bytes("bb")).ok());
  ASSERT_TRUE(f->Sync().ok());                       // "AAbbAAAA" is durable
  ASSERT_TRUE(f->WriteAt(0, Bytes("cc")).ok());      // lost
  // Size is 8, so only [6,8) is kept; the growth to 12 is undone by cutting back to 8.
  ASSERT_TRUE(f->WriteAt(6, Bytes("dddddd")).ok());  // lost, with the growth
  ASSERT_TRUE(f->WriteAt(1, Bytes("e")).ok());       // lost, over a lost write
  ASSERT_TRUE(f->Close().ok());                      // closing does not flush

  // Another file, renamed after its write: still reached through its inode.
  OsResult<File> g = File::Create(dir.Join("other"), CreateMode::kTruncate);
  ASSERT_TRUE(g.ok());
  ASSERT_TRUE(g->WriteAt(0, Bytes("xyz")).ok());
  // The file was first seen at size 0, so "xyz" kept nothing; the truncate keeps "yz" at 1.
  ASSERT_TRUE(g->Truncate(1).ok());
  ASSERT_TRUE(g->Close().ok());
  ASSERT_TRUE(RenameFile(dir.Join("other"), dir.Join("moved")).ok());

  EXPECT_EQ(dir.ReadFile("log.ndr"), "cebbAAdddddd");
  // Two files have records: log.ndr and the renamed one.
  EXPECT_EQ(FaultInjector::SimulateCrash(), 2);
  EXPECT_EQ(dir.ReadFile("log.ndr"), "AAbbAAAA");
  // Empty, because its flushed length was 0 when it was first seen.
  EXPECT_EQ(dir.ReadFile("moved"), "");
}

TEST(FaultInjectionTest, KillPointEndsTheProcessBeforeTheNthWrite) {
  TempDir dir;
  std::string path = dir.Join("k");
  auto child = RunInChild([path] {
    // The rule lives only in the child, so no Disarm is needed.
    FaultInjector::ExitAtNth(FaultOp::kWrite, 2, 77);
    OsResult<File> f = File::Create(path, CreateMode::kTruncate);
    if (!f.ok()) return 1;
    if (!f->WriteAt(0, Bytes("first")).ok()) return 2;
    f->WriteAt(5, Bytes("second")).IgnoreError();
    return 3;  // not reached
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 77);
  // The process ended before the second write reached the file.
  EXPECT_EQ(dir.ReadFile("k"), "first");
}

TEST(FaultInjectionTest, PowerLossAtASyncPointKeepsOnlyWhatWasFlushedBefore) {
  TempDir dir;
  std::string path = dir.Join("p");
  auto child = RunInChild([path] {
    FaultInjector::ForgetUnflushed(true);
    // The Sync after "durable" is flush 1; the Sync after the longer write is flush 2.
    FaultInjector::PowerLossAtNth(FaultOp::kFlush, 2, 78);
    OsResult<File> f = File::Create(path, CreateMode::kTruncate);
    if (!f.ok()) return 1;
    if (!f->WriteAt(0, Bytes("durable")).ok() || !f->Sync().ok()) return 2;
    // Record made at size 7, keeping "durable" over [0,7); the restore puts it back and cuts to 7.
    if (!f->WriteAt(0, Bytes("LOST-AND-LONGER")).ok()) return 3;
    f->Sync().IgnoreError();  // the power goes here
    return 4;
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 78);
  EXPECT_EQ(dir.ReadFile("p"), "durable");
}

TEST(FaultInjectionTest, TornWriteKeepsOnlyItsFirstBytes) {
  ScopedFaultInjection scope;
  TempDir dir;
  OsResult<File> f = File::Create(dir.Join("t"), CreateMode::kTruncate);
  ASSERT_TRUE(f.ok());
  // err 0: the torn write reports a short write, kSysDiskFull.
  FaultInjector::TearNthWrite(2, 3, 0);
  ASSERT_TRUE(f->WriteAt(0, Bytes("head")).ok());
  EXPECT_EQ(f->WriteAt(4, Bytes("record")).sys_code(), kSysDiskFull);
  // "head" plus the first 3 bytes of "record".
  EXPECT_EQ(dir.ReadFile("t"), "headrec");

  std::string path = dir.Join("crash");
  auto child = RunInChild([path] {
    // n 1: the first write after setting the rule is torn after 2 bytes and ends the child with
    // code 9.
    FaultInjector::TearNthWrite(1, 2, 0, /*exit_code=*/9);
    OsResult<File> g = File::Create(path, CreateMode::kTruncate);
    if (!g.ok()) return 1;
    g->WriteAt(0, Bytes("abcdef")).IgnoreError();
    return 2;
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 9);
  EXPECT_EQ(dir.ReadFile("crash"), "ab");
}

}  // namespace
}  // namespace nx::os
