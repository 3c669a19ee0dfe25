// Hold, who-holds, transaction and change-list exports as a host calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/os/file.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"
#include "nxcore.h"

namespace nx {
namespace {

// These tests drive the hold, who-holds, transaction, change-log and pack exports the way a host
// calls them, on tables created in the fixture's directory. LockApiTest starts its context with
// the network name "alpha", so who-holds answers can be checked against that name and the context
// number. TransApiTest also turns on transaction mode with a timeout, and on teardown shuts down
// the transactions part before the base teardown runs. Some tests run another context in a child
// process whose transaction dies or is shut down partway. They then check from this context that
// the changes are gone and that results taken meanwhile are reported obsolete.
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
  // One record is added, so record 1 exists and record 2 does not.
  ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());

  EXPECT_EQ(NXHOLDRECORD(h, 1), 0);
  // A second hold of the same record by the same context fails with -100.
  EXPECT_EQ(NXHOLDRECORD(h, 1), -100);
  uint8_t buffer[4];
  // Reading record 1 under a new hold fails with -46 while this context already holds it.
  EXPECT_EQ(NXHOLDREADRECORD(h, 1, buffer), -46);
  TNSLock who;
  // Filling with 0xFF makes it visible which bytes the export actually wrote.
  std::memset(&who, 0xFF, sizeof who);
  EXPECT_EQ(NXWHOLOCKRECORD(name.c_str(), 1, &who), 1);
  // Context is stored as two little-endian bytes and must equal this context's number.
  EXPECT_EQ(who.Context[0] | (who.Context[1] << 8), cx().number());
  EXPECT_STREQ(who.NetName, "alpha");
  EXPECT_EQ(NXWHOLOCKRECORD(name.c_str(), 2, &who), 0);
  // Record 2 was never added, and the hold fails with -44, not the -100 seen for an already-held
  // record.
  EXPECT_EQ(NXHOLDRECORD(h, 2), -44);
  EXPECT_EQ(NXRELEASERECORD(h, 1), 0);
  EXPECT_EQ(NXHOLDTABLE(h), 0);
  EXPECT_EQ(NXWHOLOCKTABLE(name.c_str(), &who), 1);
  // Holding the table twice fails with -58, as a second record hold fails with -100.
  EXPECT_EQ(NXHOLDTABLE(h), -58);
  EXPECT_EQ(NXRELEASETABLE(h), 0);
  // A null holder is accepted, and the answer is 0 because the table was just released.
  EXPECT_EQ(NXWHOLOCKTABLE(name.c_str(), nullptr), 0);
  // Handle 99 was never opened and gives -7. Null result sets give -5 in the next two calls.
  EXPECT_EQ(NXHOLDTABLE(99), -7);
  EXPECT_EQ(NXHOLDRESULTS(nullptr), -5);
  EXPECT_EQ(NXWHOLOCKSET(nullptr, &who), -5);

