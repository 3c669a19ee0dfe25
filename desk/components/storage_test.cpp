// Compound files: written, committed, reopened and read; rolled back; held
// exclusively.
#include "desk/components/storage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "desk/components/test_support.h"

namespace nx::desk {
namespace {

// Fixture: each test gets its own temporary directory, which QTemporaryDir removes when the
// fixture is destroyed, and path() names the file "report.stg" inside it.
class StorageTest : public ::testing::Test {
 protected:
  QString path() const { return m_dir.filePath(QStringLiteral("report.stg")); }
  QTemporaryDir m_dir;
};

// A transacted storage is created with one stream and one sub-storage, committed, and then opened
// again. The reopened file must list, read and refuse names exactly as the first one was written.
TEST_F(StorageTest, CommittedTreeIsReadBackAfterReopening) {
  {
    TStorage stg(path(), soTransact | soRecreate);
    ASSERT_TRUE(stg.created());
    TStgStream* s = stg.NewStream(QStringLiteral("Contents"), false);
    s->write("hello, storage");
    TStorage* sub = stg.OpenDir(QStringLiteral("Pages"), true);
    QByteArray big(70000, 'q');
    sub->OpenStream(QStringLiteral("Page1"), true)->write(big);
    // A second NewStream under an existing name throws rather than replacing the stream, and a
    // name containing '/' is refused as well.
    EXPECT_THROW(stg.NewStream(QStringLiteral("Contents"), false), EStorageError);
    EXPECT_THROW(stg.NewStream(QStringLiteral("bad/name"), false), EStorageError);
    stg.Commit();
  }
  // Without soRecreate the committed file is opened as it stands, so created() here means the
  // reopen succeeded.
  TStorage stg(path(), soTransact);
  ASSERT_TRUE(stg.created());
  QStringList names;
  stg.Dir(names, wdStream);
  EXPECT_EQ(names, QStringList{QStringLiteral("Contents")});
  // The same list is passed again; the exact match with {"Pages"} shows that Dir replaces the
  // list's contents rather than appending, and that the "P*" filter with wdStorage keeps only
  // sub-storages.
  stg.Dir(names, wdStorage, QStringLiteral("P*"));
  EXPECT_EQ(names, QStringList{QStringLiteral("Pages")});
  EXPECT_EQ(stg.OpenStream(QStringLiteral("Contents"), false)->readAll(), "hello, storage");
  EXPECT_EQ(stg.OpenDir(QStringLiteral("Pages"), false)
                ->OpenStream(QStringLiteral("Page1"), false)
                ->readAll(),
            QByteArray(70000, 'q'));
  try {
    stg.OpenStream(QStringLiteral("Missing"), false);
    FAIL() << "no exception";
  } catch (const EStorageError& e) {
    EXPECT_STREQ(e.what(), "Storage error: file not found");
  }
}

// A process killed at any moment of its commits leaves the file with one
// whole committed tree: the first, or one of the later ones, never a mix.
TEST_F(StorageTest, AProcessKilledWhileCommittingLeavesOneWholeTree) {
  // Each commit writes a 300000-byte stream, so a kill can land partway through writing it.
  const qsizetype size = 300000;
  {
    TStorage stg(path(), soTransact | soRecreate);
    stg.NewStream(QStringLiteral("Contents"), false)->write(QByteArray(size, 'a'));
    stg.Commit();
  }
  // Eight rounds. In each, a forked child reopens the file and commits forever, alternating 'b'
  // (even i) and 'c' (odd i). The parent sleeps 3000 + round * 7000 microseconds (3 ms in round 0,
  // 52 ms in round 7) before SIGKILL, so the kills fall at different points of the loop.
  for (int round = 0; round < 8; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child's loop has no exit; it ends only through the parent's SIGKILL.
    if (child == 0) {
      TStorage stg(path(), soTransact);
      for (int i = 0;; ++i) {
        stg.NewStream(QStringLiteral("Contents"), true)
            ->write(QByteArray(size, static_cast<char>('b' + i % 2)));
        stg.Commit();
      }
    }
    ::usleep(static_cast<useconds_t>(3000 + round * 7000));
    ::kill(child, SIGKILL);
    // waitpid reaps the killed child, so its hold on the file is gone before the parent reopens
    // it.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The file must still open, and the stream must have the full size and a single fill byte.
    TStorage stg(path(), soTransact);
    ASSERT_TRUE(stg.created()) << "round " << round;
    QByteArray got = stg.OpenStream(QStringLiteral("Contents"), false)->readAll();
    ASSERT_EQ(got.size(), size) << "round " << round;
    // A mix of bytes from two commits, or a shorter stream, fails this check.
    EXPECT_TRUE(got == QByteArray(size, 'a') || got == QByteArray(size, 'b') ||
                got == QByteArray(size, 'c'))
        << "round " << round;
  }
}

// Changes made after the last Commit, a new stream and an overwrite of a committed one, are both
// undone by RollBack.
TEST_F(StorageTest, RollBackForgetsUncommittedChanges) {
  {
    TStorage stg(path(), soTransact | soRecreate);
    stg.NewStream(QStringLiteral("Kept"), false)->write("one");
    stg.Commit();
    stg.NewStream(QStringLiteral("Dropped"), false)->write("two");
    // "XX" overwrites the start of the committed "one"; after RollBack the read gives "one" again.
    stg.OpenStream(QStringLiteral("Kept"), false)->write("XX");
    stg.RollBack();
    EXPECT_FALSE(stg.NameExists(QStringLiteral("Dropped")));
    EXPECT_EQ(stg.OpenStream(QStringLiteral("Kept"), false)->readAll(), "one");
    stg.NewStream(QStringLiteral("Never"), false)->write("not committed");
  }  // transacted: closing without a commit keeps the committed state
  // Only "Kept", committed before the rollback, survives the close and reopen.
  TStorage stg(path(), soTransact);
  EXPECT_FALSE(stg.NameExists(QStringLiteral("Never")));
  EXPECT_TRUE(stg.NameExists(QStringLiteral("Kept")));
}

// Flags 0 open the file in direct mode, with no Commit. While it is open, a second open of the
// same path fails with a message box, and a copy made with CopyTo keeps the stream that
// DestroyElement then removes.
TEST_F(StorageTest, DirectModeWritesOnCloseAndTheFileIsHeldExclusively) {
  {
    TStorage stg(path(), 0);
    stg.OpenStream(QStringLiteral("S"), true)->write("direct");
    // CloseStream comes before the second open and before CopyTo reads "S".
    stg.CloseStream(QStringLiteral("S"));
    // RecordedMessages catches the error box that the failed second open raises, instead of
    // showing it.
    testing::RecordedMessages boxes;
    TStorage second(path(), 0);
    EXPECT_FALSE(second.created());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("ERROR:"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Storage error: Share violation"));
    // Once the constructor has failed, every later call on that object throws "Storage not
    // created".
    try {
      second.NameExists(QStringLiteral("S"));
      FAIL() << "no exception";
    } catch (const EStorageError& e) {
      EXPECT_STREQ(e.what(), "Storage not created");
    }
    TStorage copy(m_dir.filePath(QStringLiteral("copy.stg")), soTransact);
    stg.CopyTo(copy);
    copy.Commit();
    // In direct mode the removal reaches the file without a Commit, so the reopened file below has
    // no "S".
    stg.DestroyElement(QStringLiteral("S"));
  }
  TStorage stg(path(), soTransact);
  EXPECT_FALSE(stg.NameExists(QStringLiteral("S")));
  TStorage copy(m_dir.filePath(QStringLiteral("copy.stg")), soTransact);
  EXPECT_EQ(copy.OpenStream(QStringLiteral("S"), false)->readAll(), "direct");
}

// A plain text file at the path is rejected: created() is false and exactly one error box names
// the format.
TEST_F(StorageTest, AFileOfAnotherFormatIsRefused) {
  testing::writeFile(path(), "not a compound file at all");
  testing::RecordedMessages boxes;
  TStorage stg(path(), soTransact);
  EXPECT_FALSE(stg.created());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Storage error: Invalid file format"));
}

}  // namespace
}  // namespace nx::desk
