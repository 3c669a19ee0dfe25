// Adding records in bulk: batches through the supply callback with their
// APARM, consecutive record numbers, surrogate and counted values, the
// closing ADD_LAST call, short and odd-sized supplies, unique denial (to
// PROBLEM on request), the error callback's three answers, and the pure
// form's all-or-nothing promise (a failing supply, a domain failure, a unique
// refusal leave the table's files and records exactly as before).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/query/bulk/add_records.h"
#include "engine/query/bulk/bulk_test_util.h"
#include "engine/query/index/index_ops.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using bulk_testing::Bytes;
using bulk_testing::BulkTest;
using bulk_testing::Code;
using bulk_testing::kOffId;
using bulk_testing::kOffNum;
using bulk_testing::kOffQty;
using bulk_testing::kRecLen;
using bulk_testing::Rec;
using bulk_testing::Records;
using bulk_testing::Supply;

using AddTest = BulkTest;

TEST_F(AddTest, AddsBatchesWithNumbersSurrogatesAndCountedValues) {
  int h = MakeTable("adds", 3);
  Supply s;
  const int kCount = 8000;  // several 64 KiB batches
  for (int i = 4; i < 4 + kCount; ++i) s.records.push_back(Rec(i, static_cast<int16_t>(i % 7)));
  ASSERT_EQ(NXADDRECORDS(static_cast<int16_t>(h), kCount, Supply::Fn, nullptr, &s, 0), 0);

  // ADD_FIRST, then ADD_NEXT, and one closing ADD_LAST with a zeroed APARM.
  ASSERT_GE(s.modes.size(), 3u);
  EXPECT_EQ(s.modes.front(), ADD_FIRST);
  for (size_t i = 1; i + 1 < s.modes.size(); ++i) EXPECT_EQ(s.modes[i], ADD_NEXT);
  EXPECT_EQ(s.modes.back(), ADD_LAST);
  APARM zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&s.parms.back(), &zero, sizeof zero), 0);
  // Each batch: a whole number of records, at most 64 KiB, numbered on.
  uint32_t expect_first = 4;
  for (size_t i = 0; i + 1 < s.parms.size(); ++i) {
    const APARM& p = s.parms[i];
    EXPECT_EQ(p.RecordLength, kRecLen);
    EXPECT_EQ(p.Size % kRecLen, 0u);
    EXPECT_LE(p.Size, 65536u);
    EXPECT_EQ(p.FirstRecord, expect_first);
    EXPECT_EQ(p.Surrogate, static_cast<int32_t>(expect_first - 1));
    EXPECT_EQ(p.CountedCount, 1);
    expect_first += p.Size / kRecLen;
  }
  ASSERT_EQ(s.first_maxima.size(), 1u);
  EXPECT_EQ(s.first_maxima[0], 3);  // Num of the three records before

  auto recs = Records(cx(), h);
  ASSERT_EQ(recs.size(), static_cast<size_t>(3 + kCount));
  for (uint32_t r = 1; r <= 3u + kCount; ++r) {
    const Bytes& got = recs[r];
    EXPECT_EQ(Code(got), "c" + std::to_string(r));
    EXPECT_EQ(LoadLeI32(got.data() + kOffNum), static_cast<int32_t>(r));
    EXPECT_EQ(LoadLe32(got.data() + kOffId), r);
    if (r > 3) { EXPECT_EQ(LoadLeI16(got.data() + kOffQty), static_cast<int16_t>(r % 7)); }
  }
  EXPECT_EQ(record::LastSurrogate(cx(), h).value(), 3 + kCount);
}

TEST_F(AddTest, CountZeroCallsNothingAndTheServerFormGivesAnEmptyStampedList) {
  int h = MakeTable("zero", 2);
  Supply s;
  TSAB stamp;
  std::memset(&stamp, 0x5A, sizeof stamp);
  EXPECT_EQ(NXADDRECORDSSRV(static_cast<int16_t>(h), 0, Supply::Fn, nullptr, &s, 0, &stamp), 0);
  EXPECT_TRUE(s.modes.empty());
  EXPECT_EQ(NXRESULTSTYPE(&stamp), 4);
  EXPECT_EQ(stamp.ItemCount, 0);
  EXPECT_EQ(NXISRESULTOBSOLETE(&stamp), 0);
  EXPECT_EQ(NXCLEARRESULTS(&stamp), 0);
  // After an add the stamp is the state after it: not obsolete.
  s.records = {Rec(3)};
  EXPECT_EQ(NXADDRECORDSSRV(static_cast<int16_t>(h), 1, Supply::Fn, nullptr, &s, 0, &stamp), 0);
  EXPECT_EQ(NXISRESULTOBSOLETE(&stamp), 0);
  uint32_t stat[4];
  ASSERT_EQ(NXGETSABSTAT(&stamp, stat), 0);
  EXPECT_EQ(stat[1], 3u);  // added
  EXPECT_EQ(NXCLEARRESULTS(&stamp), 0);
  EXPECT_EQ(NXADDRECORDS(static_cast<int16_t>(h), 1, nullptr, nullptr, nullptr, 0), -5);
}

