// A search over a table of 1,000,000 records whose result holds nearly all
// of them: the result's bitmap cannot stay in the busy heap, so it lives in a
// temporary file, and reading the result back gives exactly the searched
// records in record-number order, each with its current value.
//
// The table is built the way callers build one: records added one by one to
// the log, then the update folds them into the constant part and builds the
// index; a few changes after the update live in the log again. In the
// sanitizer build the whole test takes about 10 seconds.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/update.h"
#include "engine/query/results/content.h"
#include "engine/query/results/result_record.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "nxcore.h"

namespace nx::query {
namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kPrime = 1000003;

// Record r's value: a permutation of the record numbers, so that the index
// order and the record order differ everywhere.
int32_t ValueOf(uint32_t r) { return static_cast<int32_t>((uint64_t{r} * 48271) % kPrime); }

class BigSearchTest : public nx::testing::EngineTest {};

TEST_F(BigSearchTest, AMillionRecordSearchSpillsToAFileAndReadsBackInOrder) {
  // Element 1: a long key.
  std::vector<table::CallerElement> elements = {table::El("L", 0, 7, 0, 0x01)};
  const std::string name = dir().Join("big");
  auto created = table::CreateTable(cx(), name, elements, "", "", "", 0);
  ASSERT_TRUE(created.ok()) << static_cast<int>(created.code());
  std::vector<uint8_t> rec(4);
  for (uint32_t r = 1; r <= kRecords; ++r) {
    StoreLe32(rec.data(), static_cast<uint32_t>(ValueOf(r)));
    ASSERT_TRUE(record::AddRecord(cx(), *created, rec).ok()) << r;
  }
  ASSERT_TRUE(table::CloseTable(cx(), *created).ok());
  ASSERT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());
  auto opened = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.code());
  const int h = *opened;

  // The search takes every value outside [1000, 1999]. Changes after the
  // update: record 7 deleted, record 8 moved into the range (left out), the
  // record whose value is 1500 moved out of it (taken), one record added.
  std::vector<int32_t> value(kRecords + 2);
  for (uint32_t r = 1; r <= kRecords; ++r) value[r] = ValueOf(r);
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 7).ok());
  StoreLe32(rec.data(), 1234);
  ASSERT_TRUE(record::ModifyRecord(cx(), h, 8, rec).ok());
  value[8] = 1234;
  uint32_t moved = 0;
  for (uint32_t r = 1; r <= kRecords; ++r)
    if (value[r] == 1500) moved = r;
  ASSERT_NE(moved, 0u);
  StoreLe32(rec.data(), 5000000);
  ASSERT_TRUE(record::ModifyRecord(cx(), h, moved, rec).ok());
  value[moved] = 5000000;
  StoreLe32(rec.data(), 7);
  auto added = record::AddRecord(cx(), h, rec);
  ASSERT_TRUE(added.ok());
  value[kRecords + 1] = 7;
  std::vector<uint32_t> expected;
  for (uint32_t r = 1; r <= kRecords + 1; ++r)
    if (r != 7 && (value[r] < 1000 || value[r] > 1999)) expected.push_back(r);

  // The heap is busy: what is left cannot hold the result's bitmap.
  const uint64_t bitmap_bytes = (kRecords + 1 + 8) / 8;
  auto largest = cx().main_heap().LargestFree();
  ASSERT_TRUE(largest.ok());
  ASSERT_GT(*largest, 150000u);
  auto ballast = cx().main_heap().Alloc(*largest - 150000);
  ASSERT_TRUE(ballast.ok());
  ASSERT_FALSE(MemoryCanHold(cx(), bitmap_bytes));

  int32_t low = 1000, high = 1999;
  TSAB sab{};
  ASSERT_EQ(NXSEARCH(nullptr, &sab, static_cast<int16_t>(h), 1, NOT_IN_RANGE, &low, &high), &sab)
      << sab.Code;
  EXPECT_EQ(sab.ItemCount, static_cast<int32_t>(expected.size()));
  EXPECT_EQ((sab.Kind >> 3) & 7, 2) << "the result's bitmap lives in a temporary file";

  // Rows: record number, then the value; read in 64 KiB pieces.
  uint16_t list[] = {0, 1};
  ASSERT_EQ(NXOPENRESULTS(&sab, 0, list, 2), 0);
  std::vector<uint8_t> buf(65536);
  size_t at = 0;
  bool in_order = true;
  for (;;) {
    int32_t n = NXREADRESULTS(&sab, buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_GE(n, 0);
    if (n == 0) break;
    ASSERT_EQ(n % 8, 0);
    for (int32_t i = 0; i < n && in_order; i += 8, ++at) {
      uint32_t r = LoadLe32(buf.data() + i);
      int32_t v = LoadLeI32(buf.data() + i + 4);
      in_order = at < expected.size() && r == expected[at] && v == value[r];
      EXPECT_TRUE(in_order) << "row " << at << ": record " << r << " value " << v;
    }
    if (!in_order) break;
  }
  EXPECT_EQ(at, expected.size());
  NXCLEARRESULTS(&sab);
  ASSERT_TRUE(cx().main_heap().Free(*ballast).ok());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

}  // namespace
}  // namespace nx::query
