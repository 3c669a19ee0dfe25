// The file switch: its journal text, and a process killed at every write,
// flush and rename of a switch (files with and without backups, a patch)
// leaves, after the open-time recovery, all the old files or all the new ones.
#include "engine/log/file_switch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::log {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SwitchPlanText, RoundTripsAndRefusesDamagedText) {
  SwitchPlan p;
  p.files = {{".ND$", ".NDT", ""}, {".$DN", ".NDN", ".~DN"}};
  p.patches = {{".NXB", 18, {0x00, 0xAB, 0xFF}}};
  std::string text = p.Encode();
  EXPECT_EQ(text,
            "NXSWITCH 1\nF .ND$ .NDT -\nF .$DN .NDN .~DN\nP .NXB 18 00abff\nEND\n");
  auto back = SwitchPlan::Parse(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Encode(), text);
  EXPECT_EQ(back->files[1].backup, ".~DN");
  EXPECT_EQ(back->patches[0].bytes, (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));

  const char* kBad[] = {
      "",                                          // empty
      "NXSWITCH 1\nF .ND$ .NDT -\n",               // cut before END
      "NXSWITCH 2\nEND\n",                         // unknown version
      "NXSWITCH 1\nF .ND$ .NDT\nEND\n",            // missing backup column
      "NXSWITCH 1\nF ../x .NDT -\nEND\n",          // a path, not an extension
      "NXSWITCH 1\nF .ND$ /etc/passwd -\nEND\n",   // a path as target
      "NXSWITCH 1\nF .ND$ .NDTXYZ -\nEND\n",       // extension too long
      "NXSWITCH 1\nP .NXB 18 0g\nEND\n",           // not hex
      "NXSWITCH 1\nP .NXB 18 abc\nEND\n",          // odd hex
      "NXSWITCH 1\nQ .NXB\nEND\n",                 // unknown item
      "NXSWITCH 1\nEND\nF .ND$ .NDT -\n",          // item after END
      "NXSWITCH 1\nF .ND$ .NDT - extra\nEND\n",    // trailing word
  };
  for (const char* bad : kBad) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(SwitchPlan::Parse(bad).code(), Code::kDataFileCorrupted);
  }
}

class FileSwitchTest : public nx::testing::EngineTest {
 protected:
  // Old files: .AAA .BBB (switched) and .PPP (patched); the new files .AA$
  // (replacing .AAA, whose old contents stay as .~AA) and .BB$.
  static SwitchPlan Plan() {
    SwitchPlan p;
    p.files = {{".AA$", ".AAA", ".~AA"}, {".BB$", ".BBB", ""}};
    p.patches = {{".PPP", 2, Bytes("xyz")}};
    return p;
  }

  void WriteOld(const std::string& base) {
    ASSERT_TRUE(os::ReplaceFileContents(base + ".AAA", Bytes("old a")).ok());
    ASSERT_TRUE(os::ReplaceFileContents(base + ".BBB", Bytes("old b")).ok());
    ASSERT_TRUE(os::ReplaceFileContents(base + ".PPP", Bytes("0123456")).ok());
  }

  static Status WriteNewFile(const std::string& path, std::string_view text) {
    auto f = os::File::Create(path, os::CreateMode::kTruncate);
    if (!f.ok()) return Status(Code::kIoError);
    if (!f->WriteAt(0, Bytes(text)).ok() || !f->Sync().ok() || !f->Close().ok())
      return Status(Code::kIoError);
    return Status::Ok();
  }

  // The whole switch as an update or repair runs it.
  static Status RunSwitch(Context& cx, const table::TableName& n) {
    FileSwitch sw(cx, n, Plan());
    NX_RETURN_IF_ERROR(sw.Begin());
    NX_RETURN_IF_ERROR(WriteNewFile(sw.PathOf(".AA$"), "new a"));
    NX_RETURN_IF_ERROR(WriteNewFile(sw.PathOf(".BB$"), "new b"));
    NX_RETURN_IF_ERROR(sw.Commit());
    return sw.Complete();
  }

  static std::string Read(const std::string& path) {
    auto b = os::ReadWholeFile(path);
    return b.ok() ? std::string(b->begin(), b->end()) : std::string("<missing>");
  }

  // Every file of the table's directory with its contents (new names are
  // created in lower case).
  static std::map<std::string, std::string> Files(const std::string& d) {
    std::map<std::string, std::string> out;
    auto found = os::FindFiles(d, "*");
    EXPECT_TRUE(found.ok());
    for (const os::DirEntry& e : *found) out[e.name] = Read(d + "/" + e.name);
    return out;
  }
};

