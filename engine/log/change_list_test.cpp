// Password changes and the reading of a table's changes for transfer.
#include "engine/log/change_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/table_secrets.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"

namespace nx::log {
namespace {

using table::El;

class ChangeListTest : public nx::testing::EngineTest {
 protected:
  std::string Name() const { return dir().Join("parts"); }
  int Create(const char* read = "", const char* write = "") {
    std::vector<table::CallerElement> els{El("N", 0, 8, 0, 0)};
    auto h = table::CreateTable(cx(), Name(), els, "", read, write, 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
};

TEST_F(ChangeListTest, EntriesAndImagesOfTheLog) {
  int h = Create();
  for (uint32_t i = 1; i <= 5; ++i) {
    std::vector<uint8_t> rec(4);
    StoreLe32(rec.data(), i * 10);
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 2).ok());
  EXPECT_EQ(*ChangeListLength(cx(), h), 36u);
  // Whole entries only, from a position rounded down to an entry, never past the end.
  std::vector<uint8_t> buf(64, 0xEE);
  uint32_t next = 0;
  EXPECT_EQ(*ReadChangeList(cx(), h, 13, std::span<uint8_t>(buf).first(17), &next), 12u);
  EXPECT_EQ(next, 24u);
  EXPECT_EQ(LoadLe24(buf.data()), 3u);     // third add: record 3
  EXPECT_EQ(LoadLe24(buf.data() + 3), 3u);  // in slot 3
  EXPECT_EQ(buf[12], 0xEE);
  EXPECT_EQ(*ReadChangeList(cx(), h, 24, buf, &next), 12u);
  EXPECT_EQ(LoadLe24(buf.data() + 9), 0u);  // the deletion has no image
  EXPECT_EQ(*ReadChangeList(cx(), h, 36, buf, &next), 0u);

  // The images of slots 2..4, named by entries 2..4, in chunks.
  std::vector<uint8_t> entries(18);
  ASSERT_EQ(*ReadChangeList(cx(), h, 6, entries, &next), 18u);
  std::vector<uint8_t> got;
  int calls = 0;
  auto r = ReadChangeImages(cx(), h, entries, [&](std::span<const uint8_t> chunk) {
    ++calls;
    got.insert(got.end(), chunk.begin(), chunk.end());
    return 0;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  ASSERT_EQ(got.size(), 3u * 7u);  // stored length: 3-byte number + 4
  EXPECT_EQ(LoadLe24(got.data()), 2u);
  EXPECT_EQ(LoadLe24(got.data() + 14), 4u);
  EXPECT_EQ(*ReadChangeImages(cx(), h, entries, [](auto) { return 7; }), 7);
  std::vector<uint8_t> deletion(entries.begin() + 12, entries.end());
  deletion.resize(6);
  StoreLe24(deletion.data() + 3, 0);
  EXPECT_EQ(*ReadChangeImages(cx(), h, deletion, [&](auto) { return 9; }), 0);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

TEST_F(ChangeListTest, PasswordChanges) {
  int h = Create("rd", "wr");
  EXPECT_EQ(ChangePassword(cx(), Name(), PasswordKind::kRead, "wr", "rd", "new").code(),
            Code::kTableAlreadyOpened);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(ChangePassword(cx(), Name(), PasswordKind::kRead, "wr", "bad", "new").code(),
            Code::kAccessDenied);
  EXPECT_EQ(ChangePassword(cx(), Name(), PasswordKind::kRead, "bad", "rd", "new").code(),
            Code::kAccessDenied);
  ASSERT_TRUE(ChangePassword(cx(), Name(), PasswordKind::kRead, "wr", "rd", "new").ok());
  ASSERT_TRUE(ChangePassword(cx(), Name(), PasswordKind::kWrite, "new", "wr", "w2").ok());
  EXPECT_EQ(table::OpenTableByName(cx(), Name(), "rd", "w2", 0).code(), Code::kAccessDenied);
  auto again = table::OpenTableByName(cx(), Name(), "new", "w2", open_flags::kWrongWriteFails);
  ASSERT_TRUE(again.ok()) << static_cast<int>(again.code());
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
}

}  // namespace
}  // namespace nx::log
