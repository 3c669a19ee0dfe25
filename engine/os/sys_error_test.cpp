/*
 * Pins the errno-to-system-code mapping and the types built on it: SysCodeFromErrno gives fixed
 * codes for a listed set of errno values and 1000 + errno for the rest, OsStatus keeps both the
 * system code and the errno it came from, and OsResult holds a value or a failing status.
 */
#include "engine/os/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace nx::os {
namespace {

// Errno 0 is not read as success by the table: it follows the fallback rule and gives 1000.
TEST(SysErrorTest, ErrnoTableGivesTheOldSystemCodes) {
  struct Case {
    int err;
    uint16_t code;
  };
  const Case cases[] = {
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EMFILE, 4},
      {EACCES, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {EXDEV, 17},
      {EROFS, 19},
      {EIO, 31},
      {EBUSY, 32},
      {ENOSPC, 39},
      {EEXIST, 80},
      {EINVAL, 87},
      // Everything else: 1000 + errno.
      {EPERM, 1000 + EPERM},
      {ENOTEMPTY, 1000 + ENOTEMPTY},
      {EAGAIN, 1000 + EAGAIN},
      {ENFILE, 1000 + ENFILE},
      {EDQUOT, 1000 + EDQUOT},
      {0, 1000},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags a failed expectation with the row's errno, so the loop reports which case
    // broke.
    SCOPED_TRACE(c.err);
    EXPECT_EQ(SysCodeFromErrno(c.err), c.code);
  }
}

TEST(SysErrorTest, StatusKeepsCodeAndErrno) {
  OsStatus ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.sys_code(), 0);

  OsStatus s = OsStatus::FromErrno(ENOSPC);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.sys_code(), kSysDiskFull);
  EXPECT_EQ(s.err_no(), ENOSPC);

  // Sys builds a failure from a system code alone, so err_no stays 0.
  OsStatus own = OsStatus::Sys(kSysEndOfFile);
  EXPECT_EQ(own.sys_code(), 38);
  EXPECT_EQ(own.err_no(), 0);

  // A failure is never mistaken for success, even with a zero code.
  EXPECT_FALSE(OsStatus::Sys(0).ok());
}

TEST(SysErrorTest, ResultHoldsValueOrFailure) {
  OsResult<int> value = 5;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 5);
  OsResult<int> failed = OsStatus::FromErrno(ENOENT);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.sys_code(), kSysFileNotFound);
  // A result built from a success status becomes a failure carrying kSysInvalidFunction.
  OsResult<int> misuse = OsStatus::Ok();  // a bug, but never an empty "success"
  EXPECT_FALSE(misuse.ok());
  EXPECT_EQ(misuse.sys_code(), kSysInvalidFunction);
}

// Each IoOp value is pinned, so inserting or reordering enumerators fails here; these integers are
// passed on as operation numbers, as in the RecordIoFailure call of backup.cpp.
TEST(SysErrorTest, OperationNumbersAreFixed) {
  EXPECT_EQ(static_cast<int>(IoOp::kSeek), 0);
  EXPECT_EQ(static_cast<int>(IoOp::kRead), 1);
  EXPECT_EQ(static_cast<int>(IoOp::kWrite), 2);
  EXPECT_EQ(static_cast<int>(IoOp::kCreate), 3);
  EXPECT_EQ(static_cast<int>(IoOp::kDelete), 4);
  EXPECT_EQ(static_cast<int>(IoOp::kOpen), 5);
  EXPECT_EQ(static_cast<int>(IoOp::kClose), 6);
  EXPECT_EQ(static_cast<int>(IoOp::kFlush), 7);
  EXPECT_EQ(static_cast<int>(IoOp::kRename), 8);
  EXPECT_EQ(static_cast<int>(IoOp::kMakeDir), 9);
  EXPECT_EQ(static_cast<int>(IoOp::kLock), 10);
}

}  // namespace
}  // namespace nx::os