  // Transactions need TransMode bit 0: not available here.
  uint8_t mark[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(NXSTARTTRANSACTION(&h, 0, mark), -5);
  // The mark is cleared even though the start fails.
  EXPECT_EQ(std::count(mark, mark + 6, 0), 6);  // the out mark is cleared first
  EXPECT_EQ(NXSTARTTRANSACTION(&h, 1, mark), -69);
  EXPECT_EQ(NXCOMMITTRANSACTION(mark), -5);
  EXPECT_EQ(NXISNEEDTOROLL(h, mark), 0);

  // Reading from offset 0 into a 12-byte buffer yields 6 and moves next to 6, matching the length
  // reported here.
  EXPECT_EQ(NXTABLEDIFFLENGTH(h), 6);
  uint8_t entries[12];
  int32_t next = -1;
  EXPECT_EQ(NXTABLEDIFFREAD(h, 0, entries, sizeof entries, &next), 6);
  EXPECT_EQ(next, 6);
  EXPECT_EQ(NXTABLERECSREAD(h, entries, 0, nullptr, nullptr), 0);
  // Reading 0 records succeeds even with null outputs, while asking for 6 with them gives -5.
  EXPECT_EQ(NXTABLERECSREAD(h, entries, 6, nullptr, nullptr), -5);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

TEST_F(LockApiTest, PackDropsDeletedRecords) {
  std::string name = dir().Join("packed");
  std::vector<table::CallerElement> els{table::El("N", 0, 8, 0, 0)};
  auto created = table::CreateTable(cx(), name, els, "", "", "", 0);
  ASSERT_TRUE(created.ok());
  // Record i starts with byte i, so after the pack the survivors can be told apart.
  for (uint32_t i = 1; i <= 5; ++i) {
    std::vector<uint8_t> rec(4);
    rec[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(record::AddRecord(cx(), *created, rec).ok());
  }
  ASSERT_TRUE(record::DeleteRecord(cx(), *created, 2).ok());
  // Deleting records 2 and 4 should leave 1, 3 and 5, renumbered as records 1 to 3.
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
  // Only three records remain, so record 4 is out of range.
  EXPECT_EQ(record::ReadRecord(cx(), t, 4, nullptr, rec).code(), Code::kInvalidRecordNumber);
  ASSERT_TRUE(table::CloseTable(cx(), t).ok());
}

TEST_F(LockApiTest, ResultSetHoldsThroughTheExports) {
  std::string name = dir().Join("stock");
  std::vector<table::CallerElement> els{table::El("N", 0, 8, 0, 0)};
  auto created = table::CreateTable(cx(), name, els, "", "", "", table::create_flags::kNetwork);
  ASSERT_TRUE(created.ok());
  int16_t h = static_cast<int16_t>(*created);
  std::vector<uint8_t> rec(4, 0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());

  TSAB a{}, b{}, list{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &a, h, 0, 0), &a);
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &b, h, 0, 0), &b);
  // list differs from a and b only in its last argument, and later checks show it makes a set that
  // cannot be held.
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &list, h, 0, 4), &list);
  const uint32_t in_a[] = {1, 2}, in_b[] = {2, 3};
  // The sizes are in bytes: a covers records 1 and 2, b covers 2 and 3.
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&a, 0, in_a, sizeof in_a), 0);
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&b, 0, in_b, sizeof in_b), 0);
  constexpr uint8_t kHeld = 0x40;

  EXPECT_EQ(NXHOLDRESULTS(&a), 0);
  EXPECT_EQ(a.Code, 0);
  EXPECT_NE(a.Kind & kHeld, 0);
  // b shares record 2 with a, so holding b fails and its held bit stays clear.
  EXPECT_EQ(NXHOLDRESULTS(&b), -100);
  EXPECT_EQ(b.Code, -100);
  EXPECT_EQ(b.Kind & kHeld, 0);
  TNSLock who;
  std::memset(&who, 0xFF, sizeof who);
  EXPECT_EQ(NXWHOLOCKSET(&b, &who), 1);
  EXPECT_EQ(who.Context[0] | (who.Context[1] << 8), cx().number());
  EXPECT_STREQ(who.NetName, "alpha");
  // Only record 3 is free of b's records.
  EXPECT_EQ(NXHOLDFREERECORDS(h, &b), &b);
  EXPECT_EQ(b.Code, 0);
  // b is cut down to the one free record, and the check on record 3 below confirms it is now held.
  EXPECT_EQ(b.ItemCount, 1);
  EXPECT_NE(b.Kind & kHeld, 0);
  EXPECT_EQ(NXRELEASERESULTS(&a), 0);
  EXPECT_EQ(a.Kind & kHeld, 0);
  // Releasing a frees record 1, while record 3 stays held through b.
  EXPECT_EQ(NXWHOLOCKRECORD(name.c_str(), 1, nullptr), 0);
  EXPECT_EQ(NXWHOLOCKRECORD(name.c_str(), 3, nullptr), 1);
  EXPECT_EQ(NXRELEASERESULTS(&b), 0);
  // After b is released, nobody holds any of its records.
  EXPECT_EQ(NXWHOLOCKSET(&b, &who), 0);

  // Only record sets can be held.
  EXPECT_EQ(NXHOLDRESULTS(&list), -6);
  EXPECT_EQ(list.Code, -6);
  EXPECT_EQ(NXHOLDFREERECORDS(h, &list), nullptr);
  EXPECT_EQ(list.Code, -6);
  EXPECT_EQ(NXWHOLOCKSET(&list, &who), -6);
  EXPECT_EQ(NXRELEASERESULTS(nullptr), -5);
  // A null set gives null, as a failure does.
  EXPECT_EQ(NXHOLDFREERECORDS(h, nullptr), nullptr);
  for (TSAB* s : {&a, &b, &list}) NXCLEARRESULTS(s);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// Transactions available: a network name, a transaction log directory and
