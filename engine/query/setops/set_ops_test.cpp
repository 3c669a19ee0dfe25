// Set operations: record sets against sorted vectors in a seeded random
// test, value lists, negation and division.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "engine/query/results/results_test_util.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using testing::ResultsTest;
using Vec = std::vector<uint32_t>;

// Keeps each element of |from| with a chance of about |percent| in 100, in the same order. Picks
// from an ascending vector therefore stay ascending, as the std::set_ algorithms below require.
Vec Pick(std::mt19937& rng, const Vec& from, int percent) {
  Vec v;
  for (uint32_t r : from)
    if (static_cast<int>(rng() % 100) < percent) v.push_back(r);
  return v;
}

// Records are added in two batches around Update, and then every record number in 1..200 divisible
// by 17 is deleted. That removes 11 records and leaves 189 in |existing|, the set that NOT is
// measured against.
TEST_F(ResultsTest, SetOperationsAgreeWithSortedVectors) {
  int h = Create("t");
  std::mt19937 rng(11);
  AddRandom(h, 150, rng);
  h = Update("t", h);
  AddRandom(h, 50, rng);
  Vec existing;
  for (uint32_t r = 1; r <= 200; ++r) {
    if (r % 17 == 0) {
      ASSERT_EQ(record::DeleteRecord(cx(), h, r).code(), Code::kOk);
    } else {
      existing.push_back(r);
    }
  }
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // The density of a rises from 10 to 80 percent while the density of b falls from 80 to 17, so
    // the rounds range from sparse-against-dense to dense-against-sparse.
    Vec a = Pick(rng, existing, 10 + round * 10), b = Pick(rng, existing, 80 - round * 9);
    TSAB sa{}, sb{}, out{};
    MakeSet(&sa, h, a);
    MakeSet(&sb, h, b);
    // Operands in memory or moved to files, in every combination.
    if (round % 2 == 1) {
      ASSERT_EQ(NXRESULTSTOHARD(&sa), 0);
    }
    // Bit 0 of round moves sa to a file and bit 1 moves sb, so rounds 0-3 and again rounds 4-7
    // cover all four storage pairs.
    if (round % 4 >= 2) {
      ASSERT_EQ(NXRESULTSTOHARD(&sb), 0);
    }
    Vec both, any, one, neg;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(any));
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(one));
    // The complement is taken against the surviving records only, so deleted records never appear
    // in a NOT result.
    std::set_difference(existing.begin(), existing.end(), a.begin(), a.end(), std::back_inserter(neg));
    ASSERT_EQ(NXANDRESULTS(&out, &sa, &sb), &out);
    EXPECT_EQ(Members(&out), both);
    EXPECT_EQ(out.ItemCount, static_cast<int32_t>(both.size()));
    NXCLEARRESULTS(&out);
    ASSERT_EQ(NXORRESULTS(&out, &sa, &sb), &out);
    EXPECT_EQ(Members(&out), any);
    NXCLEARRESULTS(&out);
    ASSERT_EQ(NXXORRESULTS(&out, &sa, &sb), &out);
    EXPECT_EQ(Members(&out), one);
    NXCLEARRESULTS(&out);
    ASSERT_EQ(NXNOTRESULTS(&out, &sa), &out);
    EXPECT_EQ(Members(&out), neg);
    NXCLEARRESULTS(&out);
    EXPECT_EQ(Members(&sa), a);  // operands unchanged
    // Bits 3-5 of Kind give the storage: 1 in memory, 2 in a file. An operand keeps its storage
    // after all four operations.
    EXPECT_EQ((sa.Kind >> 3) & 7, round % 2 == 1 ? 2 : 1);
    NXCLEARRESULTS(&sa);
    NXCLEARRESULTS(&sb);
  }
  Close(h);
}

