// A search over a table of 1,000,000 records whose result holds nearly all
// of them: the result's bitmap cannot stay in the busy heap, so it lives in a
// temporary file, and reading the result back gives exactly the searched
// records in record-number order, each with its current value.
//
// The table's constant part is written in one pass through the file codecs,
// laid out as the table update lays it out (data file, record address
// table, a log holding nothing), and its index is built by the engine's index
// build; a few changes made afterwards through the record layer live in the
// log. Adding a million records one by one would take most of the test's
// time in the sanitizer build.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/results/content.h"
#include "engine/query/results/result_record.h"
#include "engine/record/record_image.h"
#include "engine/record/record_store.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/table_name.h"
#include "engine/table/table_registry.h"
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

class BigSearchTest : public nx::testing::EngineTest {
 protected:
  // Gives the closed table |name| a constant part of |n| records (record r
  // holding |record(r)|) and an empty log whose highest record number is n.
  void WriteConstantPart(const std::string& name, uint32_t n,
                         std::vector<uint8_t> (*record)(uint32_t)) {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    OpenTable& t = **table::TableRegistry::Find(cx(), *h);
    const table::TableSchema schema = t.schema;
    const table::PasswordToken token = t.crypto_token;
    const table::TableName files = t.name;
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    const uint32_t len = schema.stored_length();
    auto create = [&](table::FileType type) {
      auto f = io::CreateFile(cx(), files.PathOf(type), os::CreateMode::kTruncate);
      EXPECT_TRUE(f.ok());
      return f.ok() ? *f : -1;
    };
    io::FileId ndt = create(table::FileType::kConstPart), nas = create(table::FileType::kIndex),
               ndn = create(table::FileType::kLogNumbers), ndr = create(table::FileType::kLogRecords);
    ASSERT_TRUE(ndt >= 0 && nas >= 0 && ndn >= 0 && ndr >= 0);
    uint8_t head[table::kDataHeaderSize];
    table::ConstPartHeader c;
    c.stored_length = static_cast<uint16_t>(len);
    c.record_count = n;
    c.crypto_token = token;
    c.EncodeTo(head);
    ASSERT_TRUE(io::WriteAt(cx(), ndt, 0, head).ok());
    std::vector<uint8_t> data, addresses, stored(len);
    uint64_t data_at = table::ConstPartHeader::kSize, written = data_at;
    uint64_t addr_at = IndexHeader::kSize;
    for (uint32_t r = 1; r <= n; ++r) {
      StoreLe24(stored.data(), r);
      std::vector<uint8_t> rec = record(r);
      std::copy(rec.begin(), rec.end(), stored.begin() + 3);
      std::vector<uint8_t> packed = record::PackRecord(schema, stored);
      record::ScrambleRecord(packed, token, r, len);
      uint8_t a[4];
      StoreLe32(a, static_cast<uint32_t>(data_at));
      addresses.insert(addresses.end(), a, a + 4);
      data.insert(data.end(), packed.begin(), packed.end());
      data_at += packed.size();
      if (data.size() >= 65536 || r == n) {
        ASSERT_TRUE(io::WriteAt(cx(), ndt, written, data).ok());
        written += data.size();
        data.clear();
      }
      if (addresses.size() >= 65536 || r == n) {
        ASSERT_TRUE(io::WriteAt(cx(), nas, addr_at, addresses).ok());
        addr_at += addresses.size();
        addresses.clear();
      }
    }
    IndexHeader ih;
    ih.record_count = n;
    ih.element_count = static_cast<uint16_t>(schema.element_count());
    BlockGeometry g = GeometryFor(n);
    ih.blocks = static_cast<uint16_t>(g.blocks);
    ih.block_length = static_cast<uint16_t>(g.block_length);
    ASSERT_TRUE(WriteIndexHeader(cx(), nas, ih).ok());
    std::vector<uint8_t> descriptors(IndexKeyDescriptor::kSize * schema.element_count(), 0);
    ASSERT_TRUE(io::WriteAt(cx(), nas, DescriptorTableOffset(n), descriptors).ok());
    table::LogNumberHeader ln;
    ln.highest = n;
    ln.EncodeTo(head);
    ASSERT_TRUE(io::WriteAt(cx(), ndn, 0, head).ok());
    table::LogRecordHeader lr;
    lr.stored_length = static_cast<uint16_t>(len);
    lr.crypto_token = token;
    lr.EncodeTo(head);
    ASSERT_TRUE(io::WriteAt(cx(), ndr, 0, head).ok());
    for (io::FileId f : {ndt, nas, ndn, ndr}) ASSERT_TRUE(io::CloseFile(cx(), f).ok());
    auto built = BuildIndexes(cx(), name, "", "", false, true);
    ASSERT_TRUE(built.ok()) << static_cast<int>(built.code());
    ASSERT_EQ(*built, 0);
  }
};

std::vector<uint8_t> RecordOf(uint32_t r) {
  std::vector<uint8_t> rec(4);
  StoreLe32(rec.data(), static_cast<uint32_t>(ValueOf(r)));
  return rec;
}

TEST_F(BigSearchTest, AMillionRecordSearchSpillsToAFileAndReadsBackInOrder) {
  // Element 1: a long key.
  std::vector<table::CallerElement> elements = {table::El("L", 0, 7, 0, 0x01)};
  const std::string name = dir().Join("big");
  auto created = table::CreateTable(cx(), name, elements, "", "", "", 0);
  ASSERT_TRUE(created.ok()) << static_cast<int>(created.code());
  ASSERT_TRUE(table::CloseTable(cx(), *created).ok());
  WriteConstantPart(name, kRecords, RecordOf);
  ASSERT_FALSE(HasFatalFailure());
  auto opened = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.code());
  const int h = *opened;
  std::vector<uint8_t> rec(4);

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
