// The index file byte for byte: geometry, masks, header codec, and the whole
// file of a small table worked out by hand.
#include "engine/query/index/index_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/log/update.h"
#include "engine/os/file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/index/key_info.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/golden.h"

namespace nx::query {
namespace {

// Record operations on a copy of a record value.
[[maybe_unused]] StatusOr<record::AddResult> AddCopy(Context& cx, int h, std::vector<uint8_t> r) {
  return record::AddRecord(cx, h, r);
}
[[maybe_unused]] StatusOr<record::AddResult> ModifyCopy(Context& cx, int h, uint32_t n,
                                                        std::vector<uint8_t> r) {
  return record::ModifyRecord(cx, h, n, r);
}

using nx::testing::BytesToHex;
using nx::testing::HexToBytes;
using table::El;

TEST(IndexGeometryTest, SquareRootBlocks) {
  struct Case {
    uint32_t n, l, b;
  } cases[] = {{0, 1, 1},          {1, 1, 1},          {3, 1, 3},
               {4, 2, 2},          {10, 3, 4},         {1000000, 1000, 1000},
               {1000001, 1000, 1001}, {4000000000u, 32766, 122078}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    BlockGeometry g = GeometryFor(c.n);
    EXPECT_EQ(g.block_length, c.l);
    EXPECT_EQ(g.blocks, c.b);
  }
}

TEST(KeyMaskTest, DerivedFromTheCryptoToken) {
  table::PasswordToken token = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  EXPECT_EQ(KeyMask(token, 1), 0xE3);    // p 1, no rotation: 0x20 ^ 0xC3
  EXPECT_EQ(KeyMask(token, 5), 0x71);    // p 5, rotate 2: 0x18 ^ 0x69
  EXPECT_EQ(KeyMask(token, 258), 0x1C);  // 258 + 1 = 259: p 3, rotate 1: 0x20 ^ 0x3C
  table::PasswordToken same = token;
  same[1] = 0xC3;  // a rotated byte equal to the table byte is used as it is
  EXPECT_EQ(KeyMask(same, 1), 0xC3);
  EXPECT_EQ(KeyMask(table::PasswordToken{}, 1), 0);
}

TEST(IndexHeaderTest, RoundTripAndRefusals) {
  auto bytes = HexToBytes(
      "4E 6F 72 76 65 78 00 01 02 01  03 00 00 00  02 00  01 00  03 00  01 00"
      "00 00 00 00 00 00 00 00 00 00");
  auto h = IndexHeader::Decode(bytes);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->record_count, 3u);
  EXPECT_EQ(h->element_count, 2);
  EXPECT_EQ(h->complete, 1);
  EXPECT_EQ(h->blocks, 3);
  EXPECT_EQ(h->block_length, 1);
  uint8_t out[IndexHeader::kSize];
  h->EncodeTo(out);
  EXPECT_EQ(BytesToHex(out, sizeof out), BytesToHex(bytes));

  EXPECT_EQ(IndexHeader::Decode(std::span<const uint8_t>(bytes).first(20)).code(),
            Code::kAssociatorDamaged);
  auto wrong_type = bytes;
  wrong_type[9] = 2;
  EXPECT_EQ(IndexHeader::Decode(wrong_type).code(), Code::kFileTypeMismatch);
  auto not_ours = bytes;
  not_ours[0] = 'X';
  EXPECT_EQ(IndexHeader::Decode(not_ours).code(), Code::kNotANorvexFile);
}

class IndexFileTest : public nx::testing::EngineTest {};

std::vector<uint8_t> Rec(const char* text, uint16_t w) {
  std::vector<uint8_t> r(4, 0);
  std::memcpy(r.data(), text, std::strlen(text));
  StoreLe16(r.data() + 2, w);
  return r;
}

// char 2 "T" (key with duplicates), word "W" (unique key); three records
// added, then the table updated with its indexes built.
TEST_F(IndexFileTest, SmallTableHasTheGoldenBytes) {
  std::vector<table::CallerElement> els = {El("T", 0, 0, 2, 0x01), El("W", 0, 4, 0, 0x02)};
  std::string name = dir().Join("gold");
  auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
  ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
  for (auto r : {Rec("B", 5), Rec("A", 7), Rec("B", 6)})
    ASSERT_TRUE(record::AddRecord(cx(), *h, r).ok());
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  ASSERT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());

  auto nas = os::ReadWholeFile(name + ".nas");
  ASSERT_TRUE(nas.ok());
  const char* golden =
      // header: file header type 1, N 3, E 2, complete, B 3, L 1, zeros
      "4E 6F 72 76 65 78 00 01 02 01  03 00 00 00  02 00  01 00  03 00  01 00"
      "00 00 00 00 00 00 00 00 00 00"
      // record address table: packed records of 7 bytes from offset 32
      "20 00 00 00  27 00 00 00  2E 00 00 00"
      // descriptors: T at 68/83/89, W at 98/113/119
      "44 00 00 00  53 00 00 00  59 00 00 00"
      "62 00 00 00  71 00 00 00  77 00 00 00"
      // T: directory (every entry starts a block), values, record numbers
      "41 20 02 00 00  42 20 01 00 00  42 20 03 00 00"
      "41 20 42 20 42 20"
      "02 00 00 01 00 00 03 00 00"
      // W: 5 (record 1), 6 (record 3), 7 (record 2)
      "05 00 01 00 00  06 00 03 00 00  07 00 02 00 00"
      "05 00 06 00 07 00"
      "01 00 00 03 00 00 02 00 00";
  EXPECT_EQ(BytesToHex(*nas), BytesToHex(HexToBytes(golden)));
}

TEST_F(IndexFileTest, MaskedIndexDecodesWithTheKeyMask) {
  std::vector<table::CallerElement> els = {El("T", 0, 0, 2, 0x01), El("W", 0, 4, 0, 0x02)};
  std::string name = dir().Join("masked");
  auto h = table::CreateTable(cx(), name, els, "Secret", "", "", 0);
  ASSERT_TRUE(h.ok());
  for (auto r : {Rec("B", 5), Rec("A", 7)}) ASSERT_TRUE(record::AddRecord(cx(), *h, r).ok());
  table::PasswordToken token = table::MakeToken("Secret");
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  ASSERT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());
  auto nas = os::ReadWholeFile(name + ".nas");
  ASSERT_TRUE(nas.ok());
  // N 2: L 1, B 2; T's directory at 32 + 8 + 24 = 64, its values at 74.
  uint8_t m = KeyMask(token, 1);
  ASSERT_NE(m, 0);
  EXPECT_EQ((*nas)[64] ^ m, 'A');
  EXPECT_EQ((*nas)[74] ^ m, 'A');
  EXPECT_EQ((*nas)[76] ^ m, 'B');
  // The record-number array is not masked: 2 then 1.
  EXPECT_EQ((*nas)[78], 2);
  EXPECT_EQ((*nas)[81], 1);
}

}  // namespace
}  // namespace nx::query