// Cases: the same record passed twice gives -5; a null result gives -5; a record set with a value
// list gives -6; a null operand gives -5.
TEST_F(ResultsTest, SetOperationFailures) {
  int h = Create("t");
  std::mt19937 rng(12);
  AddRandom(h, 10, rng);
  TSAB a{}, list{}, out{};
  MakeSet(&a, h, {1, 2});
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &list, static_cast<int16_t>(h), 9, 1), &list);
  struct Case {
    TSAB *result, *first, *second;
    int16_t code;
  } cases[] = {
      {&out, &a, &a, -5}, {nullptr, &a, &list, -5}, {&out, &a, &list, -6}, {&out, nullptr, &a, -5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NXANDRESULTS(c.result, c.first, c.second), nullptr);
    // A null result has no record to carry a code, so only the null return is checked.
    if (c.result != nullptr) {
      EXPECT_EQ(c.result->Code, c.code);
      // On failure the low three bits of Kind are 0.
      EXPECT_EQ(c.result->Kind & 7, 0);
    }
  }
  // NOT of everything is empty; NOT of nothing is every record.
  TSAB all{}, none{};
  // The table has exactly records 1..10, so NOT of all of them is empty and NOT of that empty set
  // holds all 10.
  MakeSet(&all, h, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(NXNOTRESULTS(&none, &all), &none);
  EXPECT_EQ(none.ItemCount, 0);
  TSAB every{};
  ASSERT_EQ(NXNOTRESULTS(&every, &none), &every);
  EXPECT_EQ(every.ItemCount, 10);
  for (TSAB* t : {&a, &list, &all, &none, &every}) NXCLEARRESULTS(t);
  Close(h);
}

// Packs each value as 4 little-endian bytes, the item layout of a dword-key value list.
std::vector<uint8_t> Dwords(const Vec& v) {
  std::vector<uint8_t> out(v.size() * 4);
  for (size_t i = 0; i < v.size(); ++i) StoreLe32(out.data() + 4 * i, v[i]);
  return out;
}

// Reads one 4-byte item per call until a read returns anything other than 4, at end or on failure.
Vec ReadDwords(TSAB* list) {
  Vec out;
  EXPECT_EQ(NXOPENRESULTS(list, 0, nullptr, 0), 0);
  uint8_t buf[4];
  while (NXREADRESULTS(list, buf, 4) == 4) out.push_back(LoadLe32(buf));
  NXCLOSERESULTS(list);
  return out;
}

// With x={1,4,9,300} and y={4,5,300,70000}: AND keeps the shared 4 and 300, XOR keeps the rest,
// and OR merges all six. 70000 needs a third byte, so it also tests ordering past the low bytes.
TEST_F(ResultsTest, ValueListsMergeInValueOrder) {
  int h = Create("t");
  std::mt19937 rng(13);
  AddRandom(h, 20, rng);
  TSAB a{}, b{}, empty{}, out{};
  for (TSAB* t : {&a, &b, &empty})
    ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, t, static_cast<int16_t>(h), 9, 1), t);
  auto x = Dwords({1, 4, 9, 300}), y = Dwords({4, 5, 300, 70000});
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&a, 0, x.data(), static_cast<int32_t>(x.size())), 0);
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&b, 0, y.data(), static_cast<int32_t>(y.size())), 0);
  ASSERT_EQ(NXANDRESULTS(&out, &a, &b), &out);
  EXPECT_EQ(ReadDwords(&out), (Vec{4, 300}));
  NXCLEARRESULTS(&out);
  ASSERT_EQ(NXORRESULTS(&out, &a, &b), &out);
  EXPECT_EQ(ReadDwords(&out), (Vec{1, 4, 5, 9, 300, 70000}));
  NXCLEARRESULTS(&out);
  ASSERT_EQ(NXXORRESULTS(&out, &a, &b), &out);
  EXPECT_EQ(ReadDwords(&out), (Vec{1, 5, 9, 70000}));
  NXCLEARRESULTS(&out);
  // OR with an empty list reproduces the other operand unchanged.
  ASSERT_EQ(NXORRESULTS(&out, &a, &empty), &out);
  EXPECT_EQ(ReadDwords(&out), (Vec{1, 4, 9, 300}));
  NXCLEARRESULTS(&out);
  // A value list of a key of another length.
  TSAB words{};
  // Key 5 has a different length from the dword key 9, so combining the two lists fails with -14
  // and returns null.
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &words, static_cast<int16_t>(h), 5, 1), &words);
  EXPECT_EQ(NXANDRESULTS(&out, &a, &words), nullptr);
  EXPECT_EQ(out.Code, -14);
  for (TSAB* t : {&a, &b, &empty, &words}) NXCLEARRESULTS(t);
  Close(h);
}

