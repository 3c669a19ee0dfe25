/*
 * Tests for the File class and the free file functions, each run against a fresh temporary
 * directory. The expectations show that existing names are matched without regard to case and
 * reported in their on-disk spelling, and that new names are created in lower case. They also
 * cover short versus exact reads, create modes, error codes, permissions, close-on-exec,
 * rename/delete/directory operations, pattern search, disk space, whole-file replacement and
 * moving a File.
 */
#include "engine/os/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/os/path.h"
#include "engine/testing/temp_dir.h"

namespace nx::os {
namespace {

using nx::testing::TempDir;

// Views the string's bytes without copying; the view is valid only while s lives.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FileTest, WriteReadAndReopenThroughAnotherCase) {
  TempDir dir;
  {
    OsResult<File> f = File::Create(dir.path() + "\\DATA.NDT", CreateMode::kExclusive);
    ASSERT_TRUE(f.ok()) << f.status().ToString();
    // A backslash is taken as a separator and the new name is stored in lower case.
    EXPECT_EQ(f->path(), dir.path() + "/data.ndt");
    ASSERT_TRUE(f->WriteAt(0, Bytes("hello world")).ok());
    // Overwrites bytes 6..10 in place, so the size stays 11.
    ASSERT_TRUE(f->WriteAt(6, Bytes("WORLD")).ok());
    ASSERT_TRUE(f->Sync().ok());
    EXPECT_EQ(*f->Size(), 11u);
  }
  // The inner scope has closed the first File, so this reopens the file under a third spelling of
  // its name.
  OsResult<File> again = File::Open(dir.path() + "/Data.NDT", Access::kReadOnly);
  ASSERT_TRUE(again.ok());
  std::vector<uint8_t> buf(11);
  ASSERT_TRUE(again->ReadExactAt(0, buf).ok());
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "hello WORLD");

  // A read past the end: the count is short, the exact read gives 38.
  std::vector<uint8_t> more(8);
  // Only bytes 6..10 exist, so an 8-byte read from offset 6 returns 5.
  OsResult<size_t> got = again->ReadAt(6, more);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 5u);
  OsStatus exact = again->ReadExactAt(6, more);
  EXPECT_EQ(exact.sys_code(), kSysEndOfFile);

  // Writing through a read-only descriptor is refused.
  EXPECT_EQ(again->WriteAt(0, Bytes("x")).sys_code(), kSysInvalidHandle);
}

// An existing file found through another case blocks kExclusive but is emptied by kTruncate, which
// keeps its on-disk spelling.
TEST(FileTest, CreateModesAndOpenFailures) {
  TempDir dir;
  dir.WriteFile("exists.nxb", "old contents");
  OsResult<File> excl = File::Create(dir.path() + "/EXISTS.NXB", CreateMode::kExclusive);
  ASSERT_FALSE(excl.ok());
  EXPECT_EQ(excl.sys_code(), kSysFileExists);

  OsResult<File> trunc = File::Create(dir.path() + "/EXISTS.NXB", CreateMode::kTruncate);
  ASSERT_TRUE(trunc.ok());
  EXPECT_EQ(trunc->path(), dir.path() + "/exists.nxb");
  EXPECT_EQ(*trunc->Size(), 0u);

  // A missing file and a missing parent directory give different codes.
  EXPECT_EQ(File::Open(dir.path() + "/none.nxb", Access::kReadOnly).sys_code(), kSysFileNotFound);
  EXPECT_EQ(File::Open(dir.path() + "/none/x.nxb", Access::kReadOnly).sys_code(), kSysPathNotFound);
  EXPECT_EQ(File::Create(dir.path() + "/none/x.nxb", CreateMode::kTruncate).sys_code(),
            kSysPathNotFound);
}

