// Modifying and deleting the records of a record set: every member through
// the modify callback, the surrogate kept, unique refusals (values swapped
// between members pass; a value kept by a refused member is refused to
// others) to PROBLEM, the error callback's answers, the stamp check (-42),
// the pure form's all-or-nothing promise, and deletion of a set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/query/bulk/bulk_test_util.h"
#include "engine/query/bulk/modify_records.h"
#include "engine/query/index/index_ops.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using bulk_testing::AllRecords;
using bulk_testing::Bytes;
using bulk_testing::BulkTest;
using bulk_testing::Code;
using bulk_testing::kOffId;
using bulk_testing::kOffQty;
using bulk_testing::Rec;
using bulk_testing::Records;

using ModifyTest = BulkTest;

void SetCode(uint8_t* rec, const std::string& code) {
  std::memset(rec, ' ', 8);
  std::memcpy(rec, code.data(), code.size());
}

// Scripted changes by record number: a new code, a Qty, a surrogate
// overwrite; counts the calls; answers 0 at call |stop_at|.
struct Script {
  std::map<uint32_t, std::string> codes;
  std::map<uint32_t, int16_t> qty;
  int calls = 0;
  int stop_at = 0;
  static int32_t Fn(int32_t r, void* record, void* user) {
    auto* s = static_cast<Script*>(user);
    ++s->calls;
    if (s->calls == s->stop_at) return 0;
    auto* rec = static_cast<uint8_t*>(record);
    uint32_t n = static_cast<uint32_t>(r);
    if (s->codes.count(n)) SetCode(rec, s->codes[n]);
    if (s->qty.count(n)) StoreLe16(rec + kOffQty, static_cast<uint16_t>(s->qty[n]));
    StoreLe32(rec + kOffId, 999999);  // the surrogate cannot change
    return 1;
  }
};

TEST_F(ModifyTest, ModifiesEveryMemberAndKeepsTheSurrogate) {
  int h = MakeTable("mod", 6);
  TSAB all;
  ASSERT_TRUE(AllRecords(cx(), h, &all).ok());
  Script s;
  for (uint32_t r = 1; r <= 6; ++r) s.qty[r] = static_cast<int16_t>(100 + r);
  TSAB stamp;
  EXPECT_EQ(NXMODIFYRECORDSSRV(&all, Script::Fn, nullptr, &s, 0, &stamp), 0);
  EXPECT_EQ(s.calls, 6);
  auto recs = Records(cx(), h);
  ASSERT_EQ(recs.size(), 6u);
  for (uint32_t r = 1; r <= 6; ++r) {
    EXPECT_EQ(LoadLeI16(recs[r].data() + kOffQty), static_cast<int16_t>(100 + r));
    EXPECT_EQ(LoadLe32(recs[r].data() + kOffId), r);
  }
  EXPECT_EQ(NXISRESULTOBSOLETE(&stamp), 0);
  EXPECT_EQ(NXISRESULTOBSOLETE(&all), 1);
  // The set is now obsolete: a second modification gives -42.
  EXPECT_EQ(NXMODIFYRECORDS(&all, Script::Fn, nullptr, &s, 0), -42);
  EXPECT_EQ(all.Code, -42);
  NXCLEARRESULTS(&all);
  NXCLEARRESULTS(&stamp);
  EXPECT_EQ(NXMODIFYRECORDS(nullptr, Script::Fn, nullptr, &s, 0), -5);
}

TEST_F(ModifyTest, UniqueRefusalsSeeTheWholeSet) {
  // Records c1..c6; the set holds 1..4 (not 5 and 6).
  int h = MakeTable("uniq", 6);
  TSAB set;
  static const uint32_t kFour = 4;
  ASSERT_TRUE(SearchRecords(cx(), nullptr, &set, h, 0, 10 /* NOT_GREAT */, &kFour, nullptr, false)
                  .ok());
  ASSERT_EQ(set.ItemCount, 4);
  Script s;
  s.codes = {{1, "c2"}, {2, "c1"},  // a swap passes
             {3, "c5"},             // c5 belongs to a record outside the set
             {4, "c1"}};            // c1 is taken by record 2's new image (earlier)
  // Record 4 wants c1: record 2 takes c1 first (record order), so 4 is refused.
  for (uint32_t r = 1; r <= 4; ++r) s.qty[r] = 50;
  EXPECT_EQ(NXMODIFYRECORDS(&set, Script::Fn, nullptr, &s, 1), 2);
  auto recs = Records(cx(), h);
  EXPECT_EQ(Code(recs[1]), "c2");
  EXPECT_EQ(Code(recs[2]), "c1");
  EXPECT_EQ(Code(recs[3]), "c3");
  EXPECT_EQ(LoadLeI16(recs[3].data() + kOffQty), 1);
  EXPECT_EQ(Code(recs[4]), "c4");
  auto p = table::OpenTableByName(cx(), ProblemTableName(cx()), "", "", 0);
  ASSERT_TRUE(p.ok());
  auto denied = Records(cx(), *p);
  ASSERT_EQ(denied.size(), 2u);
  EXPECT_EQ(Code(denied[1]), "c5");
  EXPECT_EQ(LoadLeI16(denied[1].data() + kOffQty), 50);
  EXPECT_EQ(Code(denied[2]), "c1");
  ASSERT_TRUE(table::CloseTable(cx(), *p).ok());
  NXCLEARRESULTS(&set);
}

