/*
 * Runs the file layer against a real test directory through the EngineTest fixture, which is given
 * RecordIo as its I/O error callback. Each test drives the wrappers and then compares
 * LastIoFailure (operation, system code, name) with the calls g_io_calls captured. This shows
 * which failures are reported and which stay silent. Other tests cover the table limit, break
 * handling, injected OS errors, temporary and spill files, and waiting for locks and share modes.
 */
#include "engine/io/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include "engine/env/context_table.h"
#include "engine/env/io_failure.h"
#include "engine/env/lifecycle.h"
#include "engine/env/messages.h"
#include "engine/io/spill.h"
#include "engine/io/temp_files.h"
#include "engine/io/wait.h"
#include "engine/os/fault_injection.h"
#include "engine/os/path.h"
#include "engine/os/sys_error.h"
#include "engine/testing/engine_test.h"

namespace nx::io {
namespace {

struct IoCall {
  int code;
  int op;
  std::string name;
};
// This global is shared by every test and cleared in SetUp before the engine starts, so each test
// sees only its own callback calls.
std::vector<IoCall> g_io_calls;
int32_t RecordIo(int32_t code, int32_t op, const char* name) {
  // The name is copied into a std::string, so the stored record outlives the engine's buffer.
  g_io_calls.push_back({code, op, name});
  return 0;
}

class FilesTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    g_io_calls.clear();
    EngineTest::SetUp();
  }
  InitRecord InitRecordFor() const override {
    InitRecord r = EngineTest::InitRecordFor();
    // All other init fields keep the fixture's defaults, and only the I/O error callback is
    // replaced.
    r.callbacks.io_error = &RecordIo;
    return r;
  }
  std::string Path(const char* name) { return dir().Join(name); }
};

TEST_F(FilesTest, WriteReadRoundTripThroughTheTable) {
  auto id = CreateFile(cx(), Path("a.dat"), os::CreateMode::kTruncate);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(cx().files().count(), 1);
  const uint8_t data[] = {1, 2, 3, 4};
  ASSERT_TRUE(WriteAt(cx(), *id, 10, data, /*flush=*/true).ok());
  // Writing 4 bytes at offset 10 extends the new empty file to 10 + 4 = 14 bytes.
  EXPECT_EQ(*FileSize(cx(), *id), 14u);
  uint8_t back[4] = {};
  ASSERT_TRUE(ReadExactAt(cx(), *id, 10, back).ok());
  EXPECT_EQ(back[3], 4);
  ASSERT_TRUE(CloseFile(cx(), *id).ok());
  EXPECT_EQ(cx().files().count(), 0);
  EXPECT_TRUE(g_io_calls.empty());
}

TEST_F(FilesTest, FailingReadIsRecordedWithOperationCodeAndName) {
  // The file is created empty, so reading 8 bytes at 0 returns no bytes and fails as a short read.
  auto id = CreateFile(cx(), Path("short.dat"), os::CreateMode::kTruncate);
  ASSERT_TRUE(id.ok());
  uint8_t buf[8];
  EXPECT_EQ(ReadExactAt(cx(), *id, 0, buf).code(), Code::kIoError);
  IoFailure f = LastIoFailure(&cx());
  EXPECT_EQ(f.op, 1);
  EXPECT_EQ(f.code, 38);  // a short read
  EXPECT_EQ(f.name, FileName(cx(), *id));
  EXPECT_NE(f.name.find("short.dat"), std::string::npos);
  ASSERT_EQ(g_io_calls.size(), 1u);
  EXPECT_EQ(g_io_calls[0].code, 38);
  EXPECT_EQ(g_io_calls[0].op, 1);
  EXPECT_EQ(g_io_calls[0].name, f.name);
  // The process-wide record holds it too.
  EXPECT_EQ(LastIoFailure(nullptr).name, f.name);
  // The message has three lines: the operation's heading, the file name, and the text for code 38.
  EXPECT_EQ(IoMessage(f.op, f.code, f.name), "Reading the file:\n" + f.name + "\nReached end of file");
  ASSERT_TRUE(CloseFile(cx(), *id).ok());
}