// The expected quotient is the set of quotient bytes seen with dividend value 0 intersected with
// those seen with value 2. This follows the definition in the header, checked by reading every
// record.
TEST_F(ResultsTest, DivisionFindsTheValuesPairedWithEveryDivisorValue) {
  int h = Create("t");
  std::mt19937 rng(14);
  AddRandom(h, 300, rng);
  const auto& s = Schema(h);
  // Dividing key: the dword field (9); quotient: the byte field (3).
  TSAB all{}, divisor{}, out{};
  Vec every;
  for (uint32_t r = 1; r <= 300; ++r) every.push_back(r);
  MakeSet(&all, h, every);
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &divisor, static_cast<int16_t>(h), 9, 1), &divisor);
  auto d = Dwords({0, 2});
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&divisor, 0, d.data(), static_cast<int32_t>(d.size())), 0);
  ASSERT_EQ(NXDIVISION(&out, &all, 3, &divisor), &out);
  std::set<uint8_t> with0, with2;
  std::vector<uint8_t> rec(s.record_length);
  for (uint32_t r = 1; r <= 300; ++r) {
    ASSERT_TRUE(record::ReadRecord(cx(), h, r, nullptr, rec).ok());
    // Key numbers count from 1, so keys 9 and 3 are fields[8] and fields[2].
    uint32_t dv = LoadLe32(rec.data() + s.fields[8].offset);
    uint8_t q = rec[s.fields[2].offset];
    if (dv == 0) with0.insert(q);
    if (dv == 2) with2.insert(q);
  }
  std::vector<uint8_t> expected;
  std::set_intersection(with0.begin(), with0.end(), with2.begin(), with2.end(),
                        std::back_inserter(expected));
  ASSERT_EQ(NXOPENRESULTS(&out, 0, nullptr, 0), 0);
  std::vector<uint8_t> got(64);
  int32_t n = NXREADRESULTS(&out, got.data(), static_cast<uint32_t>(got.size()));
  // A negative count from the single read is clamped to an empty result.
  got.resize(static_cast<size_t>(std::max(0, n)));
  // NULL bytes of the quotient field sort by the key's value order; compare as sets.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  NXCLEARRESULTS(&out);
  TSAB none{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &none, static_cast<int16_t>(h), 9, 1), &none);
  // An empty divisor gives an empty quotient, as the header states.
  ASSERT_EQ(NXDIVISION(&out, &all, 3, &none), &out);
  EXPECT_EQ(out.ItemCount, 0);
  for (TSAB* t : {&all, &divisor, &out, &none}) NXCLEARRESULTS(t);
  Close(h);
}

