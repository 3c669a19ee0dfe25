/*
 * Tests the record image functions on one five-field schema built from caller elements, and tests
 * the scrambler. The checks cover domain checks and canonising, NULL filling with the table's NULL
 * character, and a pack and unpack round trip in which every truncated packed input is rejected.
 * They also cover that scrambling keeps the record number, depends on it and reverses itself when
 * applied again.
 */
#include "engine/record/record_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/record/scrambler.h"

namespace nx::record {
namespace {

using table::CallerElement;

table::TableSchema Schema(bool windows) {
  auto el = [](uint8_t type, uint16_t width, uint8_t flags) {
    CallerElement e;
    e.name = "F";
    e.type = type;
    e.width = width;
    e.flags = flags;
    return e;
  };
  // Per the layout comment in the first test, flag 0x80 marks the NULL-allowed fields.
  std::vector<CallerElement> req = {el(0, 6, 0x80), el(3, 0, 0x80), el(3, 0, 0), el(1, 3, 0x80),
                                    el(0, 4, 0)};
  auto s = table::SchemaFromRequest(req, windows);
  EXPECT_TRUE(s.ok());
  return *s;
}

TEST(RecordImageTest, TextEndsAtZeroAndNullsAreCanonised) {
  auto s = Schema(false);
  // char6 NULL-allowed | int NULL-allowed | int | array3 NULL-allowed | char4
  std::vector<uint8_t> rec = {'A',  'B',  0,    'x', 'y', 'z',  // text then garbage
                              0x00, 0x80,                       // NULL int
                              0x05, 0x00,                       // 5
                              7,    8,    0xFF,                 // NULL array
                              'p',  'q',  'r',  's'};
  ASSERT_TRUE(CheckDomains(s, rec).ok());
  // The array 7, 8, 0xFF counts as NULL and is rewritten to its canonical form 0, 0, 0xFF; the
  // NULL int is already canonical.
  Canonise(s, rec);
  EXPECT_EQ(rec, (std::vector<uint8_t>{'A', 'B', ' ', ' ', ' ', ' ', 0x00, 0x80, 5, 0, 0, 0, 0xFF,
                                       'p', 'q', 'r', 's'}));
  rec[13] = 0xFF;  // a text that does not allow NULL may not start with the NULL character
  EXPECT_EQ(CheckDomains(s, rec).code(), Code::kKeyDomainFailure);
  rec[13] = 'p';
  // The second int is not NULL-allowed, so a NULL value in it fails the domain check.
  rec[8] = 0x00;
  rec[9] = 0x80;
  EXPECT_EQ(CheckDomains(s, rec).code(), Code::kKeyDomainFailure);
}

TEST(RecordImageTest, NullRecordUsesTheTablesNullCharacter) {
  auto s = Schema(true);
  // Every byte starts as 0x55, so any byte the fill misses would show in the comparison.
  std::vector<uint8_t> rec(s.record_length, 0x55);
  FillNullRecord(s, rec);
  EXPECT_EQ(rec, (std::vector<uint8_t>{0xA0, ' ', ' ', ' ', ' ', ' ', 0x00, 0x80, 0, 0, 0, 0, 0xFF,
                                       ' ', ' ', ' ', ' '}));
}

TEST(RecordImageTest, PackedRecordsRoundTrip) {
  auto s = Schema(false);
  // Record number 7, "AB" padded to six, the ints 1 and 2, the array 9, 9, 9, and "wxyz" filling
  // its whole width.
  std::vector<uint8_t> stored = {0x07, 0x00, 0x00, 'A', 'B', ' ', ' ', ' ', ' ', 1,
                                 0,    2,    0,    9,   9,   9,   'w', 'x', 'y', 'z'};
  auto packed = PackRecord(s, stored);
  // "AB" shrinks to three bytes with its zero, and "wxyz" keeps four bytes with no terminator, so
  // 20 stored bytes pack to 17.
  EXPECT_EQ(packed, (std::vector<uint8_t>{0x07, 0, 0, 'A', 'B', 0, 1, 0, 2, 0, 9, 9, 9, 'w', 'x',
                                          'y', 'z'}));
  std::vector<uint8_t> back(s.stored_length());
  auto used = UnpackRecord(s, packed, back);
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(*used, packed.size());
  EXPECT_EQ(back, stored);
  // Every strict prefix must fail, including one missing only the last byte of the full-width
  // text.
  for (size_t n = 0; n < packed.size(); ++n) {
    EXPECT_FALSE(UnpackRecord(s, std::span<const uint8_t>(packed.data(), n), back).ok()) << n;
  }
}

TEST(ScramblerTest, HidesTextsKeepsNumberAndReverses) {
  auto token = table::MakeToken("secret");
  std::string text(
      "\x05\x00\x00"
      "Client name and address",
      26);
  std::vector<uint8_t> rec(text.begin(), text.end());
  auto original = rec;
  ScrambleRecord(rec, token, 5, 26);
  // The three record-number bytes are left as they were; only the bytes after them are hidden.
  EXPECT_EQ(rec[0], 5);
  EXPECT_EQ(rec[1], 0);
  EXPECT_EQ(std::string(rec.begin(), rec.end()).find("Client"), std::string::npos);
  auto other = original;
  ScrambleRecord(other, token, 6, 26);
  EXPECT_NE(other, rec);  // the record number keys the stream
  // Scrambling again with the same token and number restores the original bytes.
  ScrambleRecord(rec, token, 5, 26);
  EXPECT_EQ(rec, original);
  ScrambleRecord(rec, table::PasswordToken{}, 5, 26);  // no crypto key: untouched
  EXPECT_EQ(rec, original);
}

}  // namespace
}  // namespace nx::record
