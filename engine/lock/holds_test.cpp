// Holds of records and tables: one user's rules, two users in two processes
// and two contexts of one process, dead holders, and many processes counting
// through held records.
#include "engine/lock/holds.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/lock/lock_table_test.h"
#include "engine/lock/lock_file.h"
#include "engine/os/file.h"
#include "engine/os/path.h"
#include "engine/record/record_store.h"
#include "engine/table/open_table.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::lock {
namespace {

class HoldsTest : public LockTableTest {
 protected:
  bool SharedTableMark() {
    auto bytes = os::ReadWholeFile(Name() + ".nlk");
    return bytes.ok() && bytes->size() >= 32 && (*bytes)[10] != 0;
  }
  // Sets record 3's bit in the shared file in place (its users keep it open).
  void MarkSharedBit3() {
    auto f = os::File::Open(Name() + ".nlk", os::Access::kReadWrite);
    ASSERT_TRUE(f.ok());
    uint8_t b = 0;
    ASSERT_TRUE(f->ReadExactAt(32, std::span<uint8_t>(&b, 1)).ok());
    b |= 0x08;
    ASSERT_TRUE(f->WriteAt(32, std::span<const uint8_t>(&b, 1)).ok());
  }
  // Own lock files of "stock" left anywhere under the net files directory.
  int OwnFilesLeft() {
    int n = 0;
    for (std::string d : {net_dir(), net_dir() + "/alpha", net_dir() + "/beta",
                          net_dir() + "/gamma"}) {
      auto found = os::FindFiles(d, "stock.!??");
      if (found.ok()) n += static_cast<int>(found->size());
    }
    return n;
  }
};

Code CodeOf(const Status& s) { return s.code(); }

TEST_F(HoldsTest, OneUsersRules) {
  MakeTable(3);
  int h = Open();
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 1)), Code::kOk);
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 1)), Code::kRecordsLockedTwice);
  std::vector<uint8_t> out(kRecordLength);
  EXPECT_EQ(CodeOf(HoldReadRecord(cx(), h, 1, out)), Code::kRecordLocked);
  EXPECT_EQ(CodeOf(HoldReadRecord(cx(), h, 2, out)), Code::kOk);
  EXPECT_EQ(std::memcmp(out.data(), "rec", 3), 0);
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 0)), Code::kInvalidRecordNumber);
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 4)), Code::kInvalidRecordNumber);
  EXPECT_EQ(SharedBitmap(), std::vector<uint8_t>{0x06});

  Holder who;
  ASSERT_TRUE(*WhoHoldsRecord(cx(), Name(), 2, &who));
  EXPECT_EQ(who.net_name, "alpha");
  EXPECT_EQ(who.context_number, cx().number());
  EXPECT_FALSE(*WhoHoldsRecord(cx(), Name(), 3, nullptr));

  // A modify needs the hold outside a transaction.
  auto rec = Rec(7);
  EXPECT_EQ(CodeOf(record::ModifyRecord(cx(), h, 3, rec).status()), Code::kRecordMustBeLocked);
  EXPECT_TRUE(record::ModifyRecord(cx(), h, 1, rec).ok());
  // A delete needs none, and clears the record's bits.
  EXPECT_TRUE(record::DeleteRecord(cx(), h, 2).ok());
  EXPECT_FALSE(*WhoHoldsRecord(cx(), Name(), 2, nullptr));
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 2)), Code::kRecordDeleted);
  EXPECT_EQ(CodeOf(ReleaseRecord(cx(), h, 1)), Code::kOk);
  EXPECT_EQ(SharedBitmap(), std::vector<uint8_t>{0x00});

  // The table: held over the caller's own record holds, then nothing else.
  ASSERT_TRUE(HoldRecord(cx(), h, 3).ok());
  EXPECT_EQ(CodeOf(HoldTable(cx(), h)), Code::kOk);
  EXPECT_TRUE(SharedTableMark());
  ASSERT_TRUE(*WhoHoldsTable(cx(), Name(), &who));
  EXPECT_EQ(CodeOf(HoldTable(cx(), h)), Code::kTableLocked);
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 1)), Code::kTableLocked);
  // The holder of the table changes any record without holding it.
  EXPECT_TRUE(record::ModifyRecord(cx(), h, 1, rec).ok());
  EXPECT_TRUE(record::AddRecord(cx(), h, rec).ok());
  EXPECT_EQ(CodeOf(ReleaseTable(cx(), h)), Code::kOk);
  EXPECT_FALSE(SharedTableMark());
  EXPECT_FALSE(*WhoHoldsTable(cx(), Name(), nullptr));

  // Closing ends every hold of the user and removes its own lock file.
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(SharedBitmap(), std::vector<uint8_t>{0x00});
  EXPECT_EQ(OwnFilesLeft(), 0);
}

