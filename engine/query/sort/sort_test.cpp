// Sorting: the index path and the row path agree with a stable sort of the
// values read from the records under an order written from the rules, for
// every element type with NULLs; distinct results by value and by count.
#include "engine/query/sort/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "engine/query/results/results_test_util.h"
#include "engine/record/log_view.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using testing::ResultsTest;

// The value order of the rules for element type `type` (0 to 11), written
// from the rules alone so that a wrong comparison in the engine shows: text
// and arrays as unsigned bytes, the integers as the signed or unsigned
// numbers they hold, the floating types as numbers (so the negative-zero
// NULL equals zero).
uint64_t OracleLe(const uint8_t* p, int n) {
  // The first n bytes are read as a little-endian unsigned number, so the bytes 01 02 give 0x0201.
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

int OracleCompare(int type, const uint8_t* a, const uint8_t* b, size_t width) {
  auto cmp = [](auto x, auto y) { return (x > y) - (x < y); };
  switch (type) {
    case 0:
    case 1:
      for (size_t i = 0; i < width; ++i) {
        // Text and arrays compare byte by byte as unsigned values over the full width.
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      return 0;
    case 2: return cmp(a[0], b[0]);
    case 3:
      // A 16-bit signed value, so 0xFFFF reads as -1 and sorts before 0.
      return cmp(static_cast<int16_t>(static_cast<uint16_t>(OracleLe(a, 2))),
                 static_cast<int16_t>(static_cast<uint16_t>(OracleLe(b, 2))));
    case 4:
    // Types 4 and 5 compare as unsigned 16-bit values, so 0xFFFF sorts after 0.
    case 5: return cmp(OracleLe(a, 2), OracleLe(b, 2));
    // Type 6 is a 24-bit unsigned value.
    case 6: return cmp(OracleLe(a, 3), OracleLe(b, 3));
    case 7:
      return cmp(static_cast<int32_t>(static_cast<uint32_t>(OracleLe(a, 4))),
                 static_cast<int32_t>(static_cast<uint32_t>(OracleLe(b, 4))));
    case 8: return cmp(OracleLe(a, 4), OracleLe(b, 4));
    case 9: {
      // The four little-endian bytes are reinterpreted as a float, so the values compare as
      // numbers rather than as bit patterns.
      uint32_t x = static_cast<uint32_t>(OracleLe(a, 4)), y = static_cast<uint32_t>(OracleLe(b, 4));
      float p, q;
      std::memcpy(&p, &x, 4);
      std::memcpy(&q, &y, 4);
      return cmp(p, q);
    }
    case 10:
    case 11: {
      uint64_t x = OracleLe(a, 8), y = OracleLe(b, 8);
      double p, q;
      std::memcpy(&p, &x, 8);
      std::memcpy(&q, &y, 8);
      return cmp(p, q);
    }
  }
  // An unknown type fails the test instead of quietly treating the values as equal.
  ADD_FAILURE() << "no such type " << type;
  return 0;
}

// The oracle on field `key` (1 to 12 of the every-type table: field n has
// type n - 1) of two records.
int OracleCompareField(const table::TableSchema& schema, int key, const std::vector<uint8_t>& a,
                       const std::vector<uint8_t>& b) {
  // The field's schema offset and width locate its bytes in both record images.
  const auto& f = schema.fields[static_cast<size_t>(key - 1)];
  return OracleCompare(key - 1, a.data() + f.offset, b.data() + f.offset, f.width);
}

std::vector<uint32_t> Items(TSAB* list) {
  std::vector<uint32_t> out;
  // Every item of a record list is read through the public accessor, and each read must succeed.
  for (int32_t i = 0; i < list->ItemCount; ++i) {
    uint32_t v = 0;
    EXPECT_EQ(NXGETRESULTSITEM(list, i, &v), 0);
    out.push_back(v);
  }
  return out;
}

class SortTest : public ResultsTest {
 protected:
  // The table: 400 records in the constant part, then changes in the log.
  int MakeTable() {
    // The 400 records made before Update form the constant part; the 40 added after it, and the
    // modifications and deletions, go through the log.
    int h = Create("t");
    std::mt19937 rng(21);
    AddRandom(h, 400, rng);
    h = Update("t", h);
    AddRandom(h, 40, rng);
    // Every 37th record from 3 is rewritten (3, 40, 77, ...), giving records whose latest version
    // is not in the constant part.
    for (uint32_t r = 3; r <= 400; r += 37) {
      auto rec = RandomRecord(h, rng);
      EXPECT_TRUE(record::ModifyRecord(cx(), h, r, rec).ok());
    }
    // Every 41st record from 5 is deleted (5, 46, 87, ...), which leaves gaps that both sort paths
    // must skip.
    for (uint32_t r = 5; r <= 400; r += 41) EXPECT_EQ(record::DeleteRecord(cx(), h, r).code(), Code::kOk);
    return h;
  }

  // Every existing record: (reference, record).
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ReadAll(int h) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    std::vector<uint8_t> rec(Schema(h).record_length);
    // All 440 record numbers are tried; the deleted ones fail ReadRecord and are skipped.
    for (uint32_t r = 1; r <= 440; ++r) {
      if (!record::ReadRecord(cx(), h, r, nullptr, rec).ok()) continue;
      // With no snapshot, the reference is taken from the current state, the same one the sorted
      // results hold.
      auto ref = record::HandleFromRecno(cx(), h, r, nullptr);
      EXPECT_TRUE(ref.ok());
      out.emplace_back(*ref, rec);
    }
    return out;
  }
};

TEST_F(SortTest, BothPathsAgreeWithAStableSortForEveryType) {
  int h = MakeTable();
  auto rows = ReadAll(h);
  TSAB all{};
  std::vector<uint32_t> members;
  for (const auto& [ref, rec] : rows)
    members.push_back(ref & NXDIFFMARK() ? *record::RecnoFromHandle(cx(), h, ref) : ref);
  std::sort(members.begin(), members.end());
  MakeSet(&all, h, members);
  auto* t = *table::TableRegistry::Find(cx(), h);
  for (int16_t key = 1; key <= 12; ++key) {
    // Key 2, the array field, is skipped here.
    if (key == 2) continue;  // the array field is no key
    for (int16_t sign : {1, -1}) {
      SCOPED_TRACE("key " + std::to_string(key * sign));
      auto sorted = rows;
      // The expected order is written straight from the rules: value by the oracle, then the
      // reference in the key's direction.
      std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        int c = OracleCompareField(t->schema, key, a.second, b.second);
        if (sign < 0) c = -c;
        if (c != 0) return c < 0;
        return sign > 0 ? a.first < b.first : a.first > b.first;
      });
      std::vector<uint32_t> expected;
      for (const auto& row : sorted) expected.push_back(row.first);
      int16_t keys[] = {static_cast<int16_t>(key * sign)};
      // The forced index path, the forced row path and the automatic choice must each give exactly
      // the expected list.
      for (SortPath path : {SortPath::kIndex, SortPath::kRows, SortPath::kAuto}) {
        TSAB out{};
        Status s = SortResults(cx(), &out, &all, keys, 1, nullptr, nullptr, path);
        ASSERT_TRUE(s.ok()) << static_cast<int>(s.code());
        // Type 4 is a record list.
        EXPECT_EQ(NXRESULTSTYPE(&out), 4);
        EXPECT_EQ(Items(&out), expected) << "path " << static_cast<int>(path);
        NXCLEARRESULTS(&out);
      }
    }
  }
  NXCLEARRESULTS(&all);
  Close(h);
}