TEST_F(AddTest, ShortAndOddSizedSupplies) {
  struct Case {
    const char* what;
    int32_t short_bytes;  // the first call's answer
    size_t added;
  };
  const Case cases[] = {
      {"fewer bytes than one record end the supply", kRecLen - 1, 0},
      {"bytes beyond the last whole record are ignored", 2 * kRecLen + 10, 2 + 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int h = MakeTable("odd" + std::to_string(++n), 0);
    Supply s;
    for (int i = 1; i <= 5; ++i) s.records.push_back(Rec(i));
    s.short_at = 1;
    s.short_bytes = c.short_bytes;
    EXPECT_EQ(NXADDRECORDS(static_cast<int16_t>(h), 5, Supply::Fn, nullptr, &s, 0), 0);
    EXPECT_EQ(s.modes.back(), ADD_LAST);
    EXPECT_EQ(Records(cx(), h).size(), c.added);
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  }
}

TEST_F(AddTest, UniqueRepeatsAreDeniedAndSavedToProblem) {
  int h = MakeTable("uniq", 3);
  Supply s;
  // c2 repeats a record of the table, the second c10 an earlier added one.
  s.records = {Rec(10), Rec(2, 42), Rec(11), Rec(10, 43), Rec(12)};
  ASSERT_EQ(NXADDRECORDS(static_cast<int16_t>(h), 5, Supply::Fn, nullptr, &s, 1), 2);
  auto recs = Records(cx(), h);
  ASSERT_EQ(recs.size(), 6u);
  // The denied records took their numbers (5 and 7) and are deleted.
  EXPECT_EQ(recs.count(5), 0u);
  EXPECT_EQ(recs.count(7), 0u);
  EXPECT_EQ(Code(recs[4]), "c10");
  EXPECT_EQ(Code(recs[6]), "c11");
  EXPECT_EQ(Code(recs[8]), "c12");
  EXPECT_EQ(LoadLeI16(recs[2].data() + kOffQty), 1);  // the table's c2 unchanged
  uint8_t state[table::kTableStateSize];
  ASSERT_TRUE(table::TableState(cx(), h, state).ok());
  EXPECT_EQ(LoadLe32(state + 4), 3u + 5u);  // added
  EXPECT_EQ(LoadLe32(state + 12), 2u);      // deleted

  auto p = table::OpenTableByName(cx(), ProblemTableName(cx()), "", "", 0);
  ASSERT_TRUE(p.ok());
  auto denied = Records(cx(), *p);
  ASSERT_EQ(denied.size(), 2u);
  EXPECT_EQ(Code(denied[1]), "c2");
  EXPECT_EQ(LoadLeI16(denied[1].data() + kOffQty), 42);
  EXPECT_EQ(Code(denied[2]), "c10");
  EXPECT_EQ(LoadLeI16(denied[2].data() + kOffQty), 43);
  ASSERT_TRUE(table::CloseTable(cx(), *p).ok());

  // Without the flag PROBLEM is left as it was.
  Supply again;
  again.records = {Rec(1)};
  auto before = os::ReadWholeFile(ProblemTableName(cx()) + ".ndr");
  ASSERT_EQ(NXADDRECORDS(static_cast<int16_t>(h), 1, Supply::Fn, nullptr, &again, 0), 1);
  EXPECT_EQ(*os::ReadWholeFile(ProblemTableName(cx()) + ".ndr"), *before);
}

// The error callback: answers scripted per call; answer 1 (repeat) first
// mends the record (Qty 5) so that it passes.
struct ErrorScript {
  std::vector<int32_t> answers;
  size_t calls = 0;
  std::vector<int16_t> codes;
  static int32_t Fn(int16_t code, void* record, void* user) {
    auto* e = static_cast<ErrorScript*>(user);
    e->codes.push_back(code);
    int32_t a = e->answers[std::min(e->calls, e->answers.size() - 1)];
    ++e->calls;
    if (a == ERROR_REPEAT) StoreLe16(static_cast<uint8_t*>(record) + kOffQty, 5);
    return a;
  }
};

struct SupplyAndErrors {
  Supply supply;
  ErrorScript errors;
};
int32_t SupplyFn(int32_t mode, APARM* p, void* user) {
  return Supply::Fn(mode, p, &static_cast<SupplyAndErrors*>(user)->supply);
}
int32_t ErrorFn(int16_t code, void* record, void* user) {
  return ErrorScript::Fn(code, record, &static_cast<SupplyAndErrors*>(user)->errors);
}

TEST_F(AddTest, TheErrorCallbackAbortsRepeatsOrDenies) {
  struct Case {
    const char* what;
    int32_t answer;
    int32_t result;
    size_t records_after;  // of 2 before
  };
  const Case cases[] = {
      {"abort ends the add with -13, nothing added", ERROR_ABORT, -13, 2},
      {"repeat checks the mended record again", ERROR_REPEAT, 0, 5},
      {"delete denies the record", ERROR_DELETE, 1, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int h = MakeTable("err" + std::to_string(++n), 2);
    auto before = Look(h);
    SupplyAndErrors se;
    se.supply.records = {Rec(3), Rec(4, static_cast<int16_t>(0x8000)), Rec(5)};
    se.errors.answers = {c.answer};
    EXPECT_EQ(NXADDRECORDS(static_cast<int16_t>(h), 3, SupplyFn, ErrorFn, &se, 1), c.result);
    ASSERT_EQ(se.errors.codes.size(), 1u);
    EXPECT_EQ(se.errors.codes[0], -13);
    auto recs = Records(cx(), h);
    EXPECT_EQ(recs.size(), c.records_after);
    if (c.answer == ERROR_ABORT) { EXPECT_EQ(Look(h), before); }
    if (c.answer == ERROR_REPEAT) { EXPECT_EQ(LoadLeI16(recs[4].data() + kOffQty), 5); }
    if (c.answer == ERROR_DELETE) {
      EXPECT_EQ(recs.count(4), 0u);
      auto p = table::OpenTableByName(cx(), ProblemTableName(cx()), "", "", 0);
      ASSERT_TRUE(p.ok());
      auto denied = Records(cx(), *p);
      ASSERT_EQ(denied.size(), 1u);
      EXPECT_EQ(Code(denied[1]), "c4");
      ASSERT_TRUE(table::CloseTable(cx(), *p).ok());
    }
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  }
}

TEST_F(AddTest, APureAddIsAllOrNothing) {
  struct Case {
    const char* what;
    int fail_at;               // the supply call that answers -77
    int break_at;              // the supply call that sets the break flag
    Bytes odd;                 // a record put in the middle, or none
    int32_t result;
  };
  const Case cases[] = {
      {"the supply fails in the middle", 3, 0, {}, -77},
      {"the break flag stops the add at its next write", 0, 2, {}, -1},
      {"a domain failure", 0, 0, Rec(9000, static_cast<int16_t>(0x8000)), -13},
      {"a unique refusal", 0, 0, Rec(2), -25},
      {"success", 0, 0, {}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int h = MakeTable("pure" + std::to_string(++n), 5);
    auto before = Look(h);
    Supply s;
    const int kCount = 10000;
    for (int i = 6; i < 6 + kCount; ++i) s.records.push_back(Rec(i));
    if (!c.odd.empty()) s.records[kCount / 2] = c.odd;
    s.fail_at = c.fail_at;
    s.fail_code = -77;
    s.break_at = c.break_at;
    TSAB stamp;
    std::memset(&stamp, 0x5A, sizeof stamp);
    EXPECT_EQ(NXPUREADDRECORDSSRV(static_cast<int16_t>(h), kCount, Supply::Fn, &s, &stamp),
              c.result);
    if (c.result < 0) {
      EXPECT_EQ(Look(h), before);
      TSAB zero;
      std::memset(&zero, 0, sizeof zero);
      EXPECT_EQ(std::memcmp(&stamp, &zero, sizeof zero), 0);
    } else {
      EXPECT_EQ(Records(cx(), h).size(), static_cast<size_t>(5 + kCount));
      EXPECT_EQ(NXCLEARRESULTS(&stamp), 0);
    }
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  }
}

// A supply that tries to change the table it is supplying.
struct Reentry {
  int16_t table = 0;
  int32_t inner = 0;
  Status single;
  static int32_t Fn(int32_t mode, APARM* p, void* user) {
    auto* r = static_cast<Reentry*>(user);
    if (mode != ADD_FIRST) return 0;
    Supply none;
    r->inner = NXADDRECORDS(r->table, 1, Supply::Fn, nullptr, &none, 0);
    Bytes rec = Rec(77);
    std::memcpy(p->Buffer, rec.data(), kRecLen);
    return static_cast<int32_t>(kRecLen);
  }
};

TEST_F(AddTest, TheTableIsBusyWhileTheAddRuns) {
  int h = MakeTable("busy", 1);
  Reentry r;
  r.table = static_cast<int16_t>(h);
  EXPECT_EQ(NXADDRECORDS(r.table, 1, Reentry::Fn, nullptr, &r, 0), 0);
  EXPECT_EQ(r.inner, -43);
  EXPECT_EQ(Records(cx(), h).size(), 2u);
  // Read-only tables refuse.
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  auto ro = table::OpenTableByName(cx(), name_, "", "", open_flags::kReadOnly);
  ASSERT_TRUE(ro.ok());
  Supply s;
  s.records = {Rec(5)};
  EXPECT_EQ(NXADDRECORDS(static_cast<int16_t>(*ro), 1, Supply::Fn, nullptr, &s, 0), -43);
  EXPECT_TRUE(s.modes.empty());
}

}  // namespace
}  // namespace nx::query
