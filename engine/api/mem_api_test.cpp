// The memory layer's exports, driven as a caller would: through NXINIT on
// the test thread and on helper threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/env/context_table.h"
#include "engine/mem/virtual_file.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx {
namespace {

// Builds an init record with all three paths set to the temp directory, every callback set to
// NX_NO_CALLBACK, a 1 MB main heap and a 64 KB system heap. The heap bounds the tests check come
// from these two sizes. The paths point into dir's string, so dir must outlive the record.
TNxInitRec Record(const std::string& dir) {
  TNxInitRec r;
  // Zeroes every field that is not assigned below.
  std::memset(&r, 0, sizeof r);
  r.TmpPath = dir.c_str();
  r.NetPath = dir.c_str();
  r.TrtPath = dir.c_str();
  r.Inf = NX_NO_CALLBACK(TUFINF);
  r.Iom = NX_NO_CALLBACK(TUFIOM);
  r.Erm = NX_NO_CALLBACK(TUFERM);
  r.Pis = NX_NO_CALLBACK(TUFPIS);
  r.Pip = NX_NO_CALLBACK(TUFPIP);
  r.Pid = NX_NO_CALLBACK(TUFPID);
  r.Yld = NX_NO_CALLBACK(TUFYLD);
  r.MainHeapSize = 1 << 20;
  r.SysHeapSize = 65536;
  return r;
}

// A helper thread that runs steps handed to it, one at a time.
class Worker {
 public:
  // thread_ is declared last, so the mutex, condition variable, job and flag are all built before
  // Loop starts running.
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    // The last job sets done_, so Loop leaves its while loop after running it, and join can then
    // return.
    Run([this] { done_ = true; });
    thread_.join();
  }
  // Blocks until Loop clears job_. Each step has therefore finished on the worker thread, and its
  // writes are visible, before Run returns.
  void Run(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mu_);
    job_ = std::move(fn);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !job_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!done_) {
      cv_.wait(lock, [this] { return static_cast<bool>(job_); });
      job_();
      // Clearing job_ is what wakes the waiting Run and lets it return.
      job_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool done_ = false;
  std::thread thread_;
};

class MemApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points NORVEX_INI at an empty INI file in the temp directory. Global init then runs,
    // followed by NXINIT for the test thread; TearDown pairs that with NXSHUT.
    ini_ = std::make_unique<testing::ScopedEnv>("NORVEX_INI", dir_.WriteFile("NORVEX.INI", ""));
    ASSERT_EQ(NXGLOBALINIT(nullptr), 0);
    TNxInitRec r = Record(dir_.path());
    ASSERT_EQ(NXINIT(&r, sizeof r), 0);
  }
  void TearDown() override { EXPECT_EQ(NXSHUT(), 0); }

  testing::TempDir dir_{"nxmemapi"};
  std::unique_ptr<testing::ScopedEnv> ini_;
};

// A negative argument returns the current limit without changing it: -7 gives 1000, and 0 still
// finds 1000. Zero sets the limit, and the final -1 reads the 0 back.
TEST_F(MemApiTest, VileLimitGivesThePreviousLimit) {
  EXPECT_EQ(NXVILELIMIT(-1), 0);
  EXPECT_EQ(NXVILELIMIT(1000), 0);
  EXPECT_EQ(NXVILELIMIT(-7), 1000);
  EXPECT_EQ(NXVILELIMIT(0), 1000);
  EXPECT_EQ(NXVILELIMIT(-1), 0);
}

// Heap 1 is the main heap and 0 the system heap. A 100000-byte main-heap block lowers main free
// space by at least that much and leaves the system heap alone. Freeing the block restores the
// first reading exactly.
TEST_F(MemApiTest, FreeBytesOfEachHeap) {
  const int32_t tid = gettid();
  int32_t main_free = NXMEMOAVAILBYTASK(tid, 1);
  int32_t sys_free = NXMEMOAVAILBYTASK(tid, 0);
  EXPECT_GT(main_free, 65536);
  EXPECT_LE(main_free, (1 << 20) + 4096);
  EXPECT_GT(sys_free, 0);
  EXPECT_LE(sys_free, 65536);
  auto block = CurrentContext()->main_heap().Alloc(100000);
  ASSERT_TRUE(block.ok());
  EXPECT_LE(NXMEMOAVAILBYTASK(tid, 1), main_free - 100000);
  EXPECT_EQ(NXMEMOAVAILBYTASK(tid, 0), sys_free);
  ASSERT_TRUE(CurrentContext()->main_heap().Free(*block).ok());
  EXPECT_EQ(NXMEMOAVAILBYTASK(tid, 1), main_free);
}

