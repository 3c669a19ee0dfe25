// Holds of result sets: one user's rules, another process's holds and its
// death, two contexts of one process, and the checks of whole-set changes.
#include "engine/lock/set_holds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/lock/lock_table_test.h"
#include "engine/os/file.h"
#include "engine/query/results/content.h"
#include "engine/query/results/cursor.h"
#include "engine/query/results/items.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/results/result_record.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::lock {
namespace {

// A caller's result-set record.
struct Set {
  alignas(8) uint8_t bytes[query::kSabSize] = {};
  query::ResultRecord rec() { return query::ResultRecord(bytes); }
  bool held() { return rec().held(); }
  int32_t count() { return rec().count(); }
};

// Makes |set| a record set of table |h| with the given members.
Status MakeSet(Context& cx, int h, Set& set, std::initializer_list<uint32_t> members) {
  NX_RETURN_IF_ERROR(query::CreateEmpty(cx, nullptr, set.bytes, h, 0, 0));
  std::vector<uint8_t> block;
  for (uint32_t r : members) {
    block.resize(block.size() + 4);
    StoreLe32(block.data() + block.size() - 4, r);
  }
  return query::IncludeBlock(cx, set.bytes, 0, block.data(), static_cast<int32_t>(block.size()));
}

// The members of a record set, read from its content.
std::vector<uint32_t> Members(Context& cx, Set& set) {
  std::vector<uint32_t> out;
  auto bytes = query::LoadContent(cx, set.rec());
  if (!bytes.ok()) return out;
  for (uint32_t r = 1; r < bytes->size() * 8; ++r)
    if ((*bytes)[r / 8] & (1u << (r % 8))) out.push_back(r);
  return out;
}

using SetHoldsTest = LockTableTest;

TEST_F(SetHoldsTest, OneUsersRules) {
  MakeTable(8);
  int h = Open();
  Set a, b, gone, empty;
  ASSERT_TRUE(MakeSet(cx(), h, a, {1, 3, 5}).ok());
  ASSERT_TRUE(MakeSet(cx(), h, b, {5, 6}).ok());
  ASSERT_TRUE(MakeSet(cx(), h, gone, {2, 7}).ok());
  ASSERT_TRUE(MakeSet(cx(), h, empty, {}).ok());

  EXPECT_EQ(HoldResults(cx(), a.bytes).code(), Code::kOk);
  EXPECT_TRUE(a.held());
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x2A, 0x00}));
  EXPECT_EQ(HoldResults(cx(), a.bytes).code(), Code::kOk);  // held already: nothing changes
  Holder who;
  ASSERT_TRUE(*WhoHoldsSet(cx(), a.bytes, &who));
  EXPECT_EQ(who.net_name, "alpha");
  EXPECT_EQ(who.context_number, cx().number());
  ASSERT_TRUE(*WhoHoldsRecord(cx(), Name(), 3, nullptr));
  EXPECT_FALSE(*WhoHoldsSet(cx(), gone.bytes, nullptr));

  // A member held already by this user: -100, and nothing of the set is held.
  EXPECT_EQ(HoldResults(cx(), b.bytes).code(), Code::kRecordsLockedTwice);
  EXPECT_FALSE(b.held());
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x2A, 0x00}));
  // A member deleted since the set was made: -45.
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 7).ok());
  EXPECT_EQ(HoldResults(cx(), gone.bytes).code(), Code::kRecordDeleted);
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x2A, 0x00}));
  // An empty set is held at once.
  EXPECT_EQ(HoldResults(cx(), empty.bytes).code(), Code::kOk);
  EXPECT_TRUE(empty.held());

  // A copy keeps the mark; releasing clears it and the holds.
  Set copy;
  ASSERT_TRUE(query::CopyResult(cx(), copy.bytes, a.bytes).ok());
  EXPECT_TRUE(copy.held());
  EXPECT_EQ(ReleaseResults(cx(), a.bytes).code(), Code::kOk);
  EXPECT_FALSE(a.held());
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_FALSE(*WhoHoldsSet(cx(), a.bytes, nullptr));

  // Hold the free records: members held (by anyone) or gone leave the set;
  // the cursor of the open set follows.
  ASSERT_TRUE(HoldRecord(cx(), h, 3).ok());
  Set free_set;
  ASSERT_TRUE(MakeSet(cx(), h, free_set, {1, 2, 3, 8}).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 8).ok());
  ASSERT_TRUE(query::OpenResult(cx(), free_set.bytes, 0, nullptr, 0).ok());
  EXPECT_EQ(HoldFreeRecords(cx(), h, free_set.bytes).code(), Code::kOk);
  EXPECT_TRUE(free_set.held());
  EXPECT_EQ(free_set.count(), 2);
  EXPECT_EQ(Members(cx(), free_set), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(*query::SeekResult(cx(), free_set.bytes, 0, query::kSeekEnd), 2);
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x0E, 0x00}));
  query::CloseResult(free_set.bytes);
  EXPECT_EQ(ReleaseResults(cx(), free_set.bytes).code(), Code::kOk);
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x08, 0x00}));  // record 3's own hold stays

  for (Set* s : {&a, &b, &gone, &empty, &copy, &free_set}) query::ClearResult(cx(), s->bytes);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST_F(SetHoldsTest, OperandsThatCannotBeHeld) {
  MakeTable(3);
  int h = Open();
  Set list, none;
  ASSERT_TRUE(query::CreateEmpty(cx(), nullptr, list.bytes, h, 0, 4).ok());  // a record list
  struct Case {
    const char* what;
    void* record;
    Code code;
  } cases[] = {{"null", nullptr, Code::kInvalidOperand},
               {"record list", list.bytes, Code::kInvalidOperandType},
               {"no content", none.bytes, Code::kInvalidOperandType}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HoldResults(cx(), c.record).code(), c.code);
    EXPECT_EQ(ReleaseResults(cx(), c.record).code(), c.code);
    EXPECT_EQ(HoldFreeRecords(cx(), h, c.record).code(), c.code);
    EXPECT_EQ(WhoHoldsSet(cx(), c.record, nullptr).code(), c.code);
    EXPECT_EQ(CheckSetChange(cx(), c.record, SetChange::kDelete).code(), c.code);
  }
  Set set;
  ASSERT_TRUE(MakeSet(cx(), h, set, {1}).ok());
  EXPECT_EQ(HoldFreeRecords(cx(), 77, set.bytes).code(), Code::kInvalidTableHandle);
  query::ClearResult(cx(), list.bytes);
  query::ClearResult(cx(), set.bytes);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());

  // A table opened read-only cannot hold.
  h = Open(open_flags::kNetwork | open_flags::kReadOnly);
  ASSERT_TRUE(MakeSet(cx(), h, set, {1}).ok());
  EXPECT_EQ(HoldResults(cx(), set.bytes).code(), Code::kNotAllowed);
  query::ClearResult(cx(), set.bytes);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