TEST_F(HoldsTest, TablesThatAreNotNetworkTablesHoldNothing) {
  MakeTable(2);
  int h = Open(0);
  EXPECT_TRUE(HoldRecord(cx(), h, 1).ok());
  EXPECT_TRUE(HoldRecord(cx(), h, 1).ok());
  EXPECT_TRUE(HoldTable(cx(), h).ok());
  EXPECT_FALSE(*WhoHoldsRecord(cx(), Name(), 1, nullptr));
  auto rec = Rec(3);
  EXPECT_TRUE(record::ModifyRecord(cx(), h, 2, rec).ok());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(OwnFilesLeft(), 0);
}

TEST_F(HoldsTest, AnotherUsersHolds) {
  MakeTable(3);
  std::string name = Name();
  InitRecord beta = OtherUser("beta");
  nx::testing::BackgroundChild child([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    if (!HoldRecord(c, *t, 2).ok()) return 12;
    return 0;
  });
  ASSERT_TRUE(child.ready());
  int h = Open();
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 2)), Code::kRecordLocked);
  std::vector<uint8_t> out(kRecordLength);
  EXPECT_EQ(CodeOf(HoldReadRecord(cx(), h, 2, out)), Code::kRecordLocked);
  Holder who;
  ASSERT_TRUE(*WhoHoldsRecord(cx(), Name(), 2, &who));
  EXPECT_EQ(who.net_name, "beta");
  EXPECT_NE(who.context_number, cx().number());
  // Releasing another's hold changes nothing.
  EXPECT_EQ(CodeOf(ReleaseRecord(cx(), h, 2)), Code::kOk);
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 2)), Code::kRecordLocked);
  auto rec = Rec(1);
  EXPECT_EQ(CodeOf(record::ModifyRecord(cx(), h, 2, rec).status()), Code::kRecordLocked);
  EXPECT_EQ(CodeOf(record::DeleteRecord(cx(), h, 2)), Code::kRecordLocked);
  // The table cannot be held while another user holds a record of it.
  EXPECT_EQ(CodeOf(HoldTable(cx(), h)), Code::kRecordLocked);
  EXPECT_FALSE(SharedTableMark());
  EXPECT_TRUE(HoldRecord(cx(), h, 3).ok());

  // The holder dies: its claim is free, so its holds are reclaimed by the
  // next user who meets them.
  child.Kill();
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 2)), Code::kOk);
  EXPECT_EQ(OwnFilesLeft(), 1);  // only this user's
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(SharedBitmap(), std::vector<uint8_t>{0x00});
  EXPECT_EQ(OwnFilesLeft(), 0);
}

