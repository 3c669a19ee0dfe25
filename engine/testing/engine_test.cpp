/*
 * Runs each test inside a fresh engine context built from a temporary directory, a generated
 * NORVEX.INI and small heaps. At teardown it looks for leaked files and heap blocks, then shuts
 * the context. The shutdown runs in two stages, so the leak checks see what remains after the
 * context's parts are closed but before the context itself goes.
 */
#include "engine/testing/engine_test.h"

#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"

namespace nx::testing {

std::string EngineTest::IniContents() const {
  return "[Limits]\nTablesCnt=10\nLockTout=1\nPollDelay=1\n"
         "[Handles]\nNxHandles=40\n"
         "[Paths]\nNetPath=" + net_dir() + "\nTmpPath=" + tmp_dir() + "\nTrtPath=" + net_dir() +
         "\n";
}

InitRecord EngineTest::InitRecordFor() const {
  InitRecord r;
  // 4 << 20 is 4,194,304 bytes and 64 << 10 is 65,536 bytes.
  r.main_heap_size = 4 << 20;
  r.system_heap_size = 64 << 10;
  return r;
}

int EngineTest::BlocksInUse(const Heap& heap) {
  int used = 0;
  Status s = heap.Walk([&](const HeapBlockInfo& b) { used += b.in_use ? 1 : 0; });
  // A failed walk gives -1, which can never equal the 0 expected in TearDown.
  return s.ok() ? used : -1;
}

void EngineTest::SetUp() {
  dir_ = std::make_unique<TempDir>("nxengine");
  dir_->MakeSubdir("net");
  dir_->MakeSubdir("tmp");
  for (const char* name : {"NXNAME", "NXNET", "NXTMP", "NXTRT"}) {
    // nullopt unsets each variable, and env_.clear() in TearDown restores the earlier values.
    env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  // Written before StartContext so that the context reads this file.
  ini_ = std::make_unique<ScopedIniFile>(dir_->path(), IniContents());
  Status s = StartContext(InitRecordFor());
  ASSERT_TRUE(s.ok()) << "NXINIT failed: " << s.c_code();
  cx_ = CurrentContext();
  ASSERT_NE(cx_, nullptr);
}

void EngineTest::TearDown() {
  if (cx_ == nullptr) return;
  // The test replaced or ended the context, so the leak checks and the shutdown are skipped.
  if (CurrentContext() != cx_) {
    ADD_FAILURE() << "the test ended the fixture's context itself";
    cx_ = nullptr;
    return;
  }
  // What NXSHUT's parts release (open tables, transactions, coders) is not a
  // leak; anything still open or allocated after them is.
  Status parts = ShutParts(*cx_);
  EXPECT_TRUE(parts.ok()) << "NXSHUT's parts failed: " << parts.c_code();
  EXPECT_EQ(cx_->files().count(), 0) << "files left open in the context";
  EXPECT_EQ(BlocksInUse(cx_->main_heap()), 0) << "main heap blocks leaked";
  EXPECT_EQ(BlocksInUse(cx_->system_heap()), 0) << "system heap blocks leaked";
  Status s = ShutContext(*cx_, nullptr);
  EXPECT_TRUE(s.ok()) << "NXSHUT failed: " << s.c_code();
  cx_ = nullptr;
  EXPECT_EQ(CurrentContext(), nullptr);
  // Released in this order: the INI variable is restored first, then the other variables, and the
  // directory is removed last.
  ini_.reset();
  env_.clear();
  dir_.reset();
}

}  // namespace nx::testing
