/*
 * Tests the context lifecycle end to end. It covers slot and number allocation across 128 threads,
 * repeated starts, limit and directory checks, and network-name subdirectories. It also covers the
 * packed start stamp, caller and built-in callbacks, progress arithmetic, and cleanup of
 * temporary-file leftovers across processes. Last comes the ordered shutdown of parts. Most tests
 * use ContextTest, which builds a directory with net/ and tmp/ plus an ini naming them, and each
 * test shuts the calling thread's context itself through Shut. The final test uses the EngineTest
 * fixture, which provides an already running context.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/env/config.h"
#include "engine/env/context.h"
#include "engine/env/context_table.h"
#include "engine/env/io_failure.h"
#include "engine/env/lifecycle.h"
#include "engine/io/files.h"
#include "engine/io/temp_files.h"
#include "engine/os/file.h"
#include "engine/os/log_sink.h"
#include "engine/os/path.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"

namespace nx {
namespace {

using testing::ScopedEnv;
using testing::ScopedIniFile;
using testing::TempDir;

// A directory with net/ and tmp/ and a NORVEX.INI naming them, for tests that
// start and shut contexts themselves.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeSubdir("net");
    dir_.MakeSubdir("tmp");
    // The base ini has only the [Paths] section; tests that need limit keys rewrite it with extra
    // text.
    WriteIni("");
  }
  void WriteIni(const std::string& extra) {
    // The previous ini is dropped before the new one is made in the same directory, so the two
    // never exist at the same time.
    ini_.reset();
    ini_ = std::make_unique<ScopedIniFile>(
        dir_.path(), "[Paths]\nNetPath=" + dir_.Join("net") + "\nTmpPath=" + dir_.Join("tmp") +
                         "\nTrtPath=" + dir_.Join("net") + "\n" + extra);
  }
  static InitRecord SmallRecord() {
    InitRecord r;
    // A 256 KiB main heap and a 64 KiB system heap.
    r.main_heap_size = 256 << 10;
    r.system_heap_size = 64 << 10;
    return r;
  }
  static Status Shut() {
    Context* cx = CurrentContext();
    // A thread without a context counts as success, so threads whose start failed can call Shut
    // without checking.
    return cx == nullptr ? Status::Ok() : ShutContext(*cx, nullptr);
  }

  TempDir dir_{"nxctx"};
  ScopedEnv name_{"NXNAME", std::nullopt};
  std::unique_ptr<ScopedIniFile> ini_;
};

// Each of 128 threads starts a context, records its result and number, and then waits until it is
// released or picked to shut early. The main thread checks that the numbers are exactly 1 to 128.
// It then checks that its own start fails with kTooManyInstances and leaves no context. Finally it
// has thread 17 shut and expects its own next start to reuse that number.
TEST_F(ContextTest, HundredTwentyEightContextsThenTooMany) {
  constexpr int kThreads = 128;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  // -1 means no thread has been picked; -2 means the picked thread has returned from Shut.
  int shut_one = -1;  // index of the thread asked to shut early
  // Results start at 1, so a thread that never reported cannot pass for success, which is 0.
  std::vector<int> results(kThreads, 1);
  std::vector<int> numbers(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Status s = StartContext(SmallRecord());
      {
        std::unique_lock<std::mutex> lock(mu);
        results[i] = s.c_code();
        if (s.ok()) numbers[i] = CurrentContext()->number();
        ++started;
        cv.notify_all();
        // The thread keeps its context alive until it is released or picked, so all 128 slots stay
        // taken during the checks.
        cv.wait(lock, [&] { return release || shut_one == i; });
      }
      Shut().IgnoreError();
      std::lock_guard<std::mutex> lock(mu);
      if (shut_one == i) shut_one = -2;
      cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return started == kThreads; });
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], 0) << i;
  std::vector<int> sorted = numbers;
  std::sort(sorted.begin(), sorted.end());
  // Sorting and then comparing against i + 1 proves the numbers are distinct and cover 1 to 128
  // with no gaps.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(sorted[i], i + 1);
  EXPECT_EQ(LiveContextCount(), kThreads);

  // The main thread has no context yet, so this start needs a new slot and all 128 are taken.
  EXPECT_EQ(StartContext(SmallRecord()).code(), Code::kTooManyInstances);
  EXPECT_EQ(CurrentContext(), nullptr);

  {
    std::unique_lock<std::mutex> lock(mu);
    shut_one = 17;
    cv.notify_all();
    // Waits until thread 17 has set -2, which happens after its Shut returned, so the live count
    // has already dropped.
    cv.wait(lock, [&] { return shut_one == -2; });
  }
  EXPECT_EQ(LiveContextCount(), kThreads - 1);
  ASSERT_TRUE(StartContext(SmallRecord()).ok());
  EXPECT_EQ(CurrentContext()->number(), numbers[17]);  // the freed number is reused
  // The main thread shuts its own context before releasing the others, so after the joins the
  // count is 0.
  EXPECT_TRUE(Shut().ok());
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
    cv.notify_all();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(LiveContextCount(), 0);
}

// A second start on the same thread succeeds but keeps the existing context and its tables_cnt of
// 7; the live count stays at 1.
TEST_F(ContextTest, SecondStartKeepsTheFirstConfiguration) {
  InitRecord first = SmallRecord();
  first.tables_cnt = 7;
  ASSERT_TRUE(StartContext(first).ok());
  Context* cx = CurrentContext();
  InitRecord second = SmallRecord();
  second.tables_cnt = 9;
  EXPECT_TRUE(StartContext(second).ok());
  EXPECT_EQ(CurrentContext(), cx);
  EXPECT_EQ(cx->limits().tables_cnt, 7);
  EXPECT_EQ(LiveContextCount(), 1);
  EXPECT_TRUE(Shut().ok());
  EXPECT_EQ(CurrentContext(), nullptr);
  EXPECT_EQ(LiveContextCount(), 0);
}

// A tables_cnt of 97 is above 96 and an nx_handles of 9 is below 10; each is rejected and leaves
// no context. Zero values then let the ini supply TablesCnt=12, and the test checks that the slot
// vector is sized to it and that handle 0 is marked unused (255).
TEST_F(ContextTest, LimitChecksLeaveNoContext) {
  WriteIni("[Limits]\nTablesCnt=12\n");
  InitRecord r = SmallRecord();
  r.tables_cnt = 97;
  EXPECT_EQ(StartContext(r).code(), Code::kTooManyTables);
  EXPECT_EQ(CurrentContext(), nullptr);
  r.tables_cnt = 10;
  r.nx_handles = 9;
  EXPECT_EQ(StartContext(r).code(), Code::kTooFewEngineHandles);
  EXPECT_EQ(CurrentContext(), nullptr);
  r.tables_cnt = 0;  // from the key
  r.nx_handles = 0;
  ASSERT_TRUE(StartContext(r).ok());
  EXPECT_EQ(CurrentContext()->limits().tables_cnt, 12);
  EXPECT_EQ(CurrentContext()->table_slots().size(), 12u);
  EXPECT_EQ(CurrentContext()->handle_map()[0], 255);
  EXPECT_TRUE(Shut().ok());
  EXPECT_EQ(LiveContextCount(), 0);
}

TEST_F(ContextTest, MissingDirectoryFailsWithItsCode) {
  InitRecord r = SmallRecord();
  r.tmp_path = dir_.Join("absent");
  EXPECT_EQ(StartContext(r).code(), Code::kTempDirNotFound);
  // The record is reset so that only one path is wrong in each attempt.
  r = SmallRecord();
  r.trt_path = dir_.Join("absent");
  EXPECT_EQ(StartContext(r).code(), Code::kTransDirNotFound);
  EXPECT_EQ(CurrentContext(), nullptr);
}

// The name keeps its case but is cut to 8 characters, while the subdirectories use the lowercase
// form. The transaction file stays in the net directory itself rather than in the subdirectory.
TEST_F(ContextTest, NetworkNameSubdirectoriesAreCreatedAndRemoved) {
  InitRecord r = SmallRecord();
  r.net_name = "Workshop12";  // ten characters: eight are kept
  ASSERT_TRUE(StartContext(r).ok());
  Context* cx = CurrentContext();
  EXPECT_EQ(cx->net_name(), "Workshop");
  std::string net = os::FullPath(dir_.Join("net")).value();
  std::string tmp = os::FullPath(dir_.Join("tmp")).value();
  EXPECT_EQ(cx->net_dir(), net + "/workshop/");
  EXPECT_EQ(cx->tmp_dir(), tmp + "/workshop/");
  EXPECT_EQ(cx->trt_path(), net + "/NORVEX.TRT");
  EXPECT_EQ(os::GetPathKind(net + "/workshop").value(), os::PathKind::kDirectory);
  EXPECT_EQ(os::GetPathKind(tmp + "/workshop").value(), os::PathKind::kDirectory);
  // A temporary file lives in the subdirectory; NXSHUT deletes it first.
  auto id = io::CreateTempFile(*cx);
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(Shut().ok());
  EXPECT_EQ(os::GetPathKind(net + "/workshop").value(), os::PathKind::kMissing);
  EXPECT_EQ(os::GetPathKind(tmp + "/workshop").value(), os::PathKind::kMissing);
}

// A second thread starts with the same name and shuts first. The subdirectory must survive because
// the first context still names it, and it disappears only at the first context's own shutdown.
TEST_F(ContextTest, SharedNetworkNameSubdirectoryStaysWhileInUse) {
  InitRecord r = SmallRecord();
  r.net_name = "desk";
  ASSERT_TRUE(StartContext(r).ok());
  std::string net = CurrentContext()->net_dir();
  Status other;
  std::thread t([&] {
    if (!StartContext(r).ok()) return;
    other = Shut();  // the first context still works in the subdirectory
  });
  t.join();
  EXPECT_TRUE(other.ok());
  EXPECT_EQ(os::GetPathKind(net).value(), os::PathKind::kDirectory);
  EXPECT_TRUE(Shut().ok());
  EXPECT_EQ(os::GetPathKind(net).value(), os::PathKind::kMissing);
}

// A file the engine did not create keeps the subdirectory in place, yet Shut still succeeds.
TEST_F(ContextTest, NonEmptyNetworkNameSubdirectoryStays) {
  InitRecord r = SmallRecord();
  r.net_name = "desk";
  ASSERT_TRUE(StartContext(r).ok());
  std::string kept = CurrentContext()->net_dir() + "keep.txt";
  ASSERT_TRUE(os::File::Create(kept, os::CreateMode::kTruncate).ok());
  EXPECT_TRUE(Shut().ok());
  EXPECT_EQ(os::GetPathKind(kept).value(), os::PathKind::kFile);
}

TEST_F(ContextTest, StartDateAndTimeArePacked) {
  ASSERT_TRUE(StartContext(SmallRecord()).ok());
  Context* cx = CurrentContext();
  // In the FAT date layout, the year counted from 1980 occupies bits 9 to 15 and the month bits 5
  // to 8. In the time layout, the hour occupies bits 11 to 15.
  int year = 1980 + (cx->start_date() >> 9);
  int month = (cx->start_date() >> 5) & 0xF;
  EXPECT_GE(year, 2024);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_LT(cx->start_time() >> 11, 24);
  EXPECT_TRUE(Shut().ok());
}

// Callbacks of a caller, recording their arguments.
struct Calls {
  std::vector<int> errors;
  int yields = 0;
  std::vector<std::string> infos;
};
// The callbacks are plain function pointers with no user data, so they record into a global, and
// each test resets it first.
Calls g_calls;
int32_t RecordError(int32_t n) {
  g_calls.errors.push_back(n);
  return 0;
}
int32_t RecordYield() {
  ++g_calls.yields;
  return 0;
}
// Records the message, c, b and then the table name read from a as a C string, so Info(a, 2, 30,
// 4) is recorded as "4:30,2,PROBLEM".
int32_t RecordInfo(intptr_t a, int32_t b, int32_t c, int32_t message) {
  g_calls.infos.push_back(std::to_string(message) + ":" + std::to_string(c) + "," +
                          std::to_string(b) + "," + reinterpret_cast<const char*>(a));
  return 0;
}

TEST_F(ContextTest, FailuresOfStartReachTheCallerCallback) {
  g_calls = {};
  InitRecord r = SmallRecord();
  r.callbacks.error = &RecordError;
  r.tables_cnt = 97;
  EXPECT_EQ(StartContext(r).code(), Code::kTooManyTables);
  // The failed start still reaches the error callback given in the record, even though no context
  // remains afterwards.
  EXPECT_EQ(g_calls.errors, std::vector<int>{65});
  r.callbacks.error = NoCallback<ErrorCallback>();
  EXPECT_EQ(StartContext(r).code(), Code::kTooManyTables);
  EXPECT_EQ(g_calls.errors.size(), 1u);  // -1 means no callback at all
}

TEST_F(ContextTest, CallbacksGetTheirArguments) {
  g_calls = {};
  InitRecord r = SmallRecord();
  r.callbacks.error = &RecordError;
  r.callbacks.yield = &RecordYield;
  r.callbacks.info = &RecordInfo;
  ASSERT_TRUE(StartContext(r).ok());
  Context* cx = CurrentContext();
  ReportFailure(*cx, Status(Code::kRecordLocked));
  EXPECT_EQ(g_calls.errors, std::vector<int>{46});
  const char* table = "PROBLEM";
  cx->callbacks().Info(*cx, reinterpret_cast<intptr_t>(table), 2, 30, 4);
  ASSERT_EQ(g_calls.infos.size(), 1u);
  EXPECT_EQ(g_calls.infos[0], "4:30,2,PROBLEM");
  cx->callbacks().Yield(*cx);
  EXPECT_EQ(g_calls.yields, 1);
  // The guard: no yield while one runs.
  cx->yield_guard() = true;
  cx->callbacks().Yield(*cx);
  cx->yield_guard() = false;
  EXPECT_EQ(g_calls.yields, 1);
  EXPECT_TRUE(Shut().ok());
}

// With a total of 100, a step of 60 gives 60. A step of 41 would give 101, so it is dropped. A
// step of 40 then reaches 100, which is the full 196-wide bar.
TEST_F(ContextTest, BuiltInProgressIgnoresAStepPastTheTotal) {
  ASSERT_TRUE(StartContext(SmallRecord()).ok());
  Context* cx = CurrentContext();
  HostCallbacks& cb = cx->callbacks();
  cb.ProgressStart(*cx, "KLIENT", 100, 0);
  EXPECT_TRUE(cx->progress().open);
  cb.ProgressStep(*cx, 60);
  EXPECT_EQ(cx->progress().done, 60u);
  cb.ProgressStep(*cx, 41);  // would pass the total
  EXPECT_EQ(cx->progress().done, 60u);
  cb.ProgressStep(*cx, 40);
  EXPECT_EQ(cx->progress().done, 100u);
  EXPECT_EQ(cx->progress().BarWidth(196), 196u);
  // While a bar is open, a new start does not replace its total.
  cb.ProgressStart(*cx, "OTHER", 5, 0);  // a second start changes nothing
  EXPECT_EQ(cx->progress().total, 100u);
  cb.ProgressDone(*cx);
  EXPECT_FALSE(cx->progress().open);
  EXPECT_EQ(cx->progress().total, 0u);
  EXPECT_TRUE(Shut().ok());
}

TEST(ProgressStateTest, LargeTotalsDoNotOverflow) {
  ProgressState p;
  p.open = true;
  p.total = 4000000000u;
  p.done = 2000000000u;
  // The expected 98 means 2000000000 * 196, about 3.9e11, must be computed beyond 32 bits. A zero
  // total gives 0 instead of a division.
  EXPECT_EQ(p.BarWidth(196), 98u);
  p.total = 0;
  EXPECT_EQ(p.BarWidth(196), 0u);
}

// The parent holds number 1 and an open temporary file. A child process takes number 2 and, at its
// start, must delete the leftover whose owner is gone while keeping the parent's file, whose owner
// is alive.
TEST_F(ContextTest, LeftoversOfADeadOwnerGoAndALiveOwnersStay) {
  ASSERT_TRUE(StartContext(SmallRecord()).ok());
  Context* cx = CurrentContext();
  ASSERT_EQ(cx->number(), 1);
  std::string mine;
  auto id = io::CreateTempFile(*cx, &mine);
  ASSERT_TRUE(id.ok());
  // A leftover of number 2, whose owner is gone.
  std::string leftover = dir_.WriteFile("tmp/ZZZZZZZZ.~AC", "old");
  std::string tmp_dir = cx->tmp_dir();

  testing::ChildResult child = testing::RunInChild([&] {
    if (!StartContext(SmallRecord()).ok()) return 10;
    Context* other = CurrentContext();
    if (other == nullptr || other->number() != 2) return 11;
    if (os::GetPathKind(leftover).value() != os::PathKind::kMissing) return 12;
    if (os::GetPathKind(mine).value() != os::PathKind::kFile) return 13;
    auto theirs = io::CreateTempFile(*other);
    if (!theirs.ok()) return 14;
    return Shut().ok() ? 0 : 15;
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(os::GetPathKind(mine).value(), os::PathKind::kFile);
  auto left = os::FindFiles(tmp_dir, "*.~ac");
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());  // the child deleted its own at NXSHUT
  // The parent closes its file before Shut, and shutdown then removes it.
  ASSERT_TRUE(io::CloseFile(*cx, *id).ok());
  EXPECT_TRUE(Shut().ok());
  EXPECT_EQ(os::GetPathKind(mine).value(), os::PathKind::kMissing);
}

TEST_F(ContextTest, BuiltInCallbacksWriteOneLineEach) {
  std::string log = dir_.Join("engine.log");
  ScopedEnv nxlog("NXLOG", log);
  // NXLOG points at a file and the sink is reset, so the built-in callbacks write there;
  // ProgressDone adds no line of its own.
  os::ResetLogSink();
  ASSERT_TRUE(StartContext(SmallRecord()).ok());
  Context* cx = CurrentContext();
  ReportFailure(*cx, Status(Code::kRecordLocked));
  RecordIoFailure(cx, 5, 1, "/data/klient.ndt").IgnoreError();
  RecordIoFailure(cx, 80, 3, "/data/klient.ndt").IgnoreError();  // no message for this one
  const char* table = "PROBLEM";
  cx->callbacks().Info(*cx, reinterpret_cast<intptr_t>(table), 3, 10, 9);
  cx->callbacks().ProgressStart(*cx, "KLIENT", 10, 7);
  cx->callbacks().ProgressDone(*cx);
  EXPECT_TRUE(Shut().ok());
  {
    // The sink is reset again with NXLOG unset before the log is read back.
    ScopedEnv off("NXLOG", std::nullopt);
    os::ResetLogSink();
  }
  EXPECT_EQ(dir_.ReadFile("engine.log"),
            "DLL Norvex message: Record(s) locked\n"
            "Norvex IO error: Reading the file: /data/klient.ndt Access denied\n"
            "DLL Norvex message: 10 record(s) imported. 3 denyed record(s) out to table PROBLEM\n"
            "DLL Norvex message: Table KLIENT importing . . .\n");
}

// A part whose shutdown fails, and one that throws.
struct FailingPart : ContextPart {
  explicit FailingPart(std::vector<int>* order, int id) : order_(order), id_(id) {}
  Status Shutdown(Context&) override {
    order_->push_back(id_);
    // Part 2 throws instead of returning a Status.
    if (id_ == 2) throw std::runtime_error("broken");
    return id_ == 0 ? Status(Code::kLogCorrupted) : Status::Ok();
  }
  std::vector<int>* order_;
  int id_;
};

// The parts are installed in reverse but shut in PartId order. Part 0 fails, part 1 succeeds and
// part 2 throws. The result comes from the throw, each failure is reported once, and the context
// is gone in either case.
TEST_F(ContextTest, ShutStopsPartsInOrderAndEndsTheContextWhateverTheyGive) {
  g_calls = {};
  InitRecord r = SmallRecord();
  r.callbacks.error = &RecordError;
  ASSERT_TRUE(StartContext(r).ok());
  Context* cx = CurrentContext();
  std::vector<int> order;
  cx->set_part(PartId::kCoders, std::make_unique<FailingPart>(&order, 2));
  cx->set_part(PartId::kTables, std::make_unique<FailingPart>(&order, 1));
  cx->set_part(PartId::kTransactions, std::make_unique<FailingPart>(&order, 0));
  Status s = Shut();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(s.code(), Code::kUnknown);  // the last failing step
  EXPECT_EQ(g_calls.errors, (std::vector<int>{80, 101}));
  EXPECT_EQ(CurrentContext(), nullptr);
  EXPECT_EQ(LiveContextCount(), 0);
}

class FixtureTest : public testing::EngineTest {};

// The fixture's context uses 10 tables and 40 handles, not the Limits defaults, and the file table
// capacity follows the handle count. Its number 1 gives the letters "AB".
TEST_F(FixtureTest, RunsInAFreshContext) {
  EXPECT_EQ(cx().limits().tables_cnt, 10);
  EXPECT_EQ(cx().limits().nx_handles, 40);
  EXPECT_EQ(cx().files().capacity(), 40);
  EXPECT_EQ(cx().number(), 1);
  EXPECT_EQ(cx().letters(), "AB");
  EXPECT_EQ(LiveContextCount(), 1);
}

}  // namespace
}  // namespace nx