// TransMode bit 0.
class TransApiTest : public LockApiTest {
 protected:
  InitRecord InitRecordFor() const override {
    InitRecord r = LockApiTest::InitRecordFor();
    // The timeout is set alongside mode 1 so that starting a transaction succeeds in these tests.
    r.trans_mode = 1;
    r.trans_tout = 60;
    return r;
  }
  void TearDown() override {
    // The transactions part is shut down while the context still exists, before the base teardown
    // ends it.
    if (Context* c = CurrentContext()) {
      if (auto part = c->take_part(PartId::kTransactions)) {
        EXPECT_TRUE(part->Shutdown(*c).ok());
      }
    }
    LockApiTest::TearDown();
  }
  std::string Name() const { return dir().Join("ledger"); }
  // A network table of the keyed dwords 1, 2, 3 with its index built; open.
  int16_t MakeLedger() {
    std::vector<table::CallerElement> els{table::El("N", 0, 8, 0, 0x01)};
    auto created = table::CreateTable(cx(), Name(), els, "", "", "", table::create_flags::kNetwork);
    EXPECT_TRUE(created.ok());
    if (!created.ok()) return -1;
    for (uint32_t n = 1; n <= 3; ++n) {
      std::vector<uint8_t> rec(4);
      StoreLe32(rec.data(), n);
      EXPECT_TRUE(record::AddRecord(cx(), *created, rec).ok());
    }
    EXPECT_TRUE(table::CloseTable(cx(), *created).ok());
    // The table is packed while closed and reopened in network mode afterwards.
    EXPECT_EQ(NXTABLEPACK(Name().c_str(), "", "", 0, 0), 0);
    auto h = table::OpenTableByName(cx(), Name(), "", "", open_flags::kNetwork);
    EXPECT_TRUE(h.ok());
    // Returns -1 on failure, which callers catch with ASSERT_GE.
    return h.ok() ? static_cast<int16_t>(*h) : -1;
  }
  // The record numbers whose N equals n.
  std::vector<uint32_t> Find(int16_t h, uint32_t n) {
    TSAB s{};
    uint8_t key[4];
    StoreLe32(key, n);
    std::vector<uint32_t> out;
    if (NXSEARCH(nullptr, &s, h, 1, EQUAL, key, nullptr) != &s) {
      ADD_FAILURE() << "search: " << s.Code;
      return out;
    }
    if (NXOPENRESULTS(&s, 0, nullptr, 0) == 0) {
      uint8_t rows[8 * 8];
      int32_t got = NXREADRESULTS(&s, rows, sizeof rows);
      // Each row is 8 bytes with the record number in its first 4, little-endian. Got 16 yields
      // two numbers, from offsets 0 and 8. At most 8 rows fit.
      for (int32_t i = 0; i + 8 <= got; i += 8) out.push_back(LoadLe32(rows + i));
    }
    NXCLEARRESULTS(&s);
    return out;
  }
  bool HeaderMarked() {
    auto bytes = os::ReadWholeFile(Name() + ".ndn");
    // A missing or short header file counts as marked, so an EXPECT_FALSE on it fails instead of
    // passing by accident.
    if (!bytes.ok() || bytes->size() < 32) return true;
    // Any nonzero byte in offsets 26 to 31 of the .ndn file means marked.
    for (size_t i = 26; i < 32; ++i)
      if ((*bytes)[i] != 0) return true;
    return false;
  }
};

// A rollback makes the results taken before it obsolete although the
// table's counters are back where they were, and searches after it never
// answer from what the rolled-back changes left in the search cache.
TEST_F(TransApiTest, RolledBackChangesLeaveEarlierResultsObsolete) {
  int16_t h = MakeLedger();
  ASSERT_GE(h, 0);
  TSAB before{};
  uint8_t two[4];
  StoreLe32(two, 2);
  ASSERT_EQ(NXSEARCH(nullptr, &before, h, 1, EQUAL, two, nullptr), &before);
  // This result is taken before the transaction, while record 2 still matches.
  EXPECT_EQ(before.ItemCount, 1);

  uint8_t mark[6];
  ASSERT_EQ(NXSTARTTRANSACTION(&h, 1, mark), 0);
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 2).ok());
  EXPECT_EQ(Find(h, 2), std::vector<uint32_t>{});  // searched while the deletion stands
  ASSERT_EQ(NXROLLBACKTRANSACTION(mark), 0);

  TSAB after{}, both{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &after, h, 0, 0), &after);
  EXPECT_EQ(std::memcmp(before.Stamp, after.Stamp, sizeof before.Stamp), 0);  // counters match
  EXPECT_EQ(NXISRESULTOBSOLETE(&before), 1);
  EXPECT_EQ(NXISRESULTOBSOLETE(&after), 0);
  // ANDing an obsolete result fails, with -42 left in the target.
  EXPECT_EQ(NXANDRESULTS(&both, &before, &after), nullptr);
  EXPECT_EQ(both.Code, -42);

  // One change after the rollback brings the log back to the length it had
  // when the deletion was searched: record 2 is there, with its new value.
  EXPECT_EQ(Find(h, 2), std::vector<uint32_t>{2});
  // Record 2 is held before it is modified, as the other writes in these tests are.
  ASSERT_EQ(NXHOLDRECORD(h, 2), 0);
  std::vector<uint8_t> rec(4);
  StoreLe32(rec.data(), 7);
  ASSERT_TRUE(record::ModifyRecord(cx(), h, 2, rec).ok());
  EXPECT_EQ(Find(h, 7), std::vector<uint32_t>{2});
  EXPECT_EQ(Find(h, 2), std::vector<uint32_t>{});
  EXPECT_EQ(Find(h, 3), std::vector<uint32_t>{3});
  for (TSAB* s : {&before, &after, &both}) NXCLEARRESULTS(s);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// Another process's transaction dies; the next writer here rolls it back and