// Two value lists of a million items each, kept in files: AND, OR and XOR
// merge them a piece at a time, and the answers (too large for the heap)
// are files too.
TEST_F(ResultsTest, ValueListsInFilesMergeAPieceAtATime) {
  // twos holds 2..2,000,000 and threes holds 3..3,000,000. AND keeps the multiples of 6, which is
  // 333,333 values. OR gives 1,666,667 values, about 6.7 MB, and XOR gives 1,333,334.
  int h = Create("t");
  constexpr uint32_t kItems = 1000000;
  TSAB twos{}, threes{};
  Vec a, b;
  for (uint32_t i = 1; i <= kItems; ++i) {
    a.push_back(2 * i);
    b.push_back(3 * i);
  }
  for (auto [list, values] : {std::pair{&twos, &a}, std::pair{&threes, &b}}) {
    ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, list, static_cast<int16_t>(h), 9, 1), list);  // dword key
    auto block = Dwords(*values);
    ASSERT_EQ(NXINCLUDERESULTSBLOCK(list, 0, block.data(), static_cast<int32_t>(block.size())), 0);
    // Both operands sit in files before any operation, so the merges read them from disk.
    ASSERT_EQ(NXRESULTSTOHARD(list), 0);
    ASSERT_EQ((list->Kind >> 3) & 7, 2);
  }
  Vec both, any, one;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(any));
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(one));
  struct Case {
    // Same signature as NXANDRESULTS, NXORRESULTS and NXXORRESULTS, so each case runs through one
    // loop body.
    TSAB* (*op)(TSAB*, TSAB*, TSAB*);
    const Vec* expected;
  } cases[] = {{NXANDRESULTS, &both}, {NXORRESULTS, &any}, {NXXORRESULTS, &one}};
  for (const Case& c : cases) {
    TSAB out{};
    ASSERT_EQ(c.op(&out, &twos, &threes), &out);
    EXPECT_EQ(out.ItemCount, static_cast<int32_t>(c.expected->size()));
    // AND's 333,333 items (about 1.3 MB) are not checked for storage; only the larger OR and XOR
    // answers must be files.
    if (c.op != NXANDRESULTS) {
      EXPECT_EQ((out.Kind >> 3) & 7, 2);  // up to 8 MB: a file
    }
    ASSERT_EQ(NXOPENRESULTS(&out, 0, nullptr, 0), 0);
    std::vector<uint8_t> buf(65536);
    Vec got;
    for (int32_t n; (n = NXREADRESULTS(&out, buf.data(), static_cast<uint32_t>(buf.size()))) > 0;)
      for (int32_t i = 0; i < n; i += 4) got.push_back(LoadLe32(buf.data() + i));
    // EXPECT_TRUE is used instead of EXPECT_EQ, so a failure prints no million-item vectors.
    EXPECT_TRUE(got == *c.expected);
    NXCLEARRESULTS(&out);
  }
  // A result that is its own file-stored operand: the old file goes.
  ASSERT_EQ(NXANDRESULTS(&twos, &twos, &threes), &twos);
  EXPECT_EQ(twos.ItemCount, static_cast<int32_t>(both.size()));
  NXCLEARRESULTS(&twos);
  NXCLEARRESULTS(&threes);
  Close(h);
}

// The references of a record list, item by item.
Vec RawItems(TSAB* list) {
  Vec out;
  uint8_t item[4];
  for (int32_t i = 0; i < list->ItemCount; ++i) {
    EXPECT_EQ(NXGETRESULTSITEM(list, i, item), 0);
    out.push_back(LoadLe32(item));
  }
  return out;
}