TEST_F(SetHoldsTest, TablesThatAreNotNetworkTablesHoldNothing) {
  MakeTable(4, 0);
  int h = Open(0);
  Set set;
  ASSERT_TRUE(MakeSet(cx(), h, set, {1, 2, 4}).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 2).ok());
  EXPECT_EQ(HoldResults(cx(), set.bytes).code(), Code::kOk);
  EXPECT_TRUE(set.held());
  EXPECT_FALSE(*WhoHoldsSet(cx(), set.bytes, nullptr));
  EXPECT_EQ(CheckSetChange(cx(), set.bytes, SetChange::kModify).code(), Code::kOk);
  EXPECT_EQ(ReleaseResults(cx(), set.bytes).code(), Code::kOk);
  EXPECT_FALSE(set.held());
  // Holding the free records only normalises: the deleted member goes.
  EXPECT_EQ(HoldFreeRecords(cx(), h, set.bytes).code(), Code::kOk);
  EXPECT_EQ(Members(cx(), set), (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(set.count(), 2);
  query::ClearResult(cx(), set.bytes);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// Another process holds records 2 and 3 through a set: this user is refused
// on them, holds others, learns who holds them, and gets them once the
// holder is dead.
TEST_F(SetHoldsTest, AnotherProcessHoldsASet) {
  MakeTable(8);
  std::string name = Name();
  InitRecord beta = OtherUser("beta");
  nx::testing::BackgroundChild child([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    static Set held;  // lives until the child is killed
    if (!MakeSet(c, *t, held, {2, 3}).ok()) return 12;
    return HoldResults(c, held.bytes).ok() ? 0 : 13;
  });
  ASSERT_TRUE(child.ready());
  int h = Open();

  Set overlap, others, mine, free_set, unheld;
  ASSERT_TRUE(MakeSet(cx(), h, overlap, {3, 4}).ok());
  EXPECT_EQ(HoldResults(cx(), overlap.bytes).code(), Code::kRecordLocked);
  EXPECT_FALSE(overlap.held());
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x0C, 0x00}));  // nothing of 4 was held

  Holder who;
  ASSERT_TRUE(*WhoHoldsSet(cx(), overlap.bytes, &who));
  EXPECT_EQ(who.net_name, "beta");
  EXPECT_NE(who.context_number, cx().number());

  ASSERT_TRUE(MakeSet(cx(), h, mine, {4, 5}).ok());
  EXPECT_EQ(HoldResults(cx(), mine.bytes).code(), Code::kOk);
  ASSERT_TRUE(*WhoHoldsSet(cx(), mine.bytes, &who));
  EXPECT_EQ(who.net_name, "alpha");

  // Releasing a set of another's records leaves that user's holds.
  ASSERT_TRUE(MakeSet(cx(), h, others, {2, 3}).ok());
  EXPECT_EQ(ReleaseResults(cx(), others.bytes).code(), Code::kOk);
  ASSERT_TRUE(*WhoHoldsRecord(cx(), Name(), 2, &who));
  EXPECT_EQ(who.net_name, "beta");
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x3C, 0x00}));

  ASSERT_TRUE(MakeSet(cx(), h, free_set, {1, 2, 3, 6}).ok());
  EXPECT_EQ(HoldFreeRecords(cx(), h, free_set.bytes).code(), Code::kOk);
  EXPECT_EQ(Members(cx(), free_set), (std::vector<uint32_t>{1, 6}));

  // Whole-set changes of sets that are not marked held.
  struct Case {
    std::initializer_list<uint32_t> members;
    SetChange kind;
    Code code;
  } cases[] = {
      {{7, 8}, SetChange::kDelete, Code::kOk},              // nobody holds them
      {{3, 7}, SetChange::kDelete, Code::kRecordLocked},    // 3 is beta's
      {{4, 5}, SetChange::kDelete, Code::kOk},              // this user's own
      {{4, 5}, SetChange::kModify, Code::kOk},              // all held by this user
      {{4, 7}, SetChange::kModify, Code::kRecordMustBeLocked},
      {{2}, SetChange::kModify, Code::kRecordMustBeLocked},  // held, but by beta
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(MakeSet(cx(), h, unheld, c.members).ok());
    EXPECT_EQ(CheckSetChange(cx(), unheld.bytes, c.kind).code(), c.code)
        << static_cast<int>(c.kind) << " of " << *c.members.begin();
    query::ClearResult(cx(), unheld.bytes);
  }
  // A set marked held skips the check.
  EXPECT_EQ(CheckSetChange(cx(), mine.bytes, SetChange::kModify).code(), Code::kOk);

  // The holder dies: its holds are reclaimed by the next user who meets them.
  child.Kill();
  EXPECT_EQ(HoldResults(cx(), overlap.bytes).code(), Code::kRecordsLockedTwice);  // 4 is mine
  EXPECT_EQ(HoldResults(cx(), others.bytes).code(), Code::kOk);
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x7E, 0x00}));

  for (Set* s : {&overlap, &others, &mine, &free_set}) query::ClearResult(cx(), s->bytes);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(SharedBitmap(), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST_F(SetHoldsTest, AnotherProcessHoldingTheTable) {
  MakeTable(4);
  std::string name = Name();
  InitRecord beta = OtherUser("beta");
  nx::testing::BackgroundChild child([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    return HoldTable(c, *t).ok() ? 0 : 12;
  });
  ASSERT_TRUE(child.ready());
  int h = Open();
  Set set;
  ASSERT_TRUE(MakeSet(cx(), h, set, {1, 2}).ok());
  EXPECT_EQ(HoldResults(cx(), set.bytes).code(), Code::kTableLocked);
  EXPECT_EQ(HoldFreeRecords(cx(), h, set.bytes).code(), Code::kTableLocked);
  EXPECT_EQ(ReleaseResults(cx(), set.bytes).code(), Code::kTableLocked);
  EXPECT_EQ(CheckSetChange(cx(), set.bytes, SetChange::kDelete).code(), Code::kTableLocked);
  EXPECT_EQ(Members(cx(), set), (std::vector<uint32_t>{1, 2}));  // untouched
  child.Kill();
  EXPECT_EQ(HoldResults(cx(), set.bytes).code(), Code::kOk);
  query::ClearResult(cx(), set.bytes);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// Two contexts of one process (two threads): each context is its own user.
TEST_F(SetHoldsTest, TwoContextsOfOneProcess) {
  MakeTable(4);
  std::string name = Name();
  InitRecord init = InitRecordFor();
  std::promise<int> held;
  std::promise<void> release;
  std::promise<int> released;
  std::thread other([&] {
    int result = 0;
    Context* c = nullptr;
    int t = -1;
    Set set;
    if (!StartContext(init).ok()) result = 10;
    if (result == 0) {
      c = CurrentContext();
      auto opened = table::OpenTableByName(*c, name, "", "", open_flags::kNetwork);
      if (opened.ok()) t = *opened; else result = 11;
    }
    if (result == 0 && !MakeSet(*c, t, set, {1, 2}).ok()) result = 12;
    if (result == 0 && !HoldResults(*c, set.bytes).ok()) result = 13;
    held.set_value(result);
    release.get_future().wait();
    if (result == 0 && !ReleaseResults(*c, set.bytes).ok()) result = 14;
    released.set_value(result);
    if (c != nullptr) {
      query::ClearResult(*c, set.bytes);
      if (t >= 0) table::CloseTable(*c, t).IgnoreError();
      ShutContext(*c, nullptr).IgnoreError();
    }
  });
  ASSERT_EQ(held.get_future().get(), 0);
  int h = Open();
  Set set;
  ASSERT_TRUE(MakeSet(cx(), h, set, {2, 3}).ok());
  EXPECT_EQ(HoldResults(cx(), set.bytes).code(), Code::kRecordLocked);
  Holder who;
  ASSERT_TRUE(*WhoHoldsSet(cx(), set.bytes, &who));
  EXPECT_NE(who.context_number, cx().number());
  EXPECT_EQ(who.net_name, "alpha");
  release.set_value();
  EXPECT_EQ(released.get_future().get(), 0);
  other.join();
  EXPECT_EQ(HoldResults(cx(), set.bytes).code(), Code::kOk);
  query::ClearResult(cx(), set.bytes);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

}  // namespace
}  // namespace nx::lock