TEST_F(SortTest, SeveralKeysBreakTiesByReferenceInTheLastKeysDirection) {
  int h = MakeTable();
  auto rows = ReadAll(h);
  std::vector<uint32_t> members;
  for (const auto& [ref, rec] : rows)
    members.push_back(ref & NXDIFFMARK() ? *record::RecnoFromHandle(cx(), h, ref) : ref);
  std::sort(members.begin(), members.end());
  TSAB all{};
  MakeSet(&all, h, members);
  auto* t = *table::TableRegistry::Find(cx(), h);
  struct Case {
    int16_t keys[2];
  } cases[] = {{{-3, 5}}, {{5, -3}}};
  for (const Case& c : cases) {
    auto sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
      for (int16_t key : c.keys) {
        int x = OracleCompareField(t->schema, key < 0 ? -key : key, a.second, b.second);
        if (key < 0) x = -x;
        if (x != 0) return x < 0;
      }
      // Ties follow the direction of the last key, which is c.keys[1].
      return c.keys[1] > 0 ? a.first < b.first : a.first > b.first;
    });
    std::vector<uint32_t> expected;
    for (const auto& row : sorted) expected.push_back(row.first);
    TSAB out{};
    ASSERT_EQ(NXSORTRESULTS(&out, &all, c.keys, 2), 0);
    EXPECT_EQ(Items(&out), expected);
    NXCLEARRESULTS(&out);
  }
  // Sorting a value list; failures.
  TSAB out{};
  int16_t bad[] = {13};
  // Key 13 is rejected with -20.
  EXPECT_EQ(NXSORTRESULTS(&out, &all, bad, 1), -20);
  // A missing key list, and then a missing source, each give -5.
  EXPECT_EQ(NXSORTRESULTS(&out, &all, nullptr, 1), -5);
  EXPECT_EQ(NXSORTRESULTS(&out, nullptr, bad, 1), -5);
  NXCLEARRESULTS(&all);
  Close(h);
}

