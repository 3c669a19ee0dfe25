// A group by and a join over many records under a 512 KiB engine heap: the
// record sets, key lists, sort runs and results cannot all stay in the heap,
// so they move to temporary files and are worked through a piece at a time.
// The results are checked against the generator of the records: the join's
// every row and the group table's every group.
//
// NX_LARGE_RECORDS sets the number of line records (default 100,000; the
// items table holds a tenth as many), e.g. 1000000 for the full-size run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/query/results/result_record.h"
#include "engine/query/results/results_test_util.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using testing::ResultsTest;

// Line i (0-based, record i + 1): its item, group and amount.
uint32_t LineItem(uint32_t i, uint32_t items) {
  return static_cast<uint32_t>((uint64_t{i} * 7919u) % items) + 1;
}
uint32_t LineGroup(uint32_t i) { return (i * 31u) % 1000u; }
uint32_t LineAmount(uint32_t i) { return i % 997u; }

constexpr uint32_t kHeap = 512 << 10;

class LargeSetsTest : public ResultsTest {
 protected:
  InitRecord InitRecordFor() const override {
    InitRecord r = ResultsTest::InitRecordFor();
    r.main_heap_size = kHeap;
    return r;
  }

  static uint32_t Lines() {
    const char* env = std::getenv("NX_LARGE_RECORDS");
    long n = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
    return n >= 1000 ? static_cast<uint32_t>(n) : 100000u;
  }

  // Items: 1 Item long key, 2 Code long. Lines: 1 Item long key,
  // 2 Grp long, 3 Amount long. Both folded into their constant parts.
  void Build(uint32_t lines, uint32_t items) {
    std::vector<table::CallerElement> ie = {table::El("Item", 0, 7, 0, 0x80), table::El("Code", 0, 7, 0, 0)};
    std::vector<table::CallerElement> le = {table::El("Item", 0, 7, 0, 0x80), table::El("Grp", 0, 7, 0, 0),
                                            table::El("Amount", 0, 7, 0, 0)};
    auto hi = table::CreateTable(cx(), Name("items"), ie, "", "", "", 0);
    auto hl = table::CreateTable(cx(), Name("lines"), le, "", "", "", 0);
    ASSERT_TRUE(hi.ok() && hl.ok());
    items_ = *hi;
    lines_ = *hl;
    const auto& is = Schema(items_);
    std::vector<uint8_t> rec(is.record_length, 0);
    for (uint32_t i = 0; i < items; ++i) {
      StoreLe32(rec.data() + is.fields[0].offset, i + 1);
      StoreLe32(rec.data() + is.fields[1].offset, (i + 1) * 3);
      ASSERT_TRUE(record::AddRecord(cx(), items_, rec).ok());
    }
    const auto& ls = Schema(lines_);
    rec.assign(ls.record_length, 0);
    for (uint32_t i = 0; i < lines; ++i) {
      StoreLe32(rec.data() + ls.fields[0].offset, LineItem(i, items));
      StoreLe32(rec.data() + ls.fields[1].offset, LineGroup(i));
      StoreLe32(rec.data() + ls.fields[2].offset, LineAmount(i));
      auto r = record::AddRecord(cx(), lines_, rec);
      ASSERT_TRUE(r.ok()) << static_cast<int>(r.code());
    }
    items_ = Update("items", items_);
    lines_ = Update("lines", lines_);
  }

  void TearDown() override {
    if (items_ >= 0) Close(items_);
    if (lines_ >= 0) Close(lines_);
    ResultsTest::TearDown();
  }

  int items_ = -1, lines_ = -1;
};

