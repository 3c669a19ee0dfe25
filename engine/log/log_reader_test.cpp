// The log read as a list of changes: kinds, rows, projections, buffers,
// start entries, refusals and damaged reader records.
#include "engine/log/log_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/log/update.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"

namespace nx::log {
namespace {

using table::El;
using ReaderBytes = std::array<uint8_t, LogReaderRecord::kSize>;

// Layout used by Rec and by the checks below: Name takes bytes 0..5 and Qty bytes 6..9, so 6 + 4 =
// 10 bytes per record.
constexpr uint32_t kRecLen = 10;  // Name char 6, Qty long

// Builds a raw record by filling it with spaces, copying at most six bytes of the name, and
// storing qty little-endian at offset 6. For example, "four*" fills bytes 0..4 and leaves byte 5 a
// space.
std::vector<uint8_t> Rec(const char* name, int32_t qty) {
  std::vector<uint8_t> r(kRecLen, ' ');
  std::copy_n(name, std::min<size_t>(6, std::strlen(name)), r.begin());
  StoreLe32(r.data() + 6, static_cast<uint32_t>(qty));
  return r;
}

// One change as a reader item is expected to show it: the kind byte, the record number, and the
// record's bytes.
struct Change {
  uint8_t kind;
  uint32_t record;
  std::vector<uint8_t> row_fields;  // the record's fields (all-field reads)
};

class LogReaderTest : public nx::testing::EngineTest {
 protected:
  // The table's name is a path inside the test's own directory, so each test starts with no table.
  std::string Name() const { return dir().Join("parts"); }

  // Records 1..3 in the constant part, then: add 4, modify 2, delete 3,
  // modify 4, delete 4, add 5. Gives the changes a reader must show.
  std::vector<Change> MakeTable() {
    std::vector<table::CallerElement> els{El("Name", 0, 0, 6, 0), El("Qty", 0, 7, 0, 0)};
    // The read password is "rd" and the write password is "wr"; the other tests open the table
    // with these same two strings.
    auto h = table::CreateTable(cx(), Name(), els, "Key", "rd", "wr", 0);
    EXPECT_TRUE(h.ok());
    for (int i = 1; i <= 3; ++i) {
      auto r = Rec("const", i);
      EXPECT_TRUE(record::AddRecord(cx(), *h, r).ok());
    }
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    // After the update, records 1..3 form the constant part, so the log holds only the six changes
    // made below.
    EXPECT_TRUE(UpdateTable(cx(), Name(), "rd", "wr", false, false).ok());
    h = table::OpenTableByName(cx(), Name(), "rd", "wr", 0);
    EXPECT_TRUE(h.ok());
    auto added4 = Rec("four", 4), changed2 = Rec("two*", 22), changed4 = Rec("four*", 44),
         added5 = Rec("five", 5);
    // Record 4 is the next number after the three constant records.
    EXPECT_EQ(record::AddRecord(cx(), *h, added4)->record, 4u);
    EXPECT_TRUE(record::ModifyRecord(cx(), *h, 2, changed2).ok());
    EXPECT_TRUE(record::DeleteRecord(cx(), *h, 3).ok());
    EXPECT_TRUE(record::ModifyRecord(cx(), *h, 4, changed4).ok());
    // The expected deletion of record 4 carries changed4, its latest image, just as the deletion
    // of record 3 carries its constant image.
    EXPECT_TRUE(record::DeleteRecord(cx(), *h, 4).ok());
    // The new record gets number 5: the deleted number 4 is not reused.
    EXPECT_EQ(record::AddRecord(cx(), *h, added5)->record, 5u);
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    // The expected changes, in the order the log records them.
    return {{kChangeAdded, 4, added4},    {kChangeModified, 2, changed2},
            {kChangeDeleted, 3, Rec("const", 3)}, {kChangeModified, 4, changed4},
            {kChangeDeleted, 4, changed4}, {kChangeAdded, 5, added5}};
  }

  // The reader record's public part holds the item length in bytes 0..3 and the entry count in
  // bytes 4..7, both little-endian.
  static uint32_t ItemLength(const ReaderBytes& r) { return LoadLe32(r.data()); }
  static uint32_t Entries(const ReaderBytes& r) { return LoadLe32(r.data() + 4); }

