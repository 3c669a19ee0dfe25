/*
 * Tests the path layer: first the pure string helpers, then lookups in a temporary tree whose
 * names mix case. The tests show how any spelling of an existing name maps back to the one on
 * disk, how new names are chosen, and which error code each kind of miss yields.
 */
#include "engine/os/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/testing/temp_dir.h"

namespace nx::os {
namespace {

using nx::testing::TempDir;

TEST(PathTest, SeparatorsAndParts) {
  EXPECT_EQ(NormalizeSeparators("a\\b/c\\d"), "a/b/c/d");
  EXPECT_EQ(DirName("/a/b/c"), "/a/b");
  EXPECT_EQ(DirName("c"), ".");
  EXPECT_EQ(DirName("/c"), "/");
  // After separators are normalised and the trailing '/' dropped, "a\\b\\" is "a/b", so its
  // directory is "a" and its base name is "b".
  EXPECT_EQ(DirName("a\\b\\"), "a");
  EXPECT_EQ(BaseName("/a/b/c"), "c");
  EXPECT_EQ(BaseName("a\\b\\"), "b");
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_TRUE(IsDriveRoot("/"));
  EXPECT_TRUE(IsDriveRoot("\\"));
  EXPECT_FALSE(IsDriveRoot("/tmp"));
  EXPECT_TRUE(EqualsIgnoreCase("KLIENT.NXB", "klient.nxb"));
  EXPECT_FALSE(EqualsIgnoreCase("KLIENT.NXB", "klient.nx"));
  EXPECT_EQ(ToLowerAscii("KlIeNt.NXB"), "klient.nxb");
}

TEST(PathTest, LooksUpFilesAndDirectoriesWithoutRegardToCase) {
  TempDir dir;
  dir.MakeSubdir("Data");
  dir.MakeSubdir("Data/Sub");
  dir.WriteFile("Data/Sub/Klient.NXB", "x");

  struct Case {
    std::string asked;
    std::string expect;  // relative to the temp dir; empty: a failure
    uint16_t code;
  };
  const Case cases[] = {
      {"Data/Sub/Klient.NXB", "Data/Sub/Klient.NXB", 0},
      {"DATA/SUB/KLIENT.NXB", "Data/Sub/Klient.NXB", 0},
      {"data\\sub\\klient.nxb", "Data/Sub/Klient.NXB", 0},
      {"data/SUB", "Data/Sub", 0},
      {"data/sub/missing.nxb", "", kSysFileNotFound},
      {"nodir/sub/klient.nxb", "", kSysPathNotFound},
      {"data/sub/klient.nxb/x", "", kSysPathNotFound},  // a file on the way
  };
  // Each case is resolved under the temp dir; a non-zero code means the lookup must fail with
  // exactly that code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    OsResult<std::string> r = ResolvePath(dir.path() + "/" + c.asked);
    if (c.code == 0) {
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      EXPECT_EQ(*r, dir.path() + "/" + c.expect);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.sys_code(), c.code);
    }
  }
}

TEST(PathTest, NewNamesAreLowerCaseUnlessTheNameExists) {
  TempDir dir;
  dir.MakeSubdir("Base");
  dir.WriteFile("Base/OLD.NXB", "");

  // Backslashes and the wrong case of the directory are accepted; the missing file name comes back
  // lower-cased under the directory's real name.
  OsResult<std::string> fresh = ResolveForCreate(dir.path() + "\\BASE\\KLIENT.NXB");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, dir.path() + "/Base/klient.nxb");

  OsResult<std::string> existing = ResolveForCreate(dir.path() + "/base/old.nxb");
  ASSERT_TRUE(existing.ok());
  // The existing entry keeps its upper-case name, so no second file differing only in case is
  // created.
  EXPECT_EQ(*existing, dir.path() + "/Base/OLD.NXB");

  OsResult<std::string> no_dir = ResolveForCreate(dir.path() + "/none/x.nxb");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.sys_code(), kSysPathNotFound);
}

TEST(PathTest, FullPathIsCanonicalAndKindsAreReported) {
  TempDir dir;
  dir.MakeSubdir("Net");
  // "NET" folds to "Net", ".." goes back up, and "net" folds again. After realpath this names the
  // same directory as "/Net", with the trailing '/' gone.
  OsResult<std::string> full = FullPath(dir.path() + "/NET/../net/");
  ASSERT_TRUE(full.ok()) << full.status().ToString();
  OsResult<std::string> expect = FullPath(dir.path() + "/Net");
  ASSERT_TRUE(expect.ok());
  EXPECT_EQ(*full, *expect);
  EXPECT_NE(full->back(), '/');
  EXPECT_EQ(*FullPath("/"), "/");

  EXPECT_EQ(*GetPathKind(dir.path() + "/net"), PathKind::kDirectory);
  EXPECT_EQ(*GetPathKind(dir.WriteFile("f", "")), PathKind::kFile);
  EXPECT_EQ(*GetPathKind(dir.path() + "/nothing"), PathKind::kMissing);
  // A missing directory on the way is also kMissing, not an error.
  EXPECT_EQ(*GetPathKind(dir.path() + "/nothing/below"), PathKind::kMissing);

  OsResult<bool> same = SameDrive(dir.path(), dir.path() + "/Net");
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(*same);
  // A missing path makes SameDrive fail instead of answering false.
  EXPECT_FALSE(SameDrive(dir.path(), dir.path() + "/none").ok());
}

}  // namespace
}  // namespace nx::os