TEST_F(HoldsTest, AnotherUserHoldingTheTable) {
  MakeTable(2);
  std::string name = Name();
  InitRecord beta = OtherUser("beta");
  nx::testing::BackgroundChild child([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    return HoldTable(c, *t).ok() ? 0 : 12;
  });
  ASSERT_TRUE(child.ready());
  int h = Open();
  auto rec = Rec(1);
  EXPECT_EQ(CodeOf(record::AddRecord(cx(), h, rec).status()), Code::kTableLocked);
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 1)), Code::kTableLocked);
  EXPECT_EQ(CodeOf(HoldTable(cx(), h)), Code::kTableLocked);
  EXPECT_EQ(CodeOf(ReleaseTable(cx(), h)), Code::kTableLocked);
  Holder who;
  ASSERT_TRUE(*WhoHoldsTable(cx(), Name(), &who));
  EXPECT_EQ(who.net_name, "beta");
  child.Kill();
  EXPECT_TRUE(record::AddRecord(cx(), h, rec).ok());
  EXPECT_FALSE(SharedTableMark());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

TEST_F(HoldsTest, ReopeningUnderTheSameNameAndNumberVoidsTheOldHolds) {
  MakeTable(3);
  std::string name = Name();
  InitRecord beta = OtherUser("beta");
  // A user holds record 1 and dies without closing.
  nx::testing::BackgroundChild first([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    return HoldRecord(c, *t, 1).ok() ? 0 : 12;
  });
  ASSERT_TRUE(first.ready());
  first.Kill();
  EXPECT_EQ(SharedBitmap(), std::vector<uint8_t>{0x02});
  EXPECT_EQ(OwnFilesLeft(), 1);
  // The same network name and number start again (the number is the first
  // free one after this context's) and open the table: the hold is gone.
  auto again = nx::testing::RunInChild([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    if (!HoldRecord(c, *t, 1).ok()) return 12;
    return table::CloseTable(c, *t).ok() ? 0 : 13;
  });
  ASSERT_TRUE(again.exited);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(SharedBitmap(), std::vector<uint8_t>{0x00});
  EXPECT_EQ(OwnFilesLeft(), 0);
}

// A dead user's own file may name a record a live user holds (a crash
// between the two writes of a hold): reclaiming it never wipes the live hold.
TEST_F(HoldsTest, ReclaimingNeverWipesALiveHold) {
  MakeTable(3);
  int h = Open();
  ASSERT_TRUE(HoldRecord(cx(), h, 2).ok());
  // Context number 127 ("HP") is claimed by nobody: its file is a leftover
  // that holds records 2 and 3; the shared file shows record 3 held.
  std::vector<uint8_t> dead(33, 0);
  LockFileHeader{table::FileType::kOwnLock, false}.EncodeTo(
      std::span<uint8_t, 32>(dead.data(), 32));
  dead[32] = 0x0C;
  os::MakeDirectory(net_dir() + "/beta").IgnoreError();
  ASSERT_TRUE(os::ReplaceFileContents(net_dir() + "/beta/stock.!hp", dead).ok());
  MarkSharedBit3();
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 3)), Code::kOk);  // reclaimed on the conflict
  EXPECT_EQ(SharedBitmap(), std::vector<uint8_t>{0x0C});  // record 2 is still held
  Holder who;
  ASSERT_TRUE(*WhoHoldsRecord(cx(), Name(), 2, &who));
  EXPECT_EQ(who.context_number, cx().number());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(OwnFilesLeft(), 0);
}