TEST_F(FileSwitchTest, SwitchesFilesKeepsBackupsAndPatches) {
  std::string d = dir().MakeSubdir("t");
  WriteOld(d + "/n");
  auto n = table::CanonicalName(d + "/n");
  ASSERT_TRUE(n.ok());
  ASSERT_TRUE(RunSwitch(cx(), *n).ok());
  std::map<std::string, std::string> want = {
      {"n.aaa", "new a"}, {"n.~aa", "old a"}, {"n.bbb", "new b"}, {"n.ppp", "01xyz56"}};
  EXPECT_EQ(Files(d), want);
  // A recovery with nothing to do changes nothing.
  auto r = RecoverFileSwitch(cx(), *n);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, SwitchRecovery::kNothing);
  EXPECT_EQ(Files(d), want);
}

TEST_F(FileSwitchTest, AFailedCommitLeavesTheOldFilesAndNoLeftovers) {
  std::string d = dir().MakeSubdir("t");
  WriteOld(d + "/n");
  auto before = Files(d);
  auto n = table::CanonicalName(d + "/n");
  ASSERT_TRUE(n.ok());
  {
    os::ScopedFaultInjection guard;
    // Renames: the intent's, then the journal's.
    os::FaultInjector::FailNth(os::FaultOp::kRename, 2, 5);
    EXPECT_FALSE(RunSwitch(cx(), *n).ok());
  }
  EXPECT_EQ(Files(d), before);
}

// Each sync of the switch failing in turn, the journal's own included (its
// directory sync comes after its rename, so the journal stands although its
// write failed): after the open-time recovery the files are all old or all
// new, never the old files patched.
TEST_F(FileSwitchTest, AFailedSyncLeavesAllOldOrAllNewAfterRecovery) {
  std::string proto = dir().MakeSubdir("syncs");
  WriteOld(proto + "/n");
  auto pn = table::CanonicalName(proto + "/n");
  ASSERT_TRUE(pn.ok());
  uint32_t syncs = 0;
  {
    os::ScopedFaultInjection guard;
    os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
    ASSERT_TRUE(RunSwitch(cx(), *pn).ok());
    syncs = os::FaultInjector::Count(os::FaultOp::kFlush);
  }
  const auto all_new = Files(proto);
  ASSERT_GE(syncs, 4u);
  for (uint32_t k = 1; k <= syncs; ++k) {
    SCOPED_TRACE("sync " + std::to_string(k));
    std::string d = dir().MakeSubdir("sync" + std::to_string(k));
    WriteOld(d + "/n");
    const auto all_old = Files(d);
    auto n = table::CanonicalName(d + "/n");
    ASSERT_TRUE(n.ok());
    {
      os::ScopedFaultInjection guard;
      os::FaultInjector::FailNth(os::FaultOp::kFlush, k, 5);
      RunSwitch(cx(), *n).IgnoreError();
    }
    ASSERT_TRUE(RecoverFileSwitch(cx(), *n).ok());
    auto now = Files(d);
    EXPECT_TRUE(now == all_old || now == all_new) << now.size() << " files";
  }
}

TEST_F(FileSwitchTest, AProcessKilledAnywhereLeavesAllOldOrAllNew) {
  std::string proto = dir().MakeSubdir("count");
  WriteOld(proto + "/n");
  auto pn = table::CanonicalName(proto + "/n");
  ASSERT_TRUE(pn.ok());
  uint32_t counts[3];
  const os::FaultOp kOps[] = {os::FaultOp::kWrite, os::FaultOp::kFlush, os::FaultOp::kRename};
  {
    os::ScopedFaultInjection guard;
    os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
    ASSERT_TRUE(RunSwitch(cx(), *pn).ok());
    for (int i = 0; i < 3; ++i) counts[i] = os::FaultInjector::Count(kOps[i]);
  }
  const auto all_new = Files(proto);
  ASSERT_EQ(all_new.size(), 4u);

  int runs = 0, old_state = 0;
  for (int op = 0; op < 3; ++op) {
    for (uint32_t at = 1; at <= counts[op]; ++at) {
      SCOPED_TRACE("op " + std::to_string(op) + " at " + std::to_string(at));
      std::string d = dir().MakeSubdir("run" + std::to_string(runs++));
      WriteOld(d + "/n");
      const auto all_old = Files(d);
      auto n = table::CanonicalName(d + "/n");
      ASSERT_TRUE(n.ok());
      auto child = nx::testing::RunInChild([&] {
        os::FaultInjector::ExitAtNth(kOps[op], at, 77);
        return RunSwitch(cx(), *n).ok() ? 0 : 1;
      });
      ASSERT_TRUE(child.exited);
      ASSERT_EQ(child.exit_code, 77);
      // The next open's recovery; a second one (a crash during the first) is harmless.
      ASSERT_TRUE(RecoverFileSwitch(cx(), *n).ok());
      ASSERT_TRUE(RecoverFileSwitch(cx(), *n).ok());
      auto got = Files(d);
      if (got == all_old) {
        ++old_state;
      } else {
        EXPECT_EQ(got, all_new);
      }
    }
  }
  EXPECT_GT(old_state, 0);
  EXPECT_LT(old_state, runs);
}

}  // namespace
}  // namespace nx::log
