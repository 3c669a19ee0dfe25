/*
 * Exercises context-number claims in fresh temporary directories: numbering and release within one
 * process, range and path errors, and a claim held by a child process staying visible until that
 * child is killed.
 */
#include "engine/os/claims.h"

#include <gtest/gtest.h>

#include "engine/os/path.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/temp_dir.h"

namespace nx::os {
namespace {

using nx::testing::BackgroundChild;
using nx::testing::RunInChild;
using nx::testing::TempDir;

TEST(ClaimsTest, FirstFreeNumberAndRelease) {
  TempDir dir;
  EXPECT_EQ(ClaimFileName(7), "nxctx007.clm");
  // No claim file exists yet, and a missing file counts as free.
  EXPECT_TRUE(*IsContextNumberFree(dir.path(), 1));  // no claim file yet

  OsResult<ContextClaim> one = ClaimFirstFreeNumber(dir.path());
  ASSERT_TRUE(one.ok()) << one.status().ToString();
  EXPECT_EQ(one->number(), 1);
  OsResult<ContextClaim> two = ClaimFirstFreeNumber(dir.path());
  ASSERT_TRUE(two.ok());
  // OFD locks conflict inside one process too, so the scan skips 1 and takes 2.
  EXPECT_EQ(two->number(), 2);  // a second context of the same process
  EXPECT_FALSE(*IsContextNumberFree(dir.path(), 1));
  // A held number fails at once with kSysLockViolation instead of waiting for the holder.
  EXPECT_EQ(ClaimContextNumber(dir.path(), 2).sys_code(), kSysLockViolation);

  one->Release();
  EXPECT_FALSE(one->held());
  EXPECT_TRUE(*IsContextNumberFree(dir.path(), 1));
  OsResult<ContextClaim> again = ClaimFirstFreeNumber(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->number(), 1);
}

TEST(ClaimsTest, RangeLimits) {
  TempDir dir;
  EXPECT_EQ(ClaimContextNumber(dir.path(), 0).sys_code(), kSysInvalidParameter);
  EXPECT_EQ(ClaimContextNumber(dir.path(), 129).sys_code(), kSysInvalidParameter);
  EXPECT_EQ(IsContextNumberFree(dir.path(), 129).sys_code(), kSysInvalidParameter);
  OsResult<ContextClaim> last = ClaimContextNumber(dir.path(), 128);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(ClaimFirstFreeNumber(dir.path(), 128, 128).sys_code(), kSysLockViolation);
  // A missing directory fails at number 1, because the scan only moves on after kSysLockViolation,
  // so kSysPathNotFound comes back unchanged.
  EXPECT_EQ(ClaimFirstFreeNumber(dir.path() + "/none").sys_code(), kSysPathNotFound);
}

TEST(ClaimsTest, AnotherProcessSeesTheClaimUntilItsOwnerDies) {
  TempDir dir;
  std::string path = dir.path();
  BackgroundChild owner([path] {
    // Static so the claim outlives the lambda; a local would close its file on return and free
    // number 1 again.
    static ContextClaim claim;
    OsResult<ContextClaim> c = ClaimFirstFreeNumber(path);
    if (!c.ok() || c->number() != 1) return 1;
    claim = std::move(*c);
    return 0;
  });
  ASSERT_TRUE(owner.ready());
  EXPECT_FALSE(*IsContextNumberFree(dir.path(), 1));
  OsResult<ContextClaim> mine = ClaimFirstFreeNumber(dir.path());
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(mine->number(), 2);

  // A third process sees both numbers taken.
  auto third = RunInChild([path] {
    bool one_free = *IsContextNumberFree(path, 1);
    bool two_free = *IsContextNumberFree(path, 2);
    return (!one_free && !two_free) ? 0 : 1;
  });
  ASSERT_TRUE(third.exited);
  EXPECT_EQ(third.exit_code, 0);

  // The lock ends with the owner's process, so number 1 reads free and is claimed again.
  owner.Kill();
  EXPECT_TRUE(*IsContextNumberFree(dir.path(), 1));  // leftovers of 1 may now go
  OsResult<ContextClaim> reused = ClaimFirstFreeNumber(dir.path());
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(reused->number(), 1);
}

}  // namespace
}  // namespace nx::os