TEST_F(FilesTest, OpeningAMissingFileIsRecorded) {
  EXPECT_EQ(OpenFile(cx(), Path("none.dat"), os::Access::kReadOnly).code(), Code::kIoError);
  IoFailure f = LastIoFailure(&cx());
  EXPECT_EQ(f.op, 5);
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(g_io_calls.size(), 1u);
}

TEST_F(FilesTest, CreatingAnExistingFileRecordsWithoutAMessage) {
  dir().WriteFile("exists.dat", "x");
  // With kExclusive the existing file makes the create fail as operation 3, code 80, and nothing
  // reaches the callback.
  EXPECT_EQ(CreateFile(cx(), Path("exists.dat"), os::CreateMode::kExclusive).code(),
            Code::kIoError);
  IoFailure f = LastIoFailure(&cx());
  EXPECT_EQ(f.op, 3);
  EXPECT_EQ(f.code, 80);
  EXPECT_TRUE(g_io_calls.empty());
}

TEST_F(FilesTest, BreakFlagFailsTheNextReadAndClearsItself) {
  auto id = CreateFile(cx(), Path("b.dat"), os::CreateMode::kTruncate);
  ASSERT_TRUE(id.ok());
  const uint8_t data[] = {9, 9};
  ASSERT_TRUE(WriteAt(cx(), *id, 0, data).ok());
  cx().SetBreak();
  uint8_t buf[2];
  EXPECT_EQ(ReadExactAt(cx(), *id, 0, buf).code(), Code::kIoError);
  IoFailure f = LastIoFailure(&cx());
  EXPECT_EQ(f.code, 95);
  EXPECT_EQ(f.op, 1);
  // The failed read cleared the flag, which the successful retry on the next line confirms.
  EXPECT_FALSE(cx().break_set());
  EXPECT_TRUE(ReadExactAt(cx(), *id, 0, buf).ok());
  cx().SetBreak();
  EXPECT_EQ(WriteAt(cx(), *id, 0, data).code(), Code::kIoError);
  EXPECT_EQ(LastIoFailure(&cx()).op, 2);
  // Code 95 has no text, so the message ends with a newline after the name.
  EXPECT_EQ(IoMessage(2, 95, "x"), "Writing the file:\nx\n");  // no text for 95
  ASSERT_TRUE(CloseFile(cx(), *id).ok());
}

TEST_F(FilesTest, TableFullGivesTooFewFileHandles) {
  std::vector<FileId> ids;
  // Filling every slot exactly to capacity makes one more create the first to be refused.
  for (int i = 0; i < cx().files().capacity(); ++i) {
    auto id = CreateFile(cx(), Path(("f" + std::to_string(i)).c_str()), os::CreateMode::kTruncate);
    ASSERT_TRUE(id.ok()) << i;
    ids.push_back(*id);
  }
  EXPECT_EQ(CreateFile(cx(), Path("one-more"), os::CreateMode::kTruncate).code(),
            Code::kTooFewFileHandles);
  for (FileId id : ids) ASSERT_TRUE(CloseFile(cx(), id).ok());
}

TEST_F(FilesTest, InjectedFailuresAreRecordedWithTheirOperation) {
  struct Case {
    const char* what;
    os::FaultOp fault;
    int err;
    int code;
    int op;
  };
  // Each case gives the errno injected into one OS call and the system code and operation it
  // should be recorded as. ENOSPC on a write becomes 39, and EROFS on a truncate becomes 19,
  // recorded as a write.
  const Case cases[] = {
      {"read", os::FaultOp::kRead, EIO, 31, 1},
      {"write", os::FaultOp::kWrite, ENOSPC, 39, 2},
      {"flush", os::FaultOp::kFlush, EIO, 31, 7},
      {"truncate", os::FaultOp::kTruncate, EROFS, 19, 2},
  };
  auto id = CreateFile(cx(), Path("f.dat"), os::CreateMode::kTruncate);
  ASSERT_TRUE(id.ok());
  const uint8_t data[4] = {1, 2, 3, 4};
  // The 4 bytes written here give the read case data to read and the truncate case something to
  // cut.
  ASSERT_TRUE(WriteAt(cx(), *id, 0, data).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_io_calls.clear();
    // faults is declared inside the loop body, so the injection set up here ends with each
    // iteration.
    os::ScopedFaultInjection faults;
    os::FaultInjector::FailNth(c.fault, 1, c.err);
    uint8_t buf[4];
    Status s;
    switch (c.fault) {
      case os::FaultOp::kRead:
        s = ReadExactAt(cx(), *id, 0, buf);
        break;
      case os::FaultOp::kWrite:
        s = WriteAt(cx(), *id, 0, data);
        break;
      case os::FaultOp::kFlush:
        s = Flush(cx(), *id);
        break;
      default:
        // The default branch handles the kTruncate case, cutting the file to 2 bytes.
        s = Truncate(cx(), *id, 2);
        break;
    }
    EXPECT_EQ(s.code(), Code::kIoError);
    IoFailure f = LastIoFailure(&cx());
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.op, c.op);
    // The file stays open throughout, so FileName still gives the name the failure should carry.
    EXPECT_EQ(f.name, FileName(cx(), *id));
    ASSERT_EQ(g_io_calls.size(), 1u);
    EXPECT_EQ(g_io_calls[0].code, c.code);
  }
  ASSERT_TRUE(CloseFile(cx(), *id).ok());
}