// writes: a result taken while the dead transaction's change was visible is
// obsolete although the counters match it again.
TEST_F(TransApiTest, AResultSeenInADeadTransactionIsObsoleteAfterItsRollback) {
  int16_t h = MakeLedger();
  ASSERT_GE(h, 0);
  std::string name = Name();
  InitRecord beta = InitRecordFor();
  beta.net_name = "beta";
  // The child opens the ledger under the name "beta", starts a transaction, sets record 1 to 9 and
  // keeps running. Its exit codes 10 to 13 tell which step failed.
  nx::testing::BackgroundChild other([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    int16_t th = static_cast<int16_t>(*t);
    uint8_t mark[6];
    if (NXSTARTTRANSACTION(&th, 1, mark) != 0) return 12;
    std::vector<uint8_t> rec(4);
    StoreLe32(rec.data(), 9);
    return record::ModifyRecord(c, th, 1, rec).ok() ? 0 : 13;
  });
  // The child must be ready first, so that during is taken while its change is visible.
  ASSERT_TRUE(other.ready());
  TSAB during{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &during, h, 0, 0), &during);
  // Killing the child leaves its transaction unfinished, for this context's next write to roll
  // back.
  other.Kill();
  ASSERT_EQ(NXHOLDRECORD(h, 1), 0);
  std::vector<uint8_t> rec(4);
  StoreLe32(rec.data(), 5);
  ASSERT_TRUE(record::ModifyRecord(cx(), h, 1, rec).ok());  // rolls the dead one back first
  EXPECT_FALSE(HeaderMarked());
  // The value 9 written by the dead transaction is gone, and the new value 5 is in record 1.
  EXPECT_EQ(Find(h, 9), std::vector<uint32_t>{});
  EXPECT_EQ(Find(h, 5), std::vector<uint32_t>{1});
  TSAB now{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &now, h, 0, 0), &now);
  EXPECT_EQ(std::memcmp(during.Stamp, now.Stamp, sizeof now.Stamp), 0);  // counters match
  EXPECT_EQ(NXISRESULTOBSOLETE(&during), 1);
  EXPECT_EQ(NXISRESULTOBSOLETE(&now), 0);
  NXCLEARRESULTS(&during);
  NXCLEARRESULTS(&now);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// NXSHUT with a transaction running: it is rolled back, its slot and table
// entries are freed and the table is closed.
TEST_F(TransApiTest, ShutWithARunningTransactionRollsItBack) {
  int16_t h = MakeLedger();
  ASSERT_GE(h, 0);
  // The ledger is closed here and reopened after the child has exited.
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  std::string name = Name();
  InitRecord init = InitRecordFor();
  auto child = nx::testing::RunInChild([&]() -> int {
    if (!StartContext(init).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    int16_t th = static_cast<int16_t>(*t);
    uint8_t mark[6];
    if (NXSTARTTRANSACTION(&th, 1, mark) != 0) return 12;
    std::vector<uint8_t> rec(4);
    StoreLe32(rec.data(), 9);
    if (!record::ModifyRecord(c, th, 1, rec).ok()) return 13;
    if (!record::AddRecord(c, th, rec).ok()) return 14;
    // NXSHUT must succeed and leave no current context behind, or the child exits with 15 or 16.
    if (NXSHUT() != 0) return 15;
    return CurrentContext() == nullptr ? 0 : 16;
  });
  ASSERT_TRUE(child.exited);
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_FALSE(HeaderMarked());
  auto t = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
  ASSERT_TRUE(t.ok());
  h = static_cast<int16_t>(*t);
  EXPECT_EQ(Find(h, 9), std::vector<uint32_t>{});
  EXPECT_EQ(Find(h, 1), std::vector<uint32_t>{1});
  auto open = table::TableRegistry::Find(cx(), h);
  ASSERT_TRUE(open.ok());
  // highest is still 3, from MakeLedger's three records, so the child's added record was rolled
  // back with its change.
  EXPECT_EQ((*open)->log.highest, 3u);
  // The table is in no transaction any more: it can enter one.
  uint8_t mark[6];
  // The table is free to enter a new transaction.
  ASSERT_EQ(NXSTARTTRANSACTION(&h, 1, mark), 0);
  EXPECT_EQ(NXROLLBACKTRANSACTION(mark), 0);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

}  // namespace
}  // namespace nx
