/*
 * Exercises configuration resolution: limit precedence and caps, name precedence with case-blind
 * variable names and fallbacks, network-name trimming, directory normalisation on a real temporary
 * tree, and heap arithmetic. DirectoryTest gives each test its own TempDir and Context. The length
 * tests build directories whose paths sit exactly at each limit and one past it.
 */
#include "engine/env/config.h"

#include <gtest/gtest.h>

#include "engine/env/context.h"
#include "engine/os/file.h"
#include "engine/os/path.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"

namespace nx {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(ConfigTest, LimitsComeFromRecordThenKeyThenDefault) {
  // TablesCnt and PollDelay exceed their caps, TransTout is 0 and TaskHandles is negative, so one
  // file covers capping, a zero key and a negative key.
  os::IniFile ini = os::IniFile::Parse(
      "[Limits]\nTablesCnt=200\nLockTout=7\nTransTout=0\nPollDelay=5000\nTransMode=3\n"
      "[Handles]\nNxHandles=40\nTaskHandles=-4\n");
  InitRecord rec;
  rec.tables_cnt = 120;  // the record's value is not capped
  rec.nx_handles = 0;    // from the key
  rec.lock_tout = 0;     // from the key
  rec.poll_delay = 9;    // the record wins
  Limits l = ResolveLimits(rec, ini);
  EXPECT_EQ(l.tables_cnt, 120);
  EXPECT_EQ(l.nx_handles, 40);
  EXPECT_EQ(l.task_handles, 6);  // a negative key counts as missing
  EXPECT_EQ(l.trans_mode, 3);
  EXPECT_EQ(l.lock_tout, 7);
  EXPECT_EQ(l.trans_tout, 5);  // a zero key gives the default
  EXPECT_EQ(l.poll_delay, 9);

  // With a fresh record, every limit now comes from the ini file.
  rec = InitRecord{};
  l = ResolveLimits(rec, ini);
  EXPECT_EQ(l.tables_cnt, 96);    // capped at the key's maximum
  EXPECT_EQ(l.poll_delay, 1000);  // capped

