/*
 * Checks the environment lookups and directory fallbacks by changing variables through ScopedEnv
 * for a block, and reads the thread id and file limit of the test process.
 */
#include "engine/os/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/testing/scoped_env.h"

namespace nx::os {
namespace {

using nx::testing::ScopedEnv;

TEST(EnvironmentTest, NamesAreFoundWithoutRegardToCase) {
  // With the upper-case name unset, only the lower-case entry can match, which forces the
  // case-insensitive scan.
  ScopedEnv upper("NXNET", std::nullopt);
  ScopedEnv lower("nxnet", "/srv/net");
  EXPECT_EQ(GetEnvIgnoreCase("NXNET"), "/srv/net");
  EXPECT_EQ(GetEnvIgnoreCase(kEnvNetPath), "/srv/net");
  {
    ScopedEnv exact("NXNET", "/exact");
    EXPECT_EQ(GetEnvIgnoreCase("NXNET"), "/exact");  // an exact match wins
  }
  ScopedEnv empty("NxTmp", "");
  EXPECT_EQ(GetEnvIgnoreCase("NXTMP"), "");  // an empty value is a value
  ScopedEnv none("NXTRT", std::nullopt);
  ScopedEnv none_lower("nxtrt", std::nullopt);
  EXPECT_FALSE(GetEnvIgnoreCase("NXTRT").has_value());
}

TEST(EnvironmentTest, DirectoryFallbacks) {
  {
    ScopedEnv tmp("TMPDIR", "/some/where/");
    EXPECT_EQ(DefaultTempDirectory(), "/some/where");
  }
  {
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(DefaultTempDirectory(), "/tmp");
  }
  {
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(DefaultTempDirectory(), "/tmp");
  }
  EXPECT_EQ(DefaultSystemDirectory(), "/var/tmp");
}

TEST(EnvironmentTest, ThreadIdAndFileLimit) {
  // On the main thread the thread id equals the process id.
  EXPECT_EQ(CurrentThreadId(), ::getpid());  // the test runs on the main thread
  int64_t limit = RaiseFileLimit();
  EXPECT_GT(limit, 0);
  // After the first call the soft limit already equals the hard one, so the second call changes
  // nothing.
  EXPECT_EQ(RaiseFileLimit(), limit);  // already at the hard limit
}

}  // namespace
}  // namespace nx::os