// The network-name subdirectory, where a user's own lock files live, is
// shared by every context of that name on the machine: one process's NXSHUT
// leaves it while another process of the same name uses it (even before
// that one has put a file there), and removes it once nobody does.
TEST_F(HoldsTest, ANetworkNameSubdirectoryInUseByAnotherProcessStays) {
  MakeTable(1);
  std::string name = Name();
  std::string beta_dir = net_dir() + "/beta";
  InitRecord beta = OtherUser("beta");
  nx::testing::BackgroundChild user([&]() -> int { return StartContext(beta).ok() ? 0 : 10; });
  ASSERT_TRUE(user.ready());
  ASSERT_EQ(os::GetPathKind(beta_dir).value(), os::PathKind::kDirectory);
  auto start_and_shut = [&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    return ShutContext(*CurrentContext(), nullptr).ok() ? 0 : 11;
  };
  auto shut = nx::testing::RunInChild(start_and_shut);
  ASSERT_TRUE(shut.exited);
  EXPECT_EQ(shut.exit_code, 0);
  EXPECT_EQ(os::GetPathKind(beta_dir).value(), os::PathKind::kDirectory);
  // A third process of the name works in it: holds a record and closes.
  auto third = nx::testing::RunInChild([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    if (!HoldRecord(c, *t, 1).ok()) return 12;
    return table::CloseTable(c, *t).ok() ? 0 : 13;
  });
  ASSERT_TRUE(third.exited);
  EXPECT_EQ(third.exit_code, 0);
  user.Kill();
  shut = nx::testing::RunInChild(start_and_shut);
  ASSERT_TRUE(shut.exited);
  EXPECT_EQ(shut.exit_code, 0);
  EXPECT_EQ(os::GetPathKind(beta_dir).value(), os::PathKind::kMissing);
}

// Two processes of one network name start, hold a record, close and shut
// over and over at the same time: neither ever finds its subdirectory gone.
TEST_F(HoldsTest, TwoProcessesOfOneNameStartAndShutTogether) {
  MakeTable(2);
  std::string name = Name();
  InitRecord beta = OtherUser("beta");
  auto rounds = [&](uint32_t record) -> int {
    for (int i = 0; i < 60; ++i) {
      if (!StartContext(beta).ok()) return 10;
      Context& c = *CurrentContext();
      auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
      if (!t.ok()) return 11;
      if (!HoldRecord(c, *t, record).ok()) return 12;
      if (!table::CloseTable(c, *t).ok()) return 13;
      if (!ShutContext(c, nullptr).ok()) return 14;
    }
    return 0;
  };
  pid_t pids[2];
  for (uint32_t k = 0; k < 2; ++k) {
    pids[k] = fork();
    ASSERT_GE(pids[k], 0);
    if (pids[k] == 0) _exit(rounds(k + 1));
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(os::GetPathKind(net_dir() + "/beta").value(), os::PathKind::kMissing);
  EXPECT_EQ(SharedBitmap(), std::vector<uint8_t>{0x00});
}

// Two contexts of one process (two threads) on one table: each has its own
// holds, and closing one context's handle never releases the other's.
TEST_F(HoldsTest, TwoContextsOfOneProcess) {
  MakeTable(6);
  std::string name = Name();
  InitRecord init = InitRecordFor();
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;
  int thread_result = -1;
  std::thread other([&] {
    auto step = [&](int s) {
      std::unique_lock<std::mutex> l(m);
      stage = s;
      cv.notify_all();
      cv.wait(l, [&] { return stage == s + 1; });
    };
    int result = 0;
    if (!StartContext(init).ok()) result = 10;
    Context* c = CurrentContext();
    int t = -1;
    if (result == 0) {
      auto opened = table::OpenTableByName(*c, name, "", "", open_flags::kNetwork);
      if (!opened.ok()) result = 11; else t = *opened;
    }
    if (result == 0 && !HoldRecord(*c, t, 5).ok()) result = 12;
    thread_result = result;
    step(1);
    if (result == 0 && !table::CloseTable(*c, t).ok()) thread_result = 13;
    if (c != nullptr) ShutContext(*c, nullptr).IgnoreError();
    std::lock_guard<std::mutex> l(m);
    stage = 3;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return stage == 1; });
  }
  ASSERT_EQ(thread_result, 0);
  int h = Open();
  ASSERT_TRUE(HoldRecord(cx(), h, 6).ok());
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 5)), Code::kRecordLocked);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  h = Open();
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 5)), Code::kRecordLocked);
  Holder who;
  ASSERT_TRUE(*WhoHoldsRecord(cx(), Name(), 5, &who));
  EXPECT_NE(who.context_number, cx().number());
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 6)), Code::kOk);  // its own old hold ended at close
  {
    std::unique_lock<std::mutex> l(m);
    stage = 2;
    cv.notify_all();
    cv.wait(l, [&] { return stage == 3; });
  }
  other.join();
  EXPECT_EQ(thread_result, 0);
  EXPECT_EQ(CodeOf(HoldRecord(cx(), h, 5)), Code::kOk);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(OwnFilesLeft(), 0);
}

