#pragma once
// EngineTest: a gtest fixture whose test body runs inside an engine context.
//
// SetUp makes a fresh TempDir with the subdirectories "net" and "tmp", writes
// a NORVEX.INI there (IniContents(), which subclasses may extend) and points
// $NORVEX_INI at it, clears the NXNAME/NXNET/NXTMP/NXTRT variables, and
// starts a context on the test thread with small heaps (InitRecordFor()).
// TearDown first shuts the context's parts as NXSHUT does (open tables,
// transactions, coders), then fails the test when files are still entered in
// the context's open-file table or blocks are still in use in either heap,
// then finishes NXSHUT's teardown and checks that no context is left on the
// thread. A test must not end the fixture's context itself.
//
// Use cx() for the context and dir() for the directory.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/env/config.h"
#include "engine/env/context.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"

namespace nx::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The NORVEX.INI of the test: net files and transaction log in dir()/net,
  // temporary files in dir()/tmp, TablesCnt 10, NxHandles 40, PollDelay 1,
  // LockTout 1.
  virtual std::string IniContents() const;
  // The initialisation record: main heap 4 MiB, system heap 64 KiB, the rest
  // from NORVEX.INI; callbacks built in.
  virtual InitRecord InitRecordFor() const;

  Context& cx() { return *cx_; }
  const TempDir& dir() const { return *dir_; }
  std::string net_dir() const { return dir_->Join("net"); }
  std::string tmp_dir() const { return dir_->Join("tmp"); }

  // Blocks in use in |heap| now (-1 when the heap is damaged).
  static int BlocksInUse(const Heap& heap);

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedIniFile> ini_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  Context* cx_ = nullptr;
};

}  // namespace nx::testing
