// Hold, who-holds, transaction and change-list exports as a host calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "nxcore.h"

namespace nx {
namespace {

class LockApiTest : public nx::testing::EngineTest {
 protected:
  InitRecord InitRecordFor() const override {
    InitRecord r = EngineTest::InitRecordFor();
    r.net_name = "alpha";
    return r;
  }
};

TEST_F(LockApiTest, HoldsAndTransactionsThroughTheExports) {
  std::string name = dir().Join("stock");
  std::vector<table::CallerElement> els{table::El("N", 0, 8, 0, 0)};
  auto created = table::CreateTable(cx(), name, els, "", "", "", table::create_flags::kNetwork);
  ASSERT_TRUE(created.ok());
  int16_t h = static_cast<int16_t>(*created);
  std::vector<uint8_t> rec(4, 0);
  ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());

  EXPECT_EQ(NXHOLDRECORD(h, 1), 0);
  EXPECT_EQ(NXHOLDRECORD(h, 1), -100);
  uint8_t buffer[4];
  EXPECT_EQ(NXHOLDREADRECORD(h, 1, buffer), -46);
  TNSLock who;
  std::memset(&who, 0xFF, sizeof who);
  EXPECT_EQ(NXWHOLOCKRECORD(name.c_str(), 1, &who), 1);
  EXPECT_EQ(who.Context[0] | (who.Context[1] << 8), cx().number());
  EXPECT_STREQ(who.NetName, "alpha");
  EXPECT_EQ(NXWHOLOCKRECORD(name.c_str(), 2, &who), 0);
  EXPECT_EQ(NXHOLDRECORD(h, 2), -44);
  EXPECT_EQ(NXRELEASERECORD(h, 1), 0);
  EXPECT_EQ(NXHOLDTABLE(h), 0);
  EXPECT_EQ(NXWHOLOCKTABLE(name.c_str(), &who), 1);
  EXPECT_EQ(NXHOLDTABLE(h), -58);
  EXPECT_EQ(NXRELEASETABLE(h), 0);
  EXPECT_EQ(NXWHOLOCKTABLE(name.c_str(), nullptr), 0);
  EXPECT_EQ(NXHOLDTABLE(99), -7);
  EXPECT_EQ(NXHOLDRESULTS(nullptr), -5);
  EXPECT_EQ(NXWHOLOCKSET(nullptr, &who), -5);

  // Transactions need TransMode bit 0: not available here.
  uint8_t mark[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(NXSTARTTRANSACTION(&h, 0, mark), -5);
  EXPECT_EQ(std::count(mark, mark + 6, 0), 6);  // the out mark is cleared first
  EXPECT_EQ(NXSTARTTRANSACTION(&h, 1, mark), -69);
  EXPECT_EQ(NXCOMMITTRANSACTION(mark), -5);
  EXPECT_EQ(NXISNEEDTOROLL(h, mark), 0);

  EXPECT_EQ(NXTABLEDIFFLENGTH(h), 6);
  uint8_t entries[12];
  int32_t next = -1;
  EXPECT_EQ(NXTABLEDIFFREAD(h, 0, entries, sizeof entries, &next), 6);
  EXPECT_EQ(next, 6);
  EXPECT_EQ(NXTABLERECSREAD(h, entries, 0, nullptr, nullptr), 0);
  EXPECT_EQ(NXTABLERECSREAD(h, entries, 6, nullptr, nullptr), -5);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

TEST_F(LockApiTest, PackDropsDeletedRecords) {
  std::string name = dir().Join("packed");
  std::vector<table::CallerElement> els{table::El("N", 0, 8, 0, 0)};
  auto created = table::CreateTable(cx(), name, els, "", "", "", 0);
  ASSERT_TRUE(created.ok());
  for (uint32_t i = 1; i <= 5; ++i) {
    std::vector<uint8_t> rec(4);
    rec[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(record::AddRecord(cx(), *created, rec).ok());
  }
  ASSERT_TRUE(record::DeleteRecord(cx(), *created, 2).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), *created, 4).ok());
  ASSERT_TRUE(table::CloseTable(cx(), *created).ok());
  EXPECT_EQ(NXTABLEPACK(name.c_str(), "", "", 0, 0), 0);
  auto h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  int16_t t = static_cast<int16_t>(*h);
  EXPECT_EQ(NXTABLEDIFFLENGTH(t), 0);  // the log is empty
  std::vector<uint8_t> rec(4);
  uint8_t expected[] = {1, 3, 5};
  for (uint32_t r = 1; r <= 3; ++r) {
    ASSERT_TRUE(record::ReadRecord(cx(), t, r, nullptr, rec).ok());
    EXPECT_EQ(rec[0], expected[r - 1]);
  }
  EXPECT_EQ(record::ReadRecord(cx(), t, 4, nullptr, rec).code(), Code::kInvalidRecordNumber);
  ASSERT_TRUE(table::CloseTable(cx(), t).ok());
}

}  // namespace
}  // namespace nx