int32_t Reversed(const void* a, const void* b, void*) {
  // The callback reads each item as a little-endian 32-bit value and returns -1 when the first is
  // larger, so the result order is descending.
  uint32_t x = LoadLe32(static_cast<const uint8_t*>(a)), y = LoadLe32(static_cast<const uint8_t*>(b));
  return x > y ? -1 : x < y ? 1 : 0;
}

TEST_F(SortTest, ValueListsSortByValueOrByTheCallersComparison) {
  int h = Create("t");
  TSAB list{}, out{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &list, static_cast<int16_t>(h), 9, 1), &list);
  uint32_t values[] = {5, 1, 70000, 3};
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&list, 0, values, sizeof values), 0);
  // A value list sorts without keys. 70000 needs more than 16 bits, so comparing fewer bytes of
  // the value would misplace it.
  ASSERT_EQ(NXSORTRESULTS(&out, &list, nullptr, 0), 0);
  EXPECT_EQ(NXRESULTSTYPE(&out), 1);
  ASSERT_EQ(NXOPENRESULTS(&out, 0, nullptr, 0), 0);
  uint32_t back[4];
  // 16 bytes means all four 4-byte values come back.
  ASSERT_EQ(NXREADRESULTS(&out, back, sizeof back), 16);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 4), (std::vector<uint32_t>{1, 3, 5, 70000}));
  NXCLEARRESULTS(&out);
  ASSERT_EQ(NXSORTRESULTSBYUSER(&out, &list, nullptr, 0, Reversed, nullptr), 0);
  ASSERT_EQ(NXOPENRESULTS(&out, 0, nullptr, 0), 0);
  ASSERT_EQ(NXREADRESULTS(&out, back, sizeof back), 16);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 4), (std::vector<uint32_t>{70000, 5, 3, 1}));
  NXCLEARRESULTS(&out);
  NXCLEARRESULTS(&list);
  Close(h);
}