TEST_F(LargeSetsTest, GroupAndJoinSpillToTemporaryFiles) {
  const uint32_t lines = Lines(), items = lines / 10;
  ASSERT_NO_FATAL_FAILURE(Build(lines, items));
  TSAB all_lines{}, all_items{};
  uint32_t zero = 0;
  ASSERT_EQ(NXSEARCH(nullptr, &all_lines, static_cast<int16_t>(lines_), 0, GREAT, &zero, nullptr),
            &all_lines);
  ASSERT_EQ(NXSEARCH(nullptr, &all_items, static_cast<int16_t>(items_), 0, GREAT, &zero, nullptr),
            &all_items);
  ASSERT_EQ(static_cast<uint32_t>(all_lines.ItemCount), lines);

  // Group by Grp: the count and the sum of Amount of each of the 1,000 groups.
  {
    std::vector<uint32_t> count(1000, 0), sum(1000, 0);
    for (uint32_t i = 0; i < lines; ++i) {
      ++count[LineGroup(i)];
      sum[LineGroup(i)] += LineAmount(i);
    }
    TSAB groups{};
    const int16_t keys[] = {2};
    GROUP columns[2] = {};
    columns[0].Element = 3;
    columns[0].Kind = 1;  // count
    columns[1].Element = 3;
    columns[1].Kind = 4;  // sum
    ASSERT_EQ(NXGROUPBYHAVINGTO(&groups, &all_lines, keys, 1, columns, 2, nullptr, nullptr), 0);
    ASSERT_EQ(groups.ItemCount, 1000);
    ASSERT_EQ(NXOPENRESULTS(&groups, 0, nullptr, 0), 0);
    std::vector<uint8_t> buf(12 * 300);
    uint32_t next = 0;
    for (;;) {
      int32_t n = NXREADRESULTS(&groups, buf.data(), static_cast<uint32_t>(buf.size()));
      ASSERT_GE(n, 0);
      if (n == 0) break;
      for (int32_t at = 0; at < n; at += 12, ++next) {
        ASSERT_LT(next, 1000u);
        EXPECT_EQ(LoadLe32(buf.data() + at), next);
        EXPECT_EQ(LoadLe32(buf.data() + at + 4), count[next]) << next;
        EXPECT_EQ(LoadLe32(buf.data() + at + 8), sum[next]) << next;
      }
    }
    EXPECT_EQ(next, 1000u);
    NXCLOSERESULTS(&groups);
    NXCLEARRESULTS(&groups);
  }

  // Join lines with items on Item: one row per line; every row checked.
  {
    TSAB join{};
    ASSERT_EQ(NXTABLESJOIN(&join, &all_lines, 1, EQUAL, &all_items, 1, nullptr, 0, 0), &join);
    ASSERT_EQ(static_cast<uint32_t>(join.ItemCount), lines);
    ASSERT_NE(join.Kind & 0x40, 0);  // the smaller side, items, comes first
    // The join's rows, lines * 8 bytes, are more than the heap can hold.
    if (uint64_t{lines} * 8 > kHeap) {
      EXPECT_EQ(ResultRecord(&join).storage(), kStorageFile);
    }
    // Items: 0 record number, 1 Item, 2 Code; lines: 3 record number, 4 Item,
    // 5 Grp, 6 Amount.
    const uint16_t list[] = {1, 2, 3, 6};
    ASSERT_EQ(NXOPENRESULTS(&join, 0, list, 4), 0);
    std::vector<uint8_t> seen(lines, 0);
    std::vector<uint8_t> buf(16 * 4096);
    uint32_t rows = 0;
    for (;;) {
      int32_t n = NXREADRESULTS(&join, buf.data(), static_cast<uint32_t>(buf.size()));
      ASSERT_GE(n, 0);
      if (n == 0) break;
      for (int32_t at = 0; at < n; at += 16, ++rows) {
        const uint8_t* r = buf.data() + at;
        const uint32_t item = LoadLe32(r), code = LoadLe32(r + 4), recno = LoadLe32(r + 8);
        ASSERT_GE(recno, 1u);
        ASSERT_LE(recno, lines);
        const uint32_t i = recno - 1;
        ASSERT_EQ(seen[i], 0) << "line " << recno << " twice";
        seen[i] = 1;
        ASSERT_EQ(item, LineItem(i, items)) << recno;
        ASSERT_EQ(code, item * 3) << recno;
        ASSERT_EQ(LoadLe32(r + 12), LineAmount(i)) << recno;
      }
    }
    EXPECT_EQ(rows, lines);
    NXCLOSERESULTS(&join);
    NXCLEARRESULTS(&join);
  }
  NXCLEARRESULTS(&all_lines);
  NXCLEARRESULTS(&all_items);
}

}  // namespace
}  // namespace nx::query
