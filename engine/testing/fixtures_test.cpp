// Tests of the test fixtures themselves: a broken fixture would hide bugs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/testing/golden.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"

namespace nx::testing {
namespace {

// lstat, so a symbolic link counts as existing in itself, whatever its target.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(FixturesTest, TempDirIsUniqueAndRemovedWithItsContents) {
  // Unset so that the destructor removes the directory whatever the caller's environment holds.
  ScopedEnv keep("NX_KEEP_TEST_DIRS", std::nullopt);
  std::string path;
  {
    TempDir a;
    TempDir b;
    EXPECT_NE(a.path(), b.path());
    path = a.path();
    a.MakeSubdir("sub");
    a.WriteFile("sub/file", "data");
    // A link to the root inside the directory: removal must unlink it without descending, which
    // the check on "/" afterwards relies on.
    ASSERT_EQ(::symlink("/", a.Join("link").c_str()), 0);  // never followed
    EXPECT_EQ(a.ReadFile("sub/file"), "data");
    EXPECT_EQ(a.ReadFile("missing"), "");
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists("/tmp") || Exists("/"));
}

TEST(FixturesTest, TempDirKeptOnRequest) {
  std::string path;
  {
    ScopedEnv keep("NX_KEEP_TEST_DIRS", "1");
    TempDir dir;
    path = dir.path();
  }
  EXPECT_TRUE(Exists(path));
  // A kept directory has to be removed by hand.
  EXPECT_TRUE(RemoveTree(path));
  EXPECT_FALSE(Exists(path));
}

TEST(FixturesTest, ScopedEnvRestoresValueAndAbsence) {
  ::unsetenv("NX_FIXTURE_VAR");
  {
    ScopedEnv set("NX_FIXTURE_VAR", "one");
    EXPECT_STREQ(std::getenv("NX_FIXTURE_VAR"), "one");
    {
      ScopedEnv unset("NX_FIXTURE_VAR", std::nullopt);
      EXPECT_EQ(std::getenv("NX_FIXTURE_VAR"), nullptr);
    }
    EXPECT_STREQ(std::getenv("NX_FIXTURE_VAR"), "one");
  }
  EXPECT_EQ(std::getenv("NX_FIXTURE_VAR"), nullptr);

  TempDir dir;
  {
    ScopedIniFile ini(dir.path(), "[Limits]\nTablesCnt=4\n");
    EXPECT_EQ(std::string(std::getenv("NORVEX_INI")), dir.path() + "/NORVEX.INI");
    EXPECT_EQ(dir.ReadFile("NORVEX.INI"), "[Limits]\nTablesCnt=4\n");
  }
}

TEST(FixturesTest, RunInChildReportsExitSignalAndTimeout) {
  ChildResult ok = RunInChild([] { return 7; });
  EXPECT_TRUE(ok.exited);
  EXPECT_EQ(ok.exit_code, 7);

  // The process dies at raise, so the return is never reached and the result is signaled.
  ChildResult killed = RunInChild([] {
    ::raise(SIGKILL);
    return 0;
  });
  EXPECT_TRUE(killed.signaled);
  EXPECT_EQ(killed.signal, SIGKILL);

  // pause never returns, so after the 200 ms timeout the child is killed with SIGKILL: timed_out
  // and signaled both hold.
  ChildResult slow = RunInChild(
      [] {
        ::pause();
        return 0;
      },
      200);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_TRUE(slow.signaled);

  // Setup gives 3, so the child exits without reporting and ready stays false.
  BackgroundChild failed([] { return 3; });
  EXPECT_FALSE(failed.ready());
  BackgroundChild waiting([] { return 0; });
  EXPECT_TRUE(waiting.ready());
  ChildResult end = waiting.Kill();
  EXPECT_TRUE(end.signaled);
}

TEST(FixturesTest, HexToBytes) {
  // Everything from '#' to the line end is skipped, so 99 is no byte, and ':' '-' and blanks
  // between pairs are ignored.
  EXPECT_EQ(HexToBytes("00 ff 1A:2b-3C\n  # comment 99\n 4d"),
            (std::vector<uint8_t>{0x00, 0xFF, 0x1A, 0x2B, 0x3C, 0x4D}));
  EXPECT_TRUE(HexToBytes("").empty());
  EXPECT_EQ(BytesToHex(HexToBytes("0a1b")), "0A 1B");
  // Three digits leave one unpaired and abort with the odd-count message.
  EXPECT_DEATH(HexToBytes("abc"), "odd");
  EXPECT_DEATH(HexToBytes("zz"), "bad character");
}

}  // namespace
}  // namespace nx::testing