TEST_F(SortTest, DistinctKeepsOneRowPerValueAndByCountWholeRuns) {
  int h = MakeTable();
  auto rows = ReadAll(h);
  std::vector<uint32_t> members;
  // Each projection is the bytes of field 3 followed by those of field 5, the same bytes
  // DistinctResults compares, mapped to its record numbers.
  std::map<std::vector<uint8_t>, std::vector<uint32_t>> runs;
  auto* t = *table::TableRegistry::Find(cx(), h);
  const auto& f3 = t->schema.fields[2];
  const auto& f5 = t->schema.fields[4];
  for (const auto& [ref, rec] : rows) {
    uint32_t r = ref & NXDIFFMARK() ? *record::RecnoFromHandle(cx(), h, ref) : ref;
    members.push_back(r);
    std::vector<uint8_t> v(rec.begin() + f3.offset, rec.begin() + f3.offset + f3.width);
    v.insert(v.end(), rec.begin() + f5.offset, rec.begin() + f5.offset + f5.width);
    runs[v].push_back(r);
  }
  std::sort(members.begin(), members.end());
  TSAB all{}, out{};
  MakeSet(&all, h, members);
  uint16_t list[] = {3, 5};
  ASSERT_EQ(NXDISTINCTRESULTS(&out, &all, list, 2), 0);
  // Distinct keeps exactly one record for each different projection.
  EXPECT_EQ(out.ItemCount, static_cast<int32_t>(runs.size()));
  NXCLEARRESULTS(&out);
  std::vector<uint32_t> pairs;
  for (const auto& [v, rs] : runs)
    if (rs.size() == 2) pairs.insert(pairs.end(), rs.begin(), rs.end());
  std::sort(pairs.begin(), pairs.end());
  ASSERT_EQ(NXDISTINCTRESULTSBYCOUNT(&out, &all, list, 2, 2, 2), 0);
  EXPECT_EQ(Members(&out), pairs);
  NXCLEARRESULTS(&out);
  // Minimum 0, a minimum above the maximum, and a result equal to the source each give -5.
  EXPECT_EQ(NXDISTINCTRESULTSBYCOUNT(&out, &all, list, 2, 0, 2), -5);
  EXPECT_EQ(NXDISTINCTRESULTSBYCOUNT(&out, &all, list, 2, 3, 2), -5);
  EXPECT_EQ(NXDISTINCTRESULTS(&all, &all, list, 2), -5);
  NXCLEARRESULTS(&all);
  Close(h);
}

// A source kept in a file sorts (both paths) and is made distinct exactly as
// the same source in memory.
TEST_F(SortTest, AFileStoredSourceSortsAndIsMadeDistinctAsInMemory) {
  int h = MakeTable();
  std::vector<uint32_t> members;
  for (const auto& [ref, rec] : ReadAll(h))
    members.push_back(ref & NXDIFFMARK() ? *record::RecnoFromHandle(cx(), h, ref) : ref);
  std::sort(members.begin(), members.end());
  TSAB memory{}, file{};
  MakeSet(&memory, h, members);
  ASSERT_EQ(NXCOPYRESULTS(&file, &memory), 0);
  // After the copy is moved to file storage, bits 3 to 5 of Kind must read 2, so the second source
  // really is file-backed.
  ASSERT_EQ(NXRESULTSTOHARD(&file), 0);
  ASSERT_EQ((file.Kind >> 3) & 7, 2);
  struct Case {
    int16_t keys[2];
    int16_t count;
  } cases[] = {{{-3, 5}, 2}, {{8, 0}, 1}};  // rows; one indexed key over the whole table
  for (const Case& c : cases) {
    TSAB a{}, b{};
    ASSERT_EQ(NXSORTRESULTS(&a, &memory, c.keys, c.count), 0);
    ASSERT_EQ(NXSORTRESULTS(&b, &file, c.keys, c.count), 0);
    EXPECT_EQ(Items(&a), Items(&b));
    // The sort keeps every member, so both outputs have one item per member.
    EXPECT_EQ(a.ItemCount, static_cast<int32_t>(members.size()));
    NXCLEARRESULTS(&a);
    NXCLEARRESULTS(&b);
  }
  uint16_t list[] = {3, 5};
  TSAB a{}, b{};
  ASSERT_EQ(NXDISTINCTRESULTS(&a, &memory, list, 2), 0);
  ASSERT_EQ(NXDISTINCTRESULTS(&b, &file, list, 2), 0);
  // Distinct on either source must keep the same record numbers.
  EXPECT_EQ(Members(&a), Members(&b));
  EXPECT_GT(a.ItemCount, 0);
  for (TSAB* t : {&a, &b, &memory, &file}) NXCLEARRESULTS(t);
  Close(h);
}

}  // namespace
}  // namespace nx::query