// The counting workers: |iterations| times, hold a random record, add 1 to
// its counter and release it; the number of completed increments goes to a
// file named after the worker. A worker started with |die_holding| holds a
// record and then waits to be killed.
int CountingWorker(const InitRecord& init, const std::string& name, const std::string& report,
                   int seed, int iterations) {
  if (!StartContext(init).ok()) return 10;
  Context& c = *CurrentContext();
  auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
  if (!t.ok()) return 11;
  std::mt19937 rng(static_cast<uint32_t>(seed));
  int done = 0;
  std::vector<uint8_t> rec(kRecordLength);
  for (int i = 0; i < iterations; ++i) {
    uint32_t r = 1 + rng() % 100;
    Status held = HoldReadRecord(c, *t, r, rec);
    if (held.code() == Code::kRecordLocked) continue;  // someone else has it now
    if (!held.ok()) return 12;
    StoreLe32(rec.data() + 4, LoadLe32(rec.data() + 4) + 1);
    if (!record::ModifyRecord(c, *t, r, rec).ok()) return 13;
    ++done;
    if (!ReleaseRecord(c, *t, r).ok()) return 14;
  }
  if (!table::CloseTable(c, *t).ok()) return 15;
  std::string text = std::to_string(done);
  auto f = os::File::Create(report, os::CreateMode::kTruncate);
  if (!f.ok() || !f->WriteAt(0, std::span<const uint8_t>(
                                     reinterpret_cast<const uint8_t*>(text.data()), text.size()))
                      .ok())
    return 16;
  return 0;
}

class CountingTest : public HoldsTest, public ::testing::WithParamInterface<int> {};

TEST_P(CountingTest, SumOfCountersEqualsCompletedIncrements) {
  const int workers = GetParam();
  constexpr int kIterations = 1000;
  MakeTable(100);
  std::string name = Name();
  std::vector<pid_t> pids;
  for (int w = 0; w < workers; ++w) {
    InitRecord init = OtherUser(w % 2 ? "beta" : "gamma");
    std::string report = dir().Join("done" + std::to_string(w));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(CountingWorker(init, name, report, 17 + w, kIterations));
    pids.push_back(pid);
  }
  // One more worker holds a record and is killed while holding it: the others
  // go on, and its hold does not outlive it.
  InitRecord doomed_init = OtherUser("beta");
  nx::testing::BackgroundChild doomed([&]() -> int {
    if (!StartContext(doomed_init).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    for (uint32_t r = 1; r <= 100; ++r)
      if (HoldRecord(c, *t, r).ok()) return 0;
    return 12;
  });
  ASSERT_TRUE(doomed.ready());
  doomed.Kill();
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  uint64_t completed = 0;
  for (int w = 0; w < workers; ++w) completed += std::stoul(dir().ReadFile("done" + std::to_string(w)));
  EXPECT_GT(completed, 0u);

  int h = Open();
  uint64_t sum = 0;
  std::vector<uint8_t> rec(kRecordLength);
  for (uint32_t r = 1; r <= 100; ++r) {
    ASSERT_TRUE(record::ReadRecord(cx(), h, r, nullptr, rec).ok());
    sum += LoadLe32(rec.data() + 4);
  }
  EXPECT_EQ(sum, completed);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(lock::CountBits(SharedBitmap()), 0u);
  EXPECT_FALSE(SharedTableMark());
  EXPECT_EQ(OwnFilesLeft(), 0);
}

INSTANTIATE_TEST_SUITE_P(Processes, CountingTest, ::testing::Values(2, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Processes"; });

}  // namespace
}  // namespace nx::lock
