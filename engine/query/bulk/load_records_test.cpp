// Loading straight into the constant part: the records are readable after
// the load, numbered on from the constant part with surrogate and counted
// values, the indexes must be built afterwards (a repeated unique value is
// then denied); a table whose log is not empty gives -43 and keeps every
// file; denied records go to PROBLEMi; a failing supply leaves the files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/bulk/bulk_test_util.h"
#include "engine/query/index/index_ops.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using bulk_testing::Bytes;
using bulk_testing::BulkTest;
using bulk_testing::Code;
using bulk_testing::Files;
using bulk_testing::kOffId;
using bulk_testing::kOffNum;
using bulk_testing::kOffQty;
using bulk_testing::Rec;
using bulk_testing::Records;
using bulk_testing::Supply;

using LoadTest = BulkTest;

int32_t DenyAll(int16_t, void*, void*) { return ERROR_DELETE; }

TEST_F(LoadTest, LoadsIntoTheConstantPartAndTheIndexesAreBuiltAfter) {
  // 150 records in the constant part (updated), then a load of 5000.
  int h = MakeTable("load", 150);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  Supply s;
  for (int i = 151; i <= 5150; ++i) s.records.push_back(Rec(i, 3));
  s.records[100] = Rec(7, 3);  // repeats c7: the build denies it
  EXPECT_EQ(NXLOADRECORDS(name_.c_str(), "", "", 5000, Supply::Fn, nullptr, &s, 0), 0);
  EXPECT_EQ(s.modes.back(), ADD_LAST);

  auto o = table::OpenTableByName(cx(), name_, "", "", 0);
  ASSERT_TRUE(o.ok());
  OpenTable* t = *table::TableRegistry::Find(cx(), *o);
  EXPECT_EQ(t->const_count, 5150u);
  EXPECT_EQ(t->log.entries(), 0u);
  auto recs = Records(cx(), *o);
  ASSERT_EQ(recs.size(), 5150u);
  EXPECT_EQ(Code(recs[151]), "c151");
  EXPECT_EQ(LoadLeI32(recs[5150].data() + kOffNum), 5150);
  EXPECT_EQ(LoadLe32(recs[5150].data() + kOffId), 5150u);
  EXPECT_EQ(LoadLeI16(recs[200].data() + kOffQty), 3);
  ASSERT_TRUE(table::CloseTable(cx(), *o).ok());

  EXPECT_EQ(NXBUILDINDEXES(name_.c_str(), "", "", 0, 1), 1);
  o = table::OpenTableByName(cx(), name_, "", "", 0);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(Records(cx(), *o).size(), 5149u);
  // Adds go on after the load.
  Bytes more = Rec(9999);
  EXPECT_TRUE(record::AddRecord(cx(), *o, more).ok());
  ASSERT_TRUE(table::CloseTable(cx(), *o).ok());
}

TEST_F(LoadTest, ATableWithChangesInItsLogIsRefused) {
  int h = MakeTable("logged", 3);  // all three in the log
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  auto before = Files(name_);
  Supply s;
  s.records = {Rec(10)};
  EXPECT_EQ(NXLOADRECORDS(name_.c_str(), "", "", 1, Supply::Fn, nullptr, &s, 0), -43);
  EXPECT_TRUE(s.modes.empty());
  EXPECT_EQ(Files(name_), before);
}

TEST_F(LoadTest, DeniedRecordsGoToProblemiAndAFailingSupplyLeavesTheFiles) {
  int h = MakeTable("den", 150);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  auto before = Files(name_);
  Supply s;
  s.records = {Rec(500), Rec(501, static_cast<int16_t>(0x8000)), Rec(502)};
  EXPECT_EQ(NXLOADRECORDS(name_.c_str(), "", "", 3, Supply::Fn, DenyAll, &s, 1), 1);
  auto p = table::OpenTableByName(cx(), net_dir() + "/PROBLEMi", "", "", 0);
  ASSERT_TRUE(p.ok());
  auto denied = Records(cx(), *p);
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(Code(denied[1]), "c501");
  ASSERT_TRUE(table::CloseTable(cx(), *p).ok());
  auto o = table::OpenTableByName(cx(), name_, "", "", 0);
  ASSERT_TRUE(o.ok());
  auto recs = Records(cx(), *o);
  ASSERT_EQ(recs.size(), 152u);
  EXPECT_EQ(Code(recs[152]), "c502");
  ASSERT_TRUE(table::CloseTable(cx(), *o).ok());

  // A supply that fails after two batches: the files stay as they are.
  auto middle = Files(name_);
  Supply f;
  for (int i = 600; i < 600 + 9000; ++i) f.records.push_back(Rec(i));
  f.fail_at = 3;
  f.fail_code = -66;
  EXPECT_EQ(NXLOADRECORDS(name_.c_str(), "", "", 9000, Supply::Fn, nullptr, &f, 0), -66);
  EXPECT_EQ(Files(name_), middle);
  (void)before;
}

}  // namespace
}  // namespace nx::query
