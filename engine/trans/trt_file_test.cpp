// The transaction file and mark, byte for byte.
#include "engine/trans/trt_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/testing/golden.h"

namespace nx::trans {
namespace {

using nx::testing::BytesToHex;
using nx::testing::HexToBytes;

// The span has a fixed extent, so the vector must hold exactly kSize bytes.
std::vector<uint8_t> Encode(const TrtFile& f) {
  std::vector<uint8_t> out(TrtFile::kSize);
  f.EncodeTo(std::span<uint8_t, TrtFile::kSize>(out.data(), TrtFile::kSize));
  return out;
}

// The caller keeps at + n within b; nothing here checks the bounds.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::vector<uint8_t>(b.begin() + static_cast<long>(at),
                              b.begin() + static_cast<long>(at + n));
}

TEST(TrtMarkTest, DeadlineCarriesIntoTheNextDay) {
  // 13 December 2026 23:59:30.600 plus 45 s: the milliseconds round the
  // start up, so the deadline is 14 December 2026 (day 46,369) 00:00:16.
  Mark m = Mark::Make(2026, 12, 13, 23, 59, 30, 600, 45, 7);
  // The day number 46369 is stored low byte first, followed by slot 7, second 16 (0x10), minute 0
  // and hour 0.
  EXPECT_EQ(BytesToHex(m.bytes.data(), 6), "21 B5 07 10 00 00");
  EXPECT_EQ(m.slot(), 7);
  // On the deadline day, second 15 is still live, while second 16 and any later day are expired.
  EXPECT_FALSE(m.ExpiredAt(46369, 15));
  EXPECT_TRUE(m.ExpiredAt(46369, 16));
  EXPECT_TRUE(m.ExpiredAt(46370, 0));
  // The day before the deadline never expires, even at its last second.
  EXPECT_FALSE(m.ExpiredAt(46368, 86399));
  EXPECT_FALSE(m.empty());
  EXPECT_TRUE(Mark{}.empty());
  // 511 ms does not round up, so 10:20:30 plus 5 s gives 10:20:35 on day 46368. This is stored as
  // 23 14 0A after day bytes one lower than the previous mark.
  Mark early = Mark::Make(2026, 12, 13, 10, 20, 30, 511, 5, 0);
  EXPECT_EQ(BytesToHex(early.bytes.data(), 6), "20 B5 00 23 14 0A");
}

TEST(TrtFileTest, EmptyFileBytes) {
  std::vector<uint8_t> bytes = Encode(TrtFile::Empty());
  ASSERT_EQ(bytes.size(), 17388u);
  // Only the 20-byte prefix carries data. The bytes 40 00 and 60 00 are the counts 64 and 96 in
  // little-endian order.
  EXPECT_EQ(Slice(bytes, 0, 20), HexToBytes("4E 6F 72 76 65 78 00 05 02 07 40 00 "
                                            "00 00 00 00 00 00 60 00"));
  for (size_t i = 20; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  auto back = TrtFile::Decode(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->commit_mark.empty());
}

TEST(TrtFileTest, SlotsAndEntriesAtTheirOffsets) {
  struct Case {
    int index;
    size_t offset;
  } cases[] = {{0, 1044}, {2, 1372}, {3, 1536}, {5, 1864}, {6, 2048}, {92, 16712}, {93, 16896},
               {95, 17224}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(TrtFile::EntryOffset(c.index), c.offset);
    // No entry crosses a 512-byte boundary.
    EXPECT_EQ(c.offset / 512, (c.offset + TrtEntry::kSize - 1) / 512);
  }

  Mark m = Mark::Make(2026, 12, 13, 10, 20, 30, 0, 5, 2);
  TrtFile f = TrtFile::Empty();
  f.commit_mark = m;
  f.slots[2] = TrtSlot{"alpha", 0x0102, m};
  TrtEntry e;
  e.name = "/data/stock";
  e.added = 0x11;
  e.deleted = 0x22;
  e.modified = 0x33;
  e.highest = 0x44;
  e.last_autoinc = -2;
  e.mark = m;
  f.entries[3] = e;
  // The same entry is placed in two different layout regions, so the two encodings must come out
  // byte-identical.
  f.entries[93] = e;
  std::vector<uint8_t> bytes = Encode(f);
  EXPECT_EQ(BytesToHex(Slice(bytes, 12, 6)), "20 B5 02 23 14 0A");
  // Slot 2 starts at 20 + 32 = 52. Its name is zero-padded to 8 bytes, and its number 0x0102 is
  // stored low byte first.
  EXPECT_EQ(BytesToHex(Slice(bytes, 20 + 2 * 16, 16)),
            "61 6C 70 68 61 00 00 00 02 01 20 B5 02 23 14 0A");
  std::vector<uint8_t> entry = Slice(bytes, 1536, 164);
  EXPECT_EQ(BytesToHex(Slice(entry, 0, 12)), "2F 64 61 74 61 2F 73 74 6F 63 6B 00");
  for (size_t i = 12; i < 138; ++i) ASSERT_EQ(entry[i], 0);
  EXPECT_EQ(BytesToHex(Slice(entry, 138, 26)),
            "11 00 00 00 22 00 00 00 33 00 00 00 44 00 00 00 FE FF FF FF 20 B5 02 23 14 0A");
  EXPECT_EQ(Slice(bytes, 16896, 164), entry);

  auto back = TrtFile::Decode(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->commit_mark, m);
  EXPECT_EQ(back->slots[2].net_name, "alpha");
  EXPECT_EQ(back->slots[2].number, 0x0102);
  EXPECT_EQ(back->entries[93].name, "/data/stock");
  EXPECT_EQ(back->entries[93].last_autoinc, -2);
  EXPECT_TRUE(back->entries[4].free());
  // Re-encoding the decoded file must reproduce every byte, gaps included.
  EXPECT_EQ(Encode(*back), bytes);
}

TEST(TrtFileTest, DamagedFilesAreRefused) {
  std::vector<uint8_t> good = Encode(TrtFile::Empty());
  struct Case {
    size_t at;
    uint8_t value;
    Code code;
  } cases[] = {{0, 'X', Code::kNotANorvexFile}, {7, 1, Code::kWrongFilesVersion},
               {9, 3, Code::kFileTypeMismatch}, {10, 63, Code::kLogCorrupted},
               {18, 95, Code::kLogCorrupted}};
  // Each case changes one byte of a valid empty file and expects the error code reported for that
  // field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    EXPECT_EQ(TrtFile::Decode(bad).code(), c.code);
  }
  // A file one byte short is refused by the size check before the header is read.
  EXPECT_EQ(TrtFile::Decode(std::span<const uint8_t>(good).first(17387)).code(),
            Code::kNotANorvexFile);
}

}  // namespace
}  // namespace nx::trans