// Single-item edits of results kept in files change them in place: a record
// set's bit (under an open cursor), a list item replaced or added at the
// end; an insertion in the middle still works (through a whole load).
// Single items join open results only.
TEST_F(ResultsTest, ItemEditsOfFileStoredResults) {
  // The table has 12 records, so including record 13 fails with -44. Excluding record 2, which is
  // not a member, still succeeds. The set goes from {1,3,9} to {3,5,9} and stays a file.
  int h = Create("t");
  std::mt19937 rng(14);
  AddRandom(h, 12, rng);
  TSAB set{};
  MakeSet(&set, h, {1, 3, 9});
  ASSERT_EQ(NXRESULTSTOHARD(&set), 0);
  uint16_t list[] = {0};
  ASSERT_EQ(NXOPENRESULTS(&set, 0, list, 1), 0);
  EXPECT_EQ(NXINCLUDERESULTSITEM(&set, 5, nullptr), 0);
  EXPECT_EQ(NXEXCLUDERESULTSITEM(&set, 1), 0);
  EXPECT_EQ(NXEXCLUDERESULTSITEM(&set, 2), 0);  // not a member
  EXPECT_EQ(NXINCLUDERESULTSITEM(&set, 13, nullptr), -44);
  NXCLOSERESULTS(&set);
  EXPECT_EQ((set.Kind >> 3) & 7, 2);
  EXPECT_EQ(set.ItemCount, 3);
  EXPECT_EQ(Members(&set), (Vec{3, 5, 9}));
  // Under an open cursor: the cursor's bounds follow.
  ASSERT_EQ(NXOPENRESULTS(&set, 0, list, 1), 0);
  EXPECT_EQ(NXINCLUDERESULTSITEM(&set, 11, nullptr), 0);
  EXPECT_EQ(NXEXCLUDERESULTSITEM(&set, 3), 0);
  EXPECT_EQ(NXSEEKRESULTS(&set, 0, RSEEK_END), 11);
  EXPECT_EQ(NXSEEKRESULTS(&set, 0, RSEEK_SET), 5);
  Vec rows;
  uint8_t buf[64];
  for (int32_t n; (n = NXREADRESULTS(&set, buf, sizeof buf)) > 0;)
    for (int32_t i = 0; i < n; i += 4) rows.push_back(LoadLe32(buf + i));
  EXPECT_EQ(rows, (Vec{5, 9, 11}));
  NXCLOSERESULTS(&set);
  EXPECT_EQ((set.Kind >> 3) & 7, 2);
  NXCLEARRESULTS(&set);

  TSAB refs{};
  // Items are 4-byte references: 10, 20 and 30. Replacing item 1 needs no open cursor.
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &refs, static_cast<int16_t>(h), 0, 4), &refs);
  auto block = Dwords({10, 20, 30});
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&refs, 0, block.data(), 12), 0);
  ASSERT_EQ(NXRESULTSTOHARD(&refs), 0);
  uint8_t item[4];
  StoreLe32(item, 25);
  EXPECT_EQ(NXREPLACERESULTSITEM(&refs, 1, item), 0);
  StoreLe32(item, 40);
  ASSERT_EQ(NXOPENRESULTS(&refs, 0, nullptr, 0), 0);
  // Including at index 3, equal to the item count, appends, making 4 items and 16 bytes.
  EXPECT_EQ(NXINCLUDERESULTSITEM(&refs, 3, item), 0);
  EXPECT_EQ((refs.Kind >> 3) & 7, 2);
  EXPECT_EQ(refs.ContentLength, 16u);
  EXPECT_EQ(RawItems(&refs), (Vec{10, 25, 30, 40}));
  StoreLe32(item, 5);
  // Inserting 5 at the front gives {5,10,25,30,40}. Excluding index 2 then removes 25.
  EXPECT_EQ(NXINCLUDERESULTSITEM(&refs, 0, item), 0);
  EXPECT_EQ(NXEXCLUDERESULTSITEM(&refs, 2), 0);
  EXPECT_EQ(RawItems(&refs), (Vec{5, 10, 30, 40}));
  NXCLEARRESULTS(&refs);

  // A list too large for the heap: an item inserted in its middle and one
  // removed are spliced in a piece at a time; the list stays in a file.
  constexpr uint32_t kMany = 1200000;
  // 1.2 million references are 4.8 MB, so the list is a file as soon as it is filled.
  Vec many(kMany);
  for (uint32_t i = 0; i < kMany; ++i) many[i] = i + 1;
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &refs, static_cast<int16_t>(h), 0, 4), &refs);
  block = Dwords(many);
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&refs, 0, block.data(), static_cast<int32_t>(block.size())), 0);
  ASSERT_EQ((refs.Kind >> 3) & 7, 2);
  StoreLe32(item, 7777777);
  ASSERT_EQ(NXOPENRESULTS(&refs, 0, nullptr, 0), 0);
  // One insertion and one removal leave the count at 1,200,000. The mirror vector applies the same
  // two edits for the checks below.
  EXPECT_EQ(NXINCLUDERESULTSITEM(&refs, 600000, item), 0);
  EXPECT_EQ(NXEXCLUDERESULTSITEM(&refs, 3), 0);
  EXPECT_EQ((refs.Kind >> 3) & 7, 2);
  EXPECT_EQ(refs.ItemCount, static_cast<int32_t>(kMany));
  many.insert(many.begin() + 600000, 7777777);
  many.erase(many.begin() + 3);
  // The indices probe the start, both sides of the splice at 600000, and the last item.
  for (int32_t i : {0, 1, 2, 3, 4, 599997, 599998, 599999, 600000, 600001, 1199999}) {
    ASSERT_EQ(NXGETRESULTSITEM(&refs, i, item), 0);
    EXPECT_EQ(LoadLe32(item), many[static_cast<size_t>(i)]) << i;
  }
  NXCLEARRESULTS(&refs);
  Close(h);
}

}  // namespace
}  // namespace nx::query
