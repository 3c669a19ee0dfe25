// Password changes and the reading of a table's changes for transfer.
#include "engine/log/change_list.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Transfer: the changes of one copy are appended to another copy's log.
TEST_F(ChangeListTest, ChangesTravelToAnotherCopy) {
  int h = Create();
  std::string copy_name = dir().Join("copy");
  std::vector<table::CallerElement> els{El("N", 0, 8, 0, 0)};
  auto copy = table::CreateTable(cx(), copy_name, els, "", "", "", 0);
  ASSERT_TRUE(copy.ok());
  for (uint32_t i = 1; i <= 3; ++i) {
    std::vector<uint8_t> rec(4);
    StoreLe32(rec.data(), i * 10);
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  std::vector<uint8_t> rec(4);
  StoreLe32(rec.data(), 99);
  ASSERT_TRUE(record::ModifyRecord(cx(), h, 2, rec).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 1).ok());
  std::vector<uint8_t> entries(*ChangeListLength(cx(), h));
  uint32_t next = 0;
  ASSERT_EQ(*ReadChangeList(cx(), h, 0, entries, &next), 30u);
  std::vector<uint8_t> images;
  ASSERT_EQ(*ReadChangeImages(cx(), h, entries, [&](std::span<const uint8_t> c) {
    images.insert(images.end(), c.begin(), c.end());
    return 0;
  }), 0);
  size_t given = 0;
  auto source = [&](std::span<uint8_t> out) -> int32_t {
    size_t n = std::min<size_t>(out.size(), 5);  // a little at a time
    std::copy_n(images.begin() + static_cast<long>(given), n, out.begin());
    given += n;
    return static_cast<int32_t>(n);
  };
  EXPECT_EQ(WriteChangeList(cx(), *copy, 33, entries, source).code(), Code::kNotAllowed);
  auto end = WriteChangeList(cx(), *copy, 32, entries, source);
  ASSERT_TRUE(end.ok()) << static_cast<int>(end.code());
  EXPECT_EQ(*end, 62u);
  std::vector<uint8_t> out(4);
  ASSERT_TRUE(record::ReadRecord(cx(), *copy, 2, nullptr, out).ok());
  EXPECT_EQ(LoadLe32(out.data()), 99u);
  ASSERT_TRUE(record::ReadRecord(cx(), *copy, 3, nullptr, out).ok());
  EXPECT_EQ(LoadLe32(out.data()), 30u);
  EXPECT_EQ(record::ReadRecord(cx(), *copy, 1, nullptr, out).code(), Code::kRecordDeleted);
  // A block that does not continue the log is refused.
  given = 0;
  EXPECT_EQ(WriteChangeList(cx(), *copy, 62, entries, source).code(), Code::kNotAllowed);
  ASSERT_TRUE(table::CloseTable(cx(), *copy).ok());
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