TEST_F(ModifyTest, AValueKeptByARefusedMemberIsRefusedToOthers) {
  // Record 1 wants c2 from record 2; record 2 wants c3, which record 3
  // (outside the set) keeps: 2 is refused, so it keeps c2, so 1 is refused.
  int h = MakeTable("chain", 3);
  TSAB set;
  static const uint32_t kTwo = 2;
  ASSERT_TRUE(
      SearchRecords(cx(), nullptr, &set, h, 0, 10 /* NOT_GREAT */, &kTwo, nullptr, false).ok());
  auto before = Records(cx(), h);
  Script s;
  s.codes = {{1, "c2"}, {2, "c3"}};
  EXPECT_EQ(NXMODIFYRECORDS(&set, Script::Fn, nullptr, &s, 0), 2);
  EXPECT_EQ(Records(cx(), h), before);
  NXCLEARRESULTS(&set);
}

// The error callback of a modification: 0 ends it, 1 checks again (the
// callback mends Qty), 2 hands the record to the modify callback once more.
struct MendScript {
  int modify_calls = 0;
  int error_calls = 0;
  int32_t answer = 0;
  static int32_t Modify(int32_t r, void* record, void* user) {
    auto* m = static_cast<MendScript*>(user);
    ++m->modify_calls;
    // Record 2's first change leaves its domain; its second one is fine.
    bool bad = r == 2 && m->modify_calls == 2;
    StoreLe16(static_cast<uint8_t*>(record) + kOffQty, bad ? 0x8000 : 9);
    return 1;
  }
  static int32_t Error(int16_t, void* record, void* user) {
    auto* m = static_cast<MendScript*>(user);
    ++m->error_calls;
    if (m->answer == ERROR_REPEAT) StoreLe16(static_cast<uint8_t*>(record) + kOffQty, 7);
    return m->answer;
  }
};

TEST_F(ModifyTest, TheErrorCallbackEndsRechecksOrHandsBack) {
  struct Case {
    int32_t answer;
    int32_t result;
    int modify_calls;
    int16_t qty2;
  };
  const Case cases[] = {{ERROR_ABORT, -13, 2, 1}, {ERROR_REPEAT, 0, 3, 7}, {ERROR_DELETE, 0, 4, 9}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    int h = MakeTable("err" + std::to_string(++n), 3);
    auto before = Look(h);
    TSAB all;
    ASSERT_TRUE(AllRecords(cx(), h, &all).ok());
    MendScript m;
    m.answer = c.answer;
    EXPECT_EQ(NXMODIFYRECORDS(&all, MendScript::Modify, MendScript::Error, &m, 0), c.result);
    EXPECT_EQ(m.error_calls, 1);
    EXPECT_EQ(m.modify_calls, c.modify_calls);
    if (c.result < 0) {
      EXPECT_EQ(Look(h), before);
    } else {
      EXPECT_EQ(LoadLeI16(Records(cx(), h)[2].data() + kOffQty), c.qty2);
    }
    NXCLEARRESULTS(&all);
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  }
}