  l = ResolveLimits(InitRecord{}, os::IniFile());
  EXPECT_EQ(l.tables_cnt, 3);
  EXPECT_EQ(l.nx_handles, 14);
  EXPECT_EQ(l.task_handles, 6);
  EXPECT_EQ(l.trans_mode, 0);
  EXPECT_EQ(l.lock_tout, 5);
  EXPECT_EQ(l.trans_tout, 5);
  EXPECT_EQ(l.poll_delay, 0);
}

TEST(ConfigTest, KeyCapsApply) {
  os::IniFile ini = os::IniFile::Parse(
      "[Handles]\nNxHandles=9999\nTaskHandles=5000\n[Limits]\nTransMode=255\n");
  Limits l = ResolveLimits(InitRecord{}, ini);
  EXPECT_EQ(l.nx_handles, 578);
  EXPECT_EQ(l.task_handles, 1000);
  EXPECT_EQ(l.trans_mode, 15);
}

TEST(ConfigTest, NamesFromRecordThenKeyThenEnvironment) {
  ScopedEnv net("nxNet", "/from/env");  // names of variables match in any case
  ScopedEnv tmp("NXTMP", std::nullopt);
  ScopedEnv name("NXNAME", "envuser");
  // NetName is present but empty, so the variable's value is used. NetPath is absent, so the
  // variable supplies the net directory.
  os::IniFile ini = os::IniFile::Parse("[Paths]\nTmpPath=/from/ini\nNetName=\n");
  InitRecord rec;
  EXPECT_EQ(ResolveName(NameKind::kNetDir, rec, ini), "/from/env");
  EXPECT_EQ(ResolveName(NameKind::kTmpDir, rec, ini), "/from/ini");
  EXPECT_EQ(ResolveName(NameKind::kNetName, rec, ini), "envuser");  // an empty key loses
  // A record text beats the environment value used above.
  rec.net_path = "/from/record";
  EXPECT_EQ(ResolveName(NameKind::kNetDir, rec, ini), "/from/record");
}

// With an empty record and ini file, the temporary directory falls back to $TMPDIR, the net and
// log directories to /var/tmp, and the name to empty.
TEST(ConfigTest, FallbackDirectories) {
  ScopedEnv a("NXNET", std::nullopt), b("NXTRT", std::nullopt), c("NXNAME", std::nullopt),
      d("NXTMP", std::nullopt), e("TMPDIR", "/some/tmp");
  InitRecord rec;
  os::IniFile none;
  EXPECT_EQ(ResolveName(NameKind::kNetDir, rec, none), "/var/tmp");
  EXPECT_EQ(ResolveName(NameKind::kTrtDir, rec, none), "/var/tmp");
  EXPECT_EQ(ResolveName(NameKind::kTmpDir, rec, none), "/some/tmp");
  EXPECT_EQ(ResolveName(NameKind::kNetName, rec, none), "");
}

TEST(ConfigTest, NetworkNameKeepsEightCharacters) {
  EXPECT_EQ(*KeepNetName("WORKSHOP01"), "WORKSHOP");
  EXPECT_EQ(*KeepNetName("desk"), "desk");
  EXPECT_EQ(*KeepNetName(""), "");
  // "../etc" is under eight characters, so the whole text is checked and its '/' rejects it.
  // "a\\b" holds a backslash.
  EXPECT_EQ(KeepNetName("../etc").code(), Code::kBadEnvironment);
  EXPECT_EQ(KeepNetName("..").code(), Code::kBadEnvironment);
  EXPECT_EQ(KeepNetName("a\\b").code(), Code::kBadEnvironment);
}

class DirectoryTest : public ::testing::Test {
 protected:
  TempDir dir_{"nxcfg"};
  Context cx_{0, 0};
};

TEST_F(DirectoryTest, ExistingDirectoryGetsSeparatorAndSubdirectory) {
  std::string base = dir_.MakeSubdir("net");
  // The trailing backslash becomes '/' and is trimmed, so base comes back unchanged.
  auto d = NormalizeDirectory(cx_, NameKind::kNetDir, base + "\\", "USER1");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->base, base);
  // New directories get lower-case names.
  EXPECT_EQ(d->final, base + "/user1/");
  EXPECT_EQ(os::GetPathKind(base + "/user1").value(), os::PathKind::kDirectory);
  // The transaction log directory gets no subdirectory.
  auto t = NormalizeDirectory(cx_, NameKind::kTrtDir, base, "USER1");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->final, base + "/");
}

TEST_F(DirectoryTest, RootIsUsedAsItIs) {
  // The root stays "/" even with a network name, and a lone backslash normalises to the same root.
  auto d = NormalizeDirectory(cx_, NameKind::kNetDir, "/", "USER1");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->final, "/");
  d = NormalizeDirectory(cx_, NameKind::kTmpDir, "\\", "");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->final, "/");
}

// Each kind has its own not-found code, and an existing plain file counts as not found too.
TEST_F(DirectoryTest, MissingDirectoryCodes) {
  std::string missing = dir_.Join("nothing");
  EXPECT_EQ(NormalizeDirectory(cx_, NameKind::kNetDir, missing, "").code(), Code::kNetDirNotFound);
  EXPECT_EQ(NormalizeDirectory(cx_, NameKind::kTmpDir, missing, "").code(), Code::kTempDirNotFound);
  EXPECT_EQ(NormalizeDirectory(cx_, NameKind::kTrtDir, missing, "").code(),
            Code::kTransDirNotFound);
  std::string file = dir_.WriteFile("plain", "x");
  EXPECT_EQ(NormalizeDirectory(cx_, NameKind::kNetDir, file, "").code(), Code::kNetDirNotFound);
}