  // Reads every item from |start| with a buffer of |size| bytes at a time.
  std::vector<std::vector<uint8_t>> ReadAll(ReaderBytes& r, uint32_t start, size_t size) {
    std::vector<std::vector<uint8_t>> items;
    std::vector<uint8_t> buf(size);
    const uint32_t len = ItemLength(r);
    for (uint32_t at = start;;) {
      // ReadLog gives the number of bytes it filled, and 0 once no whole item is left to read from
      // |at|.
      auto n = ReadLog(cx(), r, at, buf);
      EXPECT_TRUE(n.ok()) << static_cast<int>(n.code());
      if (!n.ok() || *n == 0) break;
      EXPECT_EQ(*n % len, 0u) << "whole items only";
      for (int32_t off = 0; off < *n; off += static_cast<int32_t>(len))
        items.emplace_back(buf.begin() + off, buf.begin() + off + len);
      // |at| counts entries, not bytes. For example, a buffer of 3*15-1 = 44 bytes takes two items
      // (n = 30), so |at| moves on by 2.
      at += static_cast<uint32_t>(*n) / len;
    }
    return items;
  }
};

TEST_F(LogReaderTest, EveryChangeReadsWithItsKindAndRecord) {
  const std::vector<Change> want = MakeTable();
  ReaderBytes r{};
  ASSERT_TRUE(OpenLogReader(cx(), Name(), "rd", "wr", nullptr, 0, r).ok());
  // Each item is 1 kind byte, then a 4-byte record number, then the 10-byte record: 15 bytes.
  EXPECT_EQ(ItemLength(r), kRecLen + 5);
  EXPECT_EQ(Entries(r), want.size());
  // The reader holds the table open.
  EXPECT_EQ(table::OpenTableByName(cx(), Name(), "rd", "wr", 0).code(),
            Code::kTableAlreadyOpened);

  struct Case {
    const char* what;
    uint32_t start;
    size_t buffer;
  };
  const uint32_t len = kRecLen + 5;
  // The cases cover buffer sizes and starting entries. With 44 bytes, six entries take three
  // calls; starting at entry 5, only the last change is read.
  const Case cases[] = {{"one big buffer", 0, 4096},
                        {"one item at a time", 0, len},
                        {"two items and a part", 0, 3 * len - 1},
                        {"from the third entry", 2, 4096},
                        {"from the last entry", 5, 2 * len}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto items = ReadAll(r, c.start, c.buffer);
    // Starting at entry k leaves 6 - k items to read.
    ASSERT_EQ(items.size(), want.size() - c.start);
    for (size_t i = 0; i < items.size(); ++i) {
      const Change& w = want[c.start + i];
      SCOPED_TRACE(i);
      EXPECT_EQ(items[i][0], w.kind);
      EXPECT_EQ(LoadLe32(items[i].data() + 1), w.record);
      EXPECT_EQ(std::vector<uint8_t>(items[i].begin() + 5, items[i].end()), w.row_fields);
    }
  }
  // A buffer smaller than one item gives 0 bytes rather than an error.
  std::vector<uint8_t> small(len - 1);
  EXPECT_EQ(*ReadLog(cx(), r, 0, small), 0);
  std::vector<uint8_t> big(4096);
  // A start at the entry count (6) or beyond it gives 0 bytes, but a negative start is refused.
  EXPECT_EQ(*ReadLog(cx(), r, 6, big), 0);
  EXPECT_EQ(*ReadLog(cx(), r, 1000, big), 0);
  EXPECT_EQ(ReadLog(cx(), r, -1, big).code(), Code::kInvalidOperand);

  // Closing the reader releases the table, so the open that was refused before now succeeds.
  ASSERT_TRUE(CloseLogReader(cx(), r).ok());
  auto again = table::OpenTableByName(cx(), Name(), "rd", "wr", 0);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
}

TEST_F(LogReaderTest, ElementListsShapeTheRows) {
  const std::vector<Change> want = MakeTable();
  struct Case {
    const char* what;
    std::vector<uint16_t> list;
    uint32_t item_length;
    // Offsets in the row of the record number and the Qty field (-1: absent).
    int recno_at, qty_at, name_at;
  };
  // Element 0 stands for the record number. When the list leaves it out, it comes first; otherwise
  // it sits where it is listed. Here Qty-only items are 1+4+4 = 9 bytes, and adding Name makes 15.
  const Case cases[] = {
      {"Qty only: the record number comes first", {2}, 1 + 4 + 4, 0, 4, -1},
      {"Qty, then the record number where listed", {2, 0}, 1 + 4 + 4, 4, 0, -1},
      {"Qty and Name", {2, 1}, 1 + 4 + 4 + 6, 0, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReaderBytes r{};
    ASSERT_TRUE(OpenLogReader(cx(), Name(), "rd", "wr", c.list.data(),
                              static_cast<int>(c.list.size()), r)
                    .ok());
    EXPECT_EQ(ItemLength(r), c.item_length);
    auto items = ReadAll(r, 0, 64);
    ASSERT_EQ(items.size(), want.size());
    for (size_t i = 0; i < items.size(); ++i) {
      // The row offsets in the cases count from just after the kind byte.
      const uint8_t* row = items[i].data() + 1;
      EXPECT_EQ(items[i][0], want[i].kind);
      EXPECT_EQ(LoadLe32(row + c.recno_at), want[i].record);
      // The expected Qty is read from offset 6 of the full record.
      EXPECT_EQ(LoadLe32(row + c.qty_at), LoadLe32(want[i].row_fields.data() + 6));
      if (c.name_at >= 0) {
        EXPECT_EQ(0, std::memcmp(row + c.name_at, want[i].row_fields.data(), 6));
      }
    }
    ASSERT_TRUE(CloseLogReader(cx(), r).ok());
  }
}

TEST_F(LogReaderTest, RefusedOpensLeaveTheTableClosed) {
  MakeTable();
  // The table has two fields, so element 3 is out of range.
  const uint16_t too_high[] = {3};
  const uint16_t one[] = {1};
  struct Case {
    const char* what;
    const char* read;
    const char* write;
    const uint16_t* list;
    int count;
    Code code;
  };
  // A missing or wrong write password gives kNotAllowed, while a wrong read password gives
  // kAccessDenied. A non-null list with a count of 0 gives kInvalidOperand.
  const Case cases[] = {
      {"without the write password", "rd", "", nullptr, 0, Code::kNotAllowed},
      {"a wrong write password", "rd", "xx", nullptr, 0, Code::kNotAllowed},
      {"a wrong read password", "xx", "wr", nullptr, 0, Code::kAccessDenied},
      {"an element above the field count", "rd", "wr", too_high, 1, Code::kInvalidKeyNumber},
      {"a list of no entries", "rd", "wr", one, 0, Code::kInvalidOperand},
      {"a list of 4,096 entries", "rd", "wr", one, 4096, Code::kTooManyFields},
  };
  std::vector<uint16_t> many(4096, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReaderBytes r{};
    // The 4,096-entry case reads from |many|; the case table holds only a one-entry array.
    const uint16_t* list = c.count == 4096 ? many.data() : c.list;
    EXPECT_EQ(OpenLogReader(cx(), Name(), c.read, c.write, list, c.count, r).code(), c.code);
    // A refused open leaves the zeroed reader record's item length at 0.
    EXPECT_EQ(ItemLength(r), 0u);
    // The table can still be opened, so a refused open did not leave it held.
    auto h = table::OpenTableByName(cx(), Name(), "rd", "wr", 0);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
}

TEST_F(LogReaderTest, DamagedOrStaleReaderRecordsAreRefused) {
  MakeTable();
  ReaderBytes good{};
  ASSERT_TRUE(OpenLogReader(cx(), Name(), "rd", "wr", nullptr, 0, good).ok());
  std::vector<uint8_t> buf(4096);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t xor_with;
  };
  // Each case flips a single byte in the tag, in the number (its low and high byte), or inside the
  // check value.
  const Case cases[] = {{"tag", LogReaderRecord::kOffTag, 0x20},
                        {"number", LogReaderRecord::kOffNumber, 0x01},
                        {"number, high byte", LogReaderRecord::kOffNumber + 3, 0x80},
                        {"check value", LogReaderRecord::kOffCheck + 5, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so |good| stays valid for the later checks.
    ReaderBytes bad = good;
    bad[c.offset] ^= c.xor_with;
    // Both reading and closing refuse the damaged record.
    EXPECT_EQ(ReadLog(cx(), bad, 0, buf).code(), Code::kInvalidOperand);
    EXPECT_EQ(CloseLogReader(cx(), bad).code(), Code::kInvalidOperand);
  }
  // Arbitrary bytes and an all-zero record are refused too.
  ReaderBytes noise;
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(ReadLog(cx(), noise, 0, buf).code(), Code::kInvalidOperand);
  ReaderBytes zero{};
  EXPECT_EQ(ReadLog(cx(), zero, 0, buf).code(), Code::kInvalidOperand);

  // The public part is the caller's to read; the engine does not trust it.
  ReaderBytes widened = good;
  // The public item length and entry count are rewritten to 1 and 1000, yet the read still returns
  // all 6 items of 15 bytes (90 bytes).
  StoreLe32(widened.data(), 1);
  StoreLe32(widened.data() + 4, 1000);
  EXPECT_EQ(*ReadLog(cx(), widened, 0, buf), static_cast<int32_t>(6 * (kRecLen + 5)));

  // The copy taken while the reader was open becomes unusable once the reader is closed.
  ReaderBytes copy = good;
  ASSERT_TRUE(CloseLogReader(cx(), good).ok());
  EXPECT_EQ(ReadLog(cx(), copy, 0, buf).code(), Code::kInvalidOperand);
  EXPECT_EQ(CloseLogReader(cx(), copy).code(), Code::kInvalidOperand);
  // Closing the same reader a second time is refused.
  EXPECT_EQ(CloseLogReader(cx(), good).code(), Code::kInvalidOperand);
}

TEST_F(LogReaderTest, AnEmptyLogHasNoItems) {
  std::vector<table::CallerElement> els{El("Name", 0, 0, 6, 0), El("Qty", 0, 7, 0, 0)};
  // The table is created with empty passwords and no records, so its log has no entries.
  auto h = table::CreateTable(cx(), Name(), els, "", "", "", 0);
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  ReaderBytes r{};
  ASSERT_TRUE(OpenLogReader(cx(), Name(), "", "", nullptr, 0, r).ok());
  EXPECT_EQ(Entries(r), 0u);
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(*ReadLog(cx(), r, 0, buf), 0);
  ASSERT_TRUE(CloseLogReader(cx(), r).ok());
}

// A reader is its context's: another context (thread) cannot use it, and a
// reader left open when its context ended is gone with it.
TEST_F(LogReaderTest, AReaderBelongsToItsContextAndEndsWithIt) {
  MakeTable();
  ReaderBytes mine{};
  ASSERT_TRUE(OpenLogReader(cx(), Name(), "rd", "wr", nullptr, 0, mine).ok());
  // The other thread starts its own contexts from the same init record.
  const InitRecord init = InitRecordFor();
  const std::string name = Name();
  // failed_step names the first step that failed in the thread (1: first start, 2: open, 3: second
  // start) and is checked after join.
  int failed_step = 0;
  Code foreign = Code::kOk, own = Code::kOk, stale = Code::kOk;
  std::thread other([&] {
    std::vector<uint8_t> buf(4096);
    if (!StartContext(init).ok()) {
      failed_step = 1;
      return;
    }
    Context* c = CurrentContext();
    // A reader opened by the test's context is refused in the other context.
    foreign = ReadLog(*c, mine, 0, buf).code();
    ReaderBytes theirs{};
    // The other context can open its own reader on the same table even though the test's context
    // holds one.
    if (!OpenLogReader(*c, name, "rd", "wr", nullptr, 0, theirs).ok()) failed_step = 2;
    own = ReadLog(*c, theirs, 0, buf).code();
    ShutContext(*c, nullptr).IgnoreError();  // the reader is never closed
    if (!StartContext(init).ok()) {
      failed_step = 3;
      return;
    }
    c = CurrentContext();
    // A second context started on the same thread cannot use the reader left open by the context
    // that ended.
    stale = ReadLog(*c, theirs, 0, buf).code();
    ShutContext(*c, nullptr).IgnoreError();
  });
  other.join();
  EXPECT_EQ(failed_step, 0);
  EXPECT_EQ(foreign, Code::kInvalidOperand);
  EXPECT_EQ(own, Code::kOk);
  EXPECT_EQ(stale, Code::kInvalidOperand);
  std::vector<uint8_t> buf(4096);
  // After all that, the test's own reader still reads the six items (90 bytes).
  EXPECT_EQ(*ReadLog(cx(), mine, 0, buf), static_cast<int32_t>(6 * (kRecLen + 5)));
  ASSERT_TRUE(CloseLogReader(cx(), mine).ok());
}

}  // namespace
}  // namespace nx::log
