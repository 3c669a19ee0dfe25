/*
 * Checks that NXLOG switches the sink on and off and that concurrent writers each produce whole
 * lines. Every test resets the sink so it rereads the variable set through ScopedEnv.
 */
#include "engine/os/log_sink.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"

namespace nx::os {
namespace {

using nx::testing::ScopedEnv;
using nx::testing::TempDir;

TEST(LogSinkTest, OffByDefault) {
  ScopedEnv env("NXLOG", std::nullopt);
  ResetLogSink();
  EXPECT_FALSE(LogEnabled());
  WriteLogLine("nowhere");
  ResetLogSink();
}

TEST(LogSinkTest, OneLinePerMessageFromManyThreads) {
  TempDir dir;
  std::string path = dir.Join("nx.log");
  ScopedEnv env("NXLOG", path);
  ResetLogSink();
  ASSERT_TRUE(LogEnabled());
  WriteLogLine("Reading the file:\n/x/y\nAccess denied\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) WriteLogLine("thread " + std::to_string(t) + " line");
    });
  }
  for (auto& th : threads) th.join();
  ResetLogSink();

  std::string text = dir.ReadFile("nx.log");
  size_t lines = 0;
  size_t pos = 0;
  while ((pos = text.find('\n', pos)) != std::string::npos) {
    ++lines;
    ++pos;
  }
  // One rewritten multi-line message plus 4 threads times 50 lines gives 1 + 200 = 201 line
  // breaks.
  EXPECT_EQ(lines, 201u);
  EXPECT_EQ(text.substr(0, text.find('\n')), "Reading the file: /x/y Access denied");
  // "linethread" would appear only if one message ran into the next without its line break.
  EXPECT_EQ(text.find("linethread"), std::string::npos);  // no interleaving
}

}  // namespace
}  // namespace nx::os