TEST_F(DirectoryTest, LengthLimitsApplyToTheFinalStrings) {
  // A directory whose final net form (with "/" and "name/") is exactly at the limit, and one past.
  std::string base = os::FullPath(dir_.path()).value();
  // Builds a directory whose path is exactly total characters long: the base, a '/', and 'd's for
  // the rest.
  auto make = [&](size_t total) {
    std::string p = base + "/";
    p.append(total - p.size(), 'd');
    os::OsStatus made = os::MakeDirectory(p);
    EXPECT_TRUE(made.ok() || made.sys_code() == os::kSysFileExists);
    return p;
  };
  // 133 characters + "/" + "user1/" = 140, exactly the net limit. make(134) below reaches 141.
  std::string at_net = make(140 - 1 - 6);  // + "/" + "user1/"
  auto ok = NormalizeDirectory(cx_, NameKind::kNetDir, at_net, "user1");
  ASSERT_TRUE(ok.ok()) << static_cast<int>(ok.code());
  EXPECT_EQ(ok->final.size(), 140u);
  std::string past_net = make(140 - 6);
  EXPECT_EQ(NormalizeDirectory(cx_, NameKind::kNetDir, past_net, "user1").code(),
            Code::kFileNameTooLong);
  // Nothing was created for the refused one.
  EXPECT_EQ(os::GetPathKind(past_net + "/user1").value(), os::PathKind::kMissing);

  // 128 + "/" = 129 fits the temporary limit; 129 + "/" = 130 does not.
  std::string at_tmp = make(129 - 1);
  EXPECT_TRUE(NormalizeDirectory(cx_, NameKind::kTmpDir, at_tmp, "").ok());
  std::string past_tmp = make(129);
  EXPECT_EQ(NormalizeDirectory(cx_, NameKind::kTmpDir, past_tmp, "").code(),
            Code::kFileNameTooLong);

  std::string at_trt = make(140 - 1 - 10);  // + "/" + "NORVEX.TRT"
  EXPECT_TRUE(NormalizeDirectory(cx_, NameKind::kTrtDir, at_trt, "").ok());
  std::string past_trt = make(140 - 10);
  EXPECT_EQ(NormalizeDirectory(cx_, NameKind::kTrtDir, past_trt, "").code(),
            Code::kFileNameTooLong);

  // 261 characters exceeds the 260 allowed, and the check comes before any path lookup.
  EXPECT_EQ(NormalizeDirectory(cx_, NameKind::kTmpDir, std::string(261, 'x'), "").code(),
            Code::kFileNameTooLong);
}

TEST(ConfigTest, HeapSizes) {
  // 1 MiB is already a multiple of 4,096, so it grows by exactly 4,096. 80 MiB free gives an
  // eighth, 10 MiB, and 3 MiB free less 1 MiB gives 2 MiB.
  EXPECT_EQ(*MainHeapSize(1 << 20, 0), (1u << 20) + 4096);
  EXPECT_EQ(*MainHeapSize(300000, 0), 303104u);  // 304096 rounded down
  EXPECT_EQ(*MainHeapSize(0, 80u << 20), (10u << 20) + 4096);
  EXPECT_EQ(*MainHeapSize(-(1 << 20), 3u << 20), (2u << 20) + 4096);
  EXPECT_EQ(MainHeapSize(192512, 0).code(), Code::kNoMemory);  // 196608 exactly fails
  // 1 MiB less 1 MiB is 0, and adding 4,096 gives 4,096, far below the floor.
  EXPECT_EQ(MainHeapSize(-(1 << 20), 1u << 20).code(), Code::kNoMemory);
  EXPECT_EQ(SystemHeapSize(0), 65536u);
  EXPECT_EQ(SystemHeapSize(100000), 100000u);
  EXPECT_GT(FreePhysicalMemory(), 0u);
}

}  // namespace
}  // namespace nx