TEST(TempFileNameTest, LettersFollowTheTicks) {
  // Tick 0 gives a name of all 'a' letters, and the suffix is the given letters lowercased after
  // ".~".
  EXPECT_EQ(TempFileName(0, "AB"), "aaaaaaaa.~ab");
  EXPECT_EQ(TempFileName(0x1234ABCFu, "BC"), "bcdeklmp.~bc");
  EXPECT_EQ(TempFilePattern("AB"), "*.~ab");
}

TEST_F(FilesTest, TemporaryFilesOfOneContextAreUnique) {
  std::set<std::string> names;
  std::vector<FileId> ids;
  for (int i = 0; i < 35; ++i) {  // more than 26 within one tick: the letters carry
    std::string path;
    // All 35 files stay open until the end, so no name can be freed and reused during the loop.
    auto id = CreateTempFile(cx(), &path);
    ASSERT_TRUE(id.ok()) << i;
    EXPECT_TRUE(names.insert(path).second);
    EXPECT_TRUE(path.ends_with(".~ab")) << path;
    ids.push_back(*id);
  }
  for (FileId id : ids) ASSERT_TRUE(CloseFile(cx(), id).ok());
}

TEST_F(FilesTest, TemporaryFilesOfTwoContextsNeverCollide) {
  std::string other_path;
  int other_number = 0;
  std::string my_path;
  auto mine = CreateTempFile(cx(), &my_path);
  ASSERT_TRUE(mine.ok());
  // The second context is started on its own thread because a context is used only from its owner
  // thread.
  std::thread t([&] {
    if (!StartContext(InitRecordFor()).ok()) return;
    Context* other = CurrentContext();
    other_number = other->number();
    auto id = CreateTempFile(*other, &other_path);
    // The temporary file is closed but not deleted, so only ShutContext removes it.
    if (id.ok()) CloseFile(*other, *id).IgnoreError();
    // Still there until its context shuts.
    ShutContext(*other, nullptr).IgnoreError();
  });
  t.join();
  // other_number and other_path are written on the thread and read only after join, which orders
  // the accesses.
  EXPECT_EQ(other_number, 2);
  // The second context's suffix differs from the first one's ".~ab", so the two sets of names
  // cannot collide in the shared directory.
  EXPECT_TRUE(other_path.ends_with(".~ac")) << other_path;
  EXPECT_EQ(os::DirName(other_path), os::DirName(my_path));
  EXPECT_EQ(os::GetPathKind(other_path).value(), os::PathKind::kMissing);  // deleted at its NXSHUT
  EXPECT_EQ(os::GetPathKind(my_path).value(), os::PathKind::kFile);        // mine untouched
  ASSERT_TRUE(CloseFile(cx(), *mine).ok());
}

