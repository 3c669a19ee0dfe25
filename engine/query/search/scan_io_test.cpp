// A search on a field without an index reads every record: the constant
// part is read in large sequential pieces (not two reads per record), and the
// rows it selects read back with their current values, log changes included.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/os/fault_injection.h"
#include "engine/testing/engine_test.h"
#include "nxcore.h"

namespace nx::query {
namespace {

constexpr uint32_t kRecords = 3000;
constexpr uint32_t kValues = 1000;  // record r holds r % 1000: three records per value

TNxElement Element(const char* name, uint8_t type, uint16_t width) {
  TNxElement e;
  std::memset(&e, 0, sizeof e);
  e.Width = width;
  e.Type = type;
  std::strncpy(e.Name, name, sizeof e.Name - 1);
  return e;
}

class ScanIoTest : public nx::testing::EngineTest {};

TEST_F(ScanIoTest, AScanReadsTheConstantPartInLargePieces) {
  const std::string name = dir().Join("scan");
  // "Name" char 12 | "N" dword; scrambled, so every record is unscrambled on the way.
  TNxElement e[2] = {Element("Name", 0, 12), Element("N", 8, 0)};
  int16_t h = -1;
  ASSERT_EQ(NXTABLECREATE(name.c_str(), e, 2, "key", "", "", 0, &h), 0);
  std::vector<uint8_t> rec(16);
  for (uint32_t r = 1; r <= kRecords; ++r) {
    NXNULLRECORD(h, rec.data());
    char text[13];
    std::snprintf(text, sizeof text, "part %u", r);
    NXSTRINGTOCHARS(reinterpret_cast<char*>(rec.data() + e[0].Offset), text, 12);
    StoreLe32(rec.data() + e[1].Offset, r % kValues);
    ASSERT_EQ(NXRECORDADD(h, rec.data()), static_cast<int32_t>(r));
  }
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  ASSERT_EQ(NXUPDATETABLE(name.c_str(), "", "", 0, 0), 0);  // all in the constant part
  ASSERT_EQ(NXTABLEOPEN(name.c_str(), "", "", 0, &h), 0);
  // Record 7 moves away from value 7 in the log; record 1500 joins it.
  NXREADRECORD(nullptr, h, 7, rec.data());
  StoreLe32(rec.data() + e[1].Offset, 999999);
  ASSERT_GE(NXRECORDMODIFY(h, 7, rec.data()), 0);
  NXREADRECORD(nullptr, h, 1500, rec.data());
  StoreLe32(rec.data() + e[1].Offset, 7);
  ASSERT_GE(NXRECORDMODIFY(h, 1500, rec.data()), 0);

  os::ScopedFaultInjection scope;
  os::FaultInjector::FailNth(os::FaultOp::kTruncate, 1000000, EIO);  // counts, never fires
  const uint32_t reads_before = os::FaultInjector::Count(os::FaultOp::kRead);
  TSAB sab{};
  uint32_t value = 7;
  ASSERT_EQ(NXSEARCH(nullptr, &sab, h, 2, EQUAL, &value, nullptr), &sab) << sab.Code;
  const uint32_t reads = os::FaultInjector::Count(os::FaultOp::kRead) - reads_before;
  os::FaultInjector::Disarm();
  // 3,000 records of at most 19 bytes and their 4-byte addresses fit in a few
  // 64 KiB pieces; a record-by-record scan would read 6,000 times.
  EXPECT_LE(reads, 16u);

  ASSERT_EQ(sab.ItemCount, 3);
  ASSERT_EQ(NXOPENRESULTS(&sab, 0, nullptr, 0), 0);
  uint32_t row = 0;
  ASSERT_EQ(NXRESULTSITEMLEN(&sab, &row), 0);
  ASSERT_EQ(row, 4u + 16u);  // record number, then the fields
  std::vector<uint8_t> rows(row * 3);
  ASSERT_EQ(NXREADRESULTS(&sab, rows.data(), static_cast<uint32_t>(rows.size())),
            static_cast<int32_t>(rows.size()));
  std::set<uint32_t> found;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t* p = rows.data() + i * row;
    uint32_t r = LoadLe32(p);
    found.insert(r);
    char text[13];
    std::snprintf(text, sizeof text, "part %u", r);
    std::string expect(text);
    expect.resize(12, ' ');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 4 + e[0].Offset), 12), expect);
    EXPECT_EQ(LoadLe32(p + 4 + e[1].Offset), 7u);
  }
  EXPECT_EQ(found, (std::set<uint32_t>{1007, 1500, 2007}));
  NXCLEARRESULTS(&sab);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
}

}  // namespace
}  // namespace nx::query