TEST(FileTest, NewFilesAreSharedByUmaskAndClosedOnExec) {
  TempDir dir;
  // With umask 022 the expected 0644 means files are created with 0666 before masking; the old
  // mask is restored at once so other tests are unaffected.
  mode_t old = ::umask(022);
  OsResult<File> f = File::Create(dir.path() + "/shared.nlk", CreateMode::kTruncate);
  ::umask(old);
  ASSERT_TRUE(f.ok());
  struct stat st;
  ASSERT_EQ(::fstat(f->fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(FileTest, TruncateRenameDeleteAndDirectories) {
  TempDir dir;
  {
    OsResult<File> f = File::Create(dir.path() + "/a.ndn", CreateMode::kTruncate);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->WriteAt(0, Bytes("0123456789")).ok());
    ASSERT_TRUE(f->Truncate(4).ok());
    EXPECT_EQ(*f->Size(), 4u);
  }
  // The source is found by case-insensitive lookup and the target is stored in lower case, so it
  // reads back as b.ndn.
  ASSERT_TRUE(RenameFile(dir.path() + "/A.NDN", dir.path() + "/B.NDN").ok());
  EXPECT_EQ(dir.ReadFile("b.ndn"), "0123");
  // a.ndn no longer exists after the rename.
  EXPECT_EQ(RenameFile(dir.path() + "/a.ndn", dir.path() + "/c.ndn").sys_code(), kSysFileNotFound);

  ASSERT_TRUE(MakeDirectory(dir.path() + "/USER1").ok());
  EXPECT_EQ(*GetPathKind(dir.path() + "/user1"), PathKind::kDirectory);
  EXPECT_EQ(MakeDirectory(dir.path() + "/user1").sys_code(), kSysFileExists);
  ASSERT_TRUE(RenameFile(dir.path() + "/b.ndn", dir.path() + "/user1/b.ndn").ok());
  // A directory that still holds a file stays.
  OsStatus busy = RemoveDirectory(dir.path() + "/User1");
  EXPECT_FALSE(busy.ok());
  EXPECT_EQ(*GetPathKind(dir.path() + "/user1"), PathKind::kDirectory);
  ASSERT_TRUE(DeleteFile(dir.path() + "/USER1/B.NDN").ok());
  EXPECT_EQ(DeleteFile(dir.path() + "/user1/b.ndn").sys_code(), kSysFileNotFound);
  ASSERT_TRUE(RemoveDirectory(dir.path() + "/User1").ok());
  EXPECT_EQ(*GetPathKind(dir.path() + "/user1"), PathKind::kMissing);
  EXPECT_TRUE(SyncDirectory(dir.path()).ok());
}

// Patterns match without regard to case, files and directories are searched separately unless kAll
// is given, and the size of each entry is reported.
TEST(FileTest, FindFilesMatchesPatternsWithoutRegardToCase) {
  TempDir dir;
  dir.WriteFile("ABCDEFGH.~AB", "1");
  dir.WriteFile("abcdefgi.~ab", "22");
  dir.WriteFile("other.~AC", "");
  dir.WriteFile("klient.nxb", "");
  dir.MakeSubdir("sub.~ab");

  OsResult<std::vector<DirEntry>> found = FindFiles(dir.path(), "*.~Ab");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].name, "ABCDEFGH.~AB");
  EXPECT_EQ((*found)[0].size, 1u);
  EXPECT_EQ((*found)[1].name, "abcdefgi.~ab");

  OsResult<std::vector<DirEntry>> dirs = FindFiles(dir.path(), "*.~AB", FindKind::kDirectories);
  ASSERT_TRUE(dirs.ok());
  ASSERT_EQ(dirs->size(), 1u);
  EXPECT_TRUE((*dirs)[0].is_directory);

  // '?' matches exactly one character.
  EXPECT_EQ(FindFiles(dir.path(), "KLIENT.NX?")->size(), 1u);
  dir.WriteFile("noext", "");
  // "*.*" also matches a name with no dot, so the five files count and the directory sub.~ab does
  // not.
  EXPECT_EQ(FindFiles(dir.path(), "*.*")->size(), 5u);
  EXPECT_EQ(FindFiles(dir.path(), "NOEXT.*")->size(), 1u);
  EXPECT_EQ(FindFiles(dir.path(), "*.*", FindKind::kAll)->size(), 6u);
  EXPECT_TRUE(FindFiles(dir.path(), "*.ndt")->empty());
  EXPECT_EQ(FindFiles(dir.path() + "/none", "*").sys_code(), kSysPathNotFound);
}

// free_bytes is free_bytes_full clamped to 4294967295, the largest 32-bit unsigned value.
TEST(FileTest, DiskSpaceIsCappedAt32Bits) {
  TempDir dir;
  OsResult<DiskSpace> space = GetDiskSpace(dir.path());
  ASSERT_TRUE(space.ok());
  EXPECT_GT(space->cluster_size, 0u);
  uint64_t expect = space->free_bytes_full > 4294967295u ? 4294967295u : space->free_bytes_full;
  EXPECT_EQ(space->free_bytes, expect);
  // A file about to be created: the space of its directory's file system.
  OsResult<DiskSpace> future = GetDiskSpace(dir.path() + "/none/new.nxb");
  ASSERT_TRUE(future.ok());
  EXPECT_EQ(future->cluster_size, space->cluster_size);
}

TEST(FileTest, WholeFileReplacementLeavesOnlyTheNewContents) {
  TempDir dir;
  dir.WriteFile("KLIENT.NXB", "old");
  ASSERT_TRUE(ReplaceFileContents(dir.path() + "/klient.nxb", Bytes("new contents")).ok());
  EXPECT_EQ(dir.ReadFile("KLIENT.NXB"), "new contents");
  OsResult<std::vector<DirEntry>> all = FindFiles(dir.path(), "*");
  ASSERT_TRUE(all.ok());
  // The replacement is written under the existing spelling, and no second spelling or leftover
  // temporary file remains.
  ASSERT_EQ(all->size(), 1u);  // no temporary left behind, no second spelling

  dir.WriteFile("fresh.tmp", "fresh");
  // The source is renamed over the target, so afterwards only the target exists, holding the
  // source's bytes.
  ASSERT_TRUE(CommitReplacement(dir.path() + "/FRESH.TMP", dir.path() + "/klient.nxb").ok());
  EXPECT_EQ(dir.ReadFile("KLIENT.NXB"), "fresh");
  EXPECT_EQ(*GetPathKind(dir.path() + "/fresh.tmp"), PathKind::kMissing);

  OsResult<std::vector<uint8_t>> bytes = ReadWholeFile(dir.path() + "/Klient.nxb");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "fresh");
}

TEST(FileTest, MovedFileKeepsItsDescriptor) {
  TempDir dir;
  OsResult<File> a = File::Create(dir.path() + "/a", CreateMode::kTruncate);
  ASSERT_TRUE(a.ok());
  int fd = a->fd();
  // Moving transfers the descriptor and leaves the source closed.
  File b = std::move(*a);
  EXPECT_FALSE(a->is_open());
  EXPECT_EQ(b.fd(), fd);
  EXPECT_TRUE(b.Close().ok());
  // A second Close on a closed File succeeds, but Sync reports kSysInvalidHandle.
  EXPECT_TRUE(b.Close().ok());
  EXPECT_EQ(b.Sync().sys_code(), kSysInvalidHandle);
}

}  // namespace
}  // namespace nx::os