TEST_F(FilesTest, LockHeldElsewhereTimesOutAsBusy) {
  dir().WriteFile("lock.dat", std::string(32, '\0'));
  auto a = OpenFile(cx(), Path("lock.dat"), os::Access::kReadWrite);
  // Two separate opens of one file give two OFD locks that conflict even inside one process, so b
  // cannot get the range a holds.
  auto b = OpenFile(cx(), Path("lock.dat"), os::Access::kReadWrite);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(LockRange(cx(), *a, 0, 32, os::LockMode::kExclusive).ok());
  // A one-unit lock time-out keeps the wait short. The final failure is code 54, while each
  // refused try was code 33.
  cx().limits().lock_tout = 1;
  EXPECT_EQ(LockWaiting(cx(), *b, 0, 32, os::LockMode::kExclusive).code(), Code::kIoError);
  IoFailure f = LastIoFailure(&cx());
  EXPECT_EQ(f.code, 54);
  EXPECT_EQ(f.op, 10);
  // Each refused try was reported as a lock violation, and the time-out at the end.
  ASSERT_GE(g_io_calls.size(), 2u);
  EXPECT_EQ(g_io_calls.front().code, 33);
  EXPECT_EQ(g_io_calls.front().op, 10);
  EXPECT_EQ(g_io_calls.back().code, 54);
  ASSERT_TRUE(UnlockRange(cx(), *a, 0, 32).ok());
  // Once a unlocks the range, the same wait succeeds on its first try.
  EXPECT_TRUE(LockWaiting(cx(), *b, 0, 32, os::LockMode::kExclusive).ok());
  ASSERT_TRUE(CloseFile(cx(), *a).ok());
  ASSERT_TRUE(CloseFile(cx(), *b).ok());
}

TEST_F(FilesTest, RefusedSharedOpenWaitsSilently) {
  dir().WriteFile("t.nxb", "x");
  // holder takes an exclusive share mode, so a shared open is refused as a sharing violation until
  // holder is closed.
  auto holder = OpenFile(cx(), Path("t.nxb"), os::Access::kReadWrite, Share::kExclusive);
  ASSERT_TRUE(holder.ok());
  cx().limits().lock_tout = 1;
  EXPECT_EQ(OpenWaiting(cx(), Path("t.nxb"), os::Access::kReadOnly, Share::kShared).code(),
            Code::kIoError);
  EXPECT_EQ(LastIoFailure(&cx()).code, 54);
  EXPECT_EQ(LastIoFailure(&cx()).op, 5);
  // OpenWaiting opens quietly, so the refused tries stay silent and the callback gets only the
  // time-out.
  ASSERT_EQ(g_io_calls.size(), 1u);  // only the time-out is shown
  ASSERT_TRUE(CloseFile(cx(), *holder).ok());
  auto shared = OpenWaiting(cx(), Path("t.nxb"), os::Access::kReadOnly, Share::kShared);
  ASSERT_TRUE(shared.ok());
  ASSERT_TRUE(CloseFile(cx(), *shared).ok());
}

TEST_F(FilesTest, SpillFilesAreContextTemporaryFiles) {
  auto file = cx().spill_store().CreateTemp();
  ASSERT_TRUE(file.ok());
  // The spill store's temporary file goes through the context's table, so it counts against the
  // same slots.
  EXPECT_EQ(cx().files().count(), 1);
  const uint8_t data[] = {5, 6, 7};
  ASSERT_TRUE((*file)->WriteAt(100, data).ok());
  uint8_t back[6] = {1, 1, 1, 1, 1, 1};
  // Reading 6 bytes at 100 covers 3 written bytes and 3 past the end.
  ASSERT_TRUE((*file)->ReadAt(100, back).ok());
  EXPECT_EQ(back[2], 7);
  EXPECT_EQ(back[3], 0);  // past the end reads as zero
  // The name is read before reset because afterwards the slot is free and FileName gives an empty
  // name.
  std::string name = FileName(cx(), cx().files().OpenIds().front());
  file->reset();
  EXPECT_EQ(cx().files().count(), 0);
  // Dropping the spill file both frees its slot and deletes it from disk.
  EXPECT_EQ(os::GetPathKind(name).value(), os::PathKind::kMissing);
  // RecordFailure takes the system code, operation and name from the caller, so the record holds
  // "Vile.Tmp" exactly as given.
  EXPECT_EQ(cx().spill_store().RecordFailure(39, IoOp::kWrite, "Vile.Tmp").code(),
            Code::kIoError);
  EXPECT_EQ(LastIoFailure(&cx()).name, "Vile.Tmp");
  EXPECT_EQ(LastIoFailure(&cx()).code, 39);
}

}  // namespace
}  // namespace nx::io
