// Lock file header bytes and the sizing of the bitmaps.
#include "engine/lock/lock_file.h"

#include <gtest/gtest.h>

#include "engine/io/files.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/golden.h"

namespace nx::lock {
namespace {

using nx::testing::HexToBytes;
using table::FileType;

TEST(LockFileHeaderTest, GoldenBytes) {
  struct Case {
    FileType type;
    bool held;
    const char* hex;
  } cases[] = {
      {FileType::kSharedLock, false,
       "4E 6F 72 76 65 78 00 01 02 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00"},
      {FileType::kOwnLock, true,
       "4E 6F 72 76 65 78 00 01 02 06 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00"},
  };
  // Each case encodes a header and must match the golden bytes exactly, then decodes those same
  // bytes back under the same type and must recover the held flag, so both directions are checked
  // against one fixed layout.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<uint8_t> golden = HexToBytes(c.hex);
    uint8_t out[LockFileHeader::kSize];
    LockFileHeader{c.type, c.held}.EncodeTo(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out), golden);
    // Decode is told which file type to expect, so a header written for the other lock file fails
    // it, as the damaged-header test shows.
    auto back = LockFileHeader::Decode(golden, c.type);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->table_held, c.held);
  }
}

TEST(LockFileHeaderTest, DamagedHeadersAreRefused) {
  std::vector<uint8_t> good(32, 0);
  LockFileHeader{FileType::kSharedLock, false}.EncodeTo(std::span<uint8_t, 32>(good.data(), 32));
  // A span one byte shorter than the header gives the same code as a wrong first byte.
  EXPECT_EQ(LockFileHeader::Decode(std::span<const uint8_t>(good).first(31), FileType::kSharedLock)
                .code(),
            Code::kNotANorvexFile);
  EXPECT_EQ(LockFileHeader::Decode(good, FileType::kOwnLock).code(), Code::kFileTypeMismatch);
  std::vector<uint8_t> bad = good;
  bad[7] = 9;
  EXPECT_EQ(LockFileHeader::Decode(bad, FileType::kSharedLock).code(), Code::kWrongFilesVersion);
  bad = good;
  bad[0] = 'X';
  EXPECT_EQ(LockFileHeader::Decode(bad, FileType::kSharedLock).code(), Code::kNotANorvexFile);
}

class LockFileTest : public nx::testing::EngineTest {};

TEST_F(LockFileTest, BitmapFollowsTheHighestRecordNumber) {
  auto id = io::CreateFile(cx(), dir().Join("t.nlk"), os::CreateMode::kTruncate);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(WriteLockHeader(cx(), *id, LockFileHeader{FileType::kSharedLock, false}).ok());
  // Record r is bit r % 8 of byte r / 8, so a highest record of 20 needs bytes 0..2: 3 bytes after
  // the 32-byte header.
  ASSERT_TRUE(ResizeBitmap(cx(), *id, 20).ok());
  EXPECT_EQ(*io::FileSize(cx(), *id), 32u + 3u);
  for (uint32_t r : {1u, 7u, 8u, 20u}) ASSERT_TRUE(WriteBit(cx(), *id, r, true).ok());
  // Records 1 and 7 set bits 1 and 7 of byte 0 (0x82), record 8 sets bit 0 of byte 1 (0x01), and
  // record 20 sets bit 4 of byte 2 (0x10).
  EXPECT_EQ(*ReadBitmap(cx(), *id), HexToBytes("82 01 10"));
  EXPECT_TRUE(*ReadBit(cx(), *id, 8));
  EXPECT_FALSE(*ReadBit(cx(), *id, 9));
  EXPECT_FALSE(*ReadBit(cx(), *id, 400));  // beyond the file: nobody holds it
  // The table shrinks to 16 records: the surplus byte goes, and so do the
  // bits above 16 in the last byte.
  ASSERT_TRUE(ResizeBitmap(cx(), *id, 12).ok());
  // Highest 12 needs 2 bytes, so byte 2 with record 20's bit is dropped while records 1, 7 and 8
  // stay.
  EXPECT_EQ(*ReadBitmap(cx(), *id), HexToBytes("82 01"));
  ASSERT_TRUE(ResizeBitmap(cx(), *id, 7).ok());
  // Highest 7 fits in byte 0, so record 8's bit goes with byte 1; record 7 is bit 7 and stays.
  EXPECT_EQ(*ReadBitmap(cx(), *id), HexToBytes("82"));
  ASSERT_TRUE(WriteBit(cx(), *id, 1, false).ok());
  // With record 1 cleared, byte 0 keeps only record 7's bit.
  EXPECT_EQ(CountBits(*ReadBitmap(cx(), *id)), 1u);
  ASSERT_TRUE(io::CloseFile(cx(), *id).ok());
}

}  // namespace
}  // namespace nx::lock