TEST_F(ModifyTest, APureModifyIsAllOrNothing) {
  struct Case {
    const char* what;
    int stop_at;
    bool duplicate;
    int32_t result;
  };
  const Case cases[] = {
      {"the modify callback stops in the middle", 1500, false, -1},
      {"a unique refusal", 0, true, -25},
      {"success", 0, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int h = MakeTable("pure" + std::to_string(++n), 3000);
    auto before = Look(h);
    TSAB all;
    ASSERT_TRUE(AllRecords(cx(), h, &all).ok());
    Script s;
    for (uint32_t r = 1; r <= 3000; ++r) s.qty[r] = 77;
    s.stop_at = c.stop_at;
    if (c.duplicate) s.codes[2000] = "c5";
    EXPECT_EQ(NXPUREMODIFYRECORDS(&all, Script::Fn, &s), c.result);
    if (c.result < 0) {
      EXPECT_EQ(Look(h), before);
    } else {
      auto recs = Records(cx(), h);
      ASSERT_EQ(recs.size(), 3000u);
      EXPECT_EQ(LoadLeI16(recs[3000].data() + kOffQty), 77);
    }
    NXCLEARRESULTS(&all);
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  }
}

TEST_F(ModifyTest, DeletesTheMembersThatStillExist) {
  int h = MakeTable("del", 8);
  TSAB set;
  static const uint32_t kFive = 5;
  ASSERT_TRUE(
      SearchRecords(cx(), nullptr, &set, h, 0, 3 /* GREAT */, &kFive, nullptr, false).ok());
  ASSERT_EQ(set.ItemCount, 3);
  EXPECT_EQ(NXDELETERECORDS(&set), 3);
  auto recs = Records(cx(), h);
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs.rbegin()->first, 5u);
  // The set is obsolete now.
  EXPECT_EQ(NXDELETERECORDS(&set), -42);
  NXCLEARRESULTS(&set);
  // An empty set gives 0; other kinds -6; null -5.
  TSAB none;
  static const uint32_t kMany = 100;
  ASSERT_TRUE(
      SearchRecords(cx(), nullptr, &none, h, 0, 3 /* GREAT */, &kMany, nullptr, false).ok());
  EXPECT_EQ(NXDELETERECORDS(&none), 0);
  NXCLEARRESULTS(&none);
  TSAB list;
  ASSERT_NE(NXCREATEEMPTYSAB(nullptr, &list, static_cast<int16_t>(h), 0, 4), nullptr);
  EXPECT_EQ(NXDELETERECORDS(&list), -6);
  NXCLEARRESULTS(&list);
  EXPECT_EQ(NXDELETERECORDS(nullptr), -5);
}

// The set's holds end with a deletion that took the table for itself; a
// caller that holds the table keeps its holds and the set its held mark.
TEST_F(ModifyTest, DeletingASetReleasesItsHoldsUnlessTheCallerHoldsTheTable) {
  int h = MakeTable("holds", 6, open_flags::kNetwork);
  constexpr uint8_t kHeld = 0x40;
  const std::string table_name = name_;
  TNSLock who;

  TSAB a;  // records 5 and 6, held as a set
  static const uint32_t kFour = 4;
  ASSERT_TRUE(SearchRecords(cx(), nullptr, &a, h, 0, 3 /* GREAT */, &kFour, nullptr, false).ok());
  ASSERT_EQ(NXHOLDRESULTS(&a), 0);
  ASSERT_NE(a.Kind & kHeld, 0);
  EXPECT_EQ(NXDELETERECORDS(&a), 2);
  EXPECT_EQ(a.Kind & kHeld, 0);
  EXPECT_EQ(NXWHOLOCKRECORD(table_name.c_str(), 5, &who), 0);
  NXCLEARRESULTS(&a);

  TSAB b;  // records 3 and 4: held as a set, then each released, then the table held
  static const uint32_t kTwo = 2;
  ASSERT_TRUE(SearchRecords(cx(), nullptr, &b, h, 0, 3 /* GREAT */, &kTwo, nullptr, false).ok());
  ASSERT_EQ(NXHOLDRESULTS(&b), 0);
  ASSERT_EQ(NXRELEASERECORD(static_cast<int16_t>(h), 3), 0);
  ASSERT_EQ(NXRELEASERECORD(static_cast<int16_t>(h), 4), 0);
  ASSERT_EQ(NXHOLDTABLE(static_cast<int16_t>(h)), 0);
  ASSERT_EQ(NXWHOLOCKTABLE(table_name.c_str(), &who), 1);
  EXPECT_EQ(NXDELETERECORDS(&b), 2);
  EXPECT_NE(b.Kind & kHeld, 0);
  EXPECT_EQ(NXWHOLOCKTABLE(table_name.c_str(), &who), 1);
  EXPECT_EQ(NXRELEASERESULTS(&b), 0);
  EXPECT_EQ(b.Kind & kHeld, 0);
  NXCLEARRESULTS(&b);
  EXPECT_EQ(NXRELEASETABLE(static_cast<int16_t>(h)), 0);
  EXPECT_EQ(Records(cx(), h).size(), 2u);
}

}  // namespace
}  // namespace nx::query