TEST_F(MemApiTest, OtherThreadsHeapsAreReadOrRefused) {
  Worker worker;
  int32_t worker_tid = 0;
  worker.Run([&] { worker_tid = gettid(); });
  // A thread without a context has no heaps.
  EXPECT_EQ(NXMEMOAVAILBYTASK(worker_tid, 1), 0);
  // With no context found for the thread, both calls return 0. Calling from the context-less
  // worker itself gives -87.
  EXPECT_EQ(NXPRINTNORVEXHEAP(worker_tid, 1), 0);
  // ...and may not call at all.
  int32_t from_worker = 0;
  worker.Run([&] { from_worker = NXMEMOAVAILBYTASK(gettid(), 1); });
  EXPECT_EQ(from_worker, -87);

  TNxInitRec r = Record(dir_.path());
  int32_t init = -1;
  worker.Run([&] { init = NXINIT(&r, sizeof r); });
  ASSERT_EQ(init, 0);
  // Once NXINIT has run on the worker, its heaps can be read from this thread. After the worker's
  // NXSHUT they read as 0 again.
  EXPECT_GT(NXMEMOAVAILBYTASK(worker_tid, 1), 65536);
  EXPECT_GT(NXMEMOAVAILBYTASK(worker_tid, 0), 0);
  // A listing shows block contents the owner may be changing: refused.
  EXPECT_EQ(NXPRINTNORVEXHEAP(worker_tid, 1), -43);
  int32_t shut = -1;
  worker.Run([&] { shut = NXSHUT(); });
  EXPECT_EQ(shut, 0);
  EXPECT_EQ(NXMEMOAVAILBYTASK(worker_tid, 1), 0);
}

TEST_F(MemApiTest, ListingIsAppendedToTheDumpFileInTheCurrentDirectory) {
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The dump file name is relative, so the working directory is moved into the temp directory
  // while both listings are written.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  int32_t first = NXPRINTNORVEXHEAP(gettid(), 1);
  int32_t second = NXPRINTNORVEXHEAP(gettid(), 0);
  ASSERT_EQ(chdir(old_cwd), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  std::string text = dir_.ReadFile("NxHeap.dmp");
  size_t ends = 0;
  // Counts occurrences of the end marker. Two calls append two listings, so two markers are
  // expected.
  for (size_t at = text.find("===================\n\n"); at != std::string::npos;
       at = text.find("===================\n\n", at + 1)) {
    ++ends;
  }
  EXPECT_EQ(ends, 2u);
  EXPECT_NE(text.find("  free  |"), std::string::npos);
}

TEST_F(MemApiTest, SqueezeMovesRegisteredSystemHeapBlocks) {
  Heap& sys = CurrentContext()->system_heap();
  // Freeing the 1000-byte gap below held leaves room for the squeeze to move held downward. The
  // pointer is registered, so the squeeze updates it, and the 0x3C filler checks that the contents
  // moved with it.
  void* gap = *sys.Alloc(1000);
  void* held = *sys.Alloc(64);
  std::memset(held, 0x3C, 64);
  ASSERT_TRUE(sys.Free(gap).ok());
  sys.RegisterHolder(&held);
  void* const before = held;
  EXPECT_EQ(NXSQUEEZETABLELIST(), 0);
  sys.UnregisterHolder(&held);
  EXPECT_LT(held, before);
  EXPECT_EQ(static_cast<uint8_t*>(held)[63], 0x3C);
  ASSERT_TRUE(sys.Free(held).ok());
}

TEST_F(MemApiTest, SpilledWritePastTheVileLimitIsAnIoFailure) {
  Context& cx = *CurrentContext();
  // With a 200000-byte limit, 200 items of 1000 bytes fit exactly and the 201st write fails. The
  // 4000-item file is larger than the 1 MB heap, so it is spilled from the start.
  EXPECT_EQ(NXVILELIMIT(200000), 0);
  VirtualFileEnv env{&cx.main_heap(), &cx.spill_store(), &cx.vile()};
  auto file = VirtualFile::Create(env, 1000, 4000);  // 4 MB: more than the 1 MB heap
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->spilled());
  std::vector<uint8_t> item(1000, 0x11);
  for (uint32_t i = 0; i < 200; ++i) ASSERT_TRUE((*file)->Write(i, 1, item.data()).ok());
  EXPECT_EQ((*file)->Write(200, 1, item.data()).code(), Code::kIoError);
  int16_t code = 0, op = 0;
  char name[141] = {};
  // The failure is recorded as code 39, operation 2 on Vile.Tmp. After reset, the usage goes back
  // to 0 while the limit stays at 200000.
  NXEXTERROR(&code, &op, name);
  EXPECT_EQ(code, 39);
  EXPECT_EQ(op, 2);
  EXPECT_STREQ(name, "Vile.Tmp");
  file->reset();
  EXPECT_EQ(cx.vile().used(), 0u);
  EXPECT_EQ(NXVILELIMIT(0), 200000);
}

}  // namespace
}  // namespace nx
