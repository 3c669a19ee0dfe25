// Grouping and aggregates against a brute-force computation over the rows a
// record set delivers through its cursor, and the NULL and 64-bit rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "engine/query/results/results_test_util.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using table::ElementType;
using testing::ResultsTest;

// One row as the cursor delivers it: the record number from the row's first 4 bytes, then the
// record's bytes, which Value slices using the offsets Describe computes.
struct Row {
  uint32_t recno = 0;
  std::vector<uint8_t> rec;  // every field in table order
};

// Computes each expected answer by brute force from the rows that a record set's cursor yields, so
// the engine's group tables, value lists, histograms and single-value aggregates can be compared
// with it byte for byte.
class GroupTest : public ResultsTest {
 protected:
  // One field's type, byte offset in the record, width and NULL rules; fields_ holds them in table
  // order, so element n is at index n-1.
  struct Field {
    ElementType type;
    uint32_t at, width;
    bool null_allowed;
    uint8_t null_char;
  };

  // Offsets are summed from the field widths in schema order, so the record is taken as the fields
  // packed back to back; row_length_ is their total.
  void Describe(int h) {
    fields_.clear();
    uint32_t at = 0;
    for (const auto& f : Schema(h).fields) {
      fields_.push_back({f.type, at, f.width, f.null_allowed, f.null_char});
      at += f.width;
    }
    row_length_ = at;
  }

  // The set's rows through the cursor: record number and every field.
  std::vector<Row> Rows(TSAB* sab) {
    EXPECT_EQ(NXOPENRESULTS(sab, 0, nullptr, 0), 0);
    // Each cursor row is 4 bytes of record number followed by the whole record, so the buffer
    // holds 64 rows.
    const uint32_t len = 4 + row_length_;
    std::vector<uint8_t> buf(len * 64);
    std::vector<Row> out;
    for (;;) {
      // n is the number of bytes written and is stepped through a row at a time; 0 ends the loop,
      // and a negative value fails the expectation and also ends it.
      int32_t n = NXREADRESULTS(sab, buf.data(), static_cast<uint32_t>(buf.size()));
      EXPECT_GE(n, 0);
      if (n <= 0) break;
      for (int32_t i = 0; i < n; i += static_cast<int32_t>(len))
        out.push_back({LoadLe32(buf.data() + i),
                       std::vector<uint8_t>(buf.data() + i + 4, buf.data() + i + len)});
    }
    NXCLOSERESULTS(sab);
    return out;
  }

  // The raw items of a value list, histogram or group table.
  std::vector<std::vector<uint8_t>> Items(TSAB* sab, uint32_t item_length) {
    std::vector<std::vector<uint8_t>> out;
    EXPECT_EQ(NXOPENRESULTS(sab, 0, nullptr, 0), 0);
    // The buffer holds 50 items, and items are cut from it at the given length, so that length
    // must be the set's item length.
    std::vector<uint8_t> buf(item_length * 50);
    for (;;) {
      int32_t n = NXREADRESULTS(sab, buf.data(), static_cast<uint32_t>(buf.size()));
      EXPECT_GE(n, 0);
      if (n <= 0) break;
      for (int32_t i = 0; i < n; i += static_cast<int32_t>(item_length))
        out.emplace_back(buf.data() + i, buf.data() + i + item_length);
    }
    NXCLOSERESULTS(sab);
    return out;
  }

  std::vector<uint8_t> Value(const Row& r, int element) const {
    // Element numbers start at 1, so element 3 is fields_[2].
    const Field& f = fields_[size_t(element - 1)];
    return std::vector<uint8_t>(r.rec.begin() + f.at, r.rec.begin() + f.at + f.width);
  }
  bool IsNullIn(int element, const std::vector<uint8_t>& v) const {
    const Field& f = fields_[size_t(element - 1)];
    // A value counts as NULL only when its field allows NULL; otherwise the same bytes are an
    // ordinary value.
    return f.null_allowed && table::IsNull(f.type, f.null_char, v);
  }
  // Value order, then bytes (a NULL beside an equal value stays apart).
  int Order(int element, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    int c = table::CompareValues(fields_[size_t(element - 1)].type, a, b);
    // Ties in value order are split by bytes, so a NULL whose encoding compares equal to some
    // value stays apart from it, matching the grouping the header describes.
    if (c == 0) c = std::memcmp(a.data(), b.data(), a.size());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  bool Floating(int element) const {
    auto t = fields_[size_t(element - 1)].type;
    // These are the types whose sums and averages the engine writes as 8-byte doubles; all other
    // fields are summed as integers.
    return t == ElementType::kFloat || t == ElementType::kCurrency || t == ElementType::kDouble;
  }
  double AsDouble(int element, const std::vector<uint8_t>& v) const {
    auto t = fields_[size_t(element - 1)].type;
    // A float is read as 4 bytes; currency and double are read as 8.
    return t == ElementType::kFloat ? LoadLeFloat(v.data()) : LoadLeDouble(v.data());
  }

  // Brute force of one aggregate column over a group's rows.
  std::vector<uint8_t> Expected(int kind, int element, const std::vector<const Row*>& rows) {
    const Field& f = fields_[size_t(element - 1)];
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t x) {
      out.resize(4);
      StoreLe32(out.data(), x);
    };
    // Only the sum, average, maximum and minimum use this NULL-free list; count, distinct, first
    // and last below look at the rows themselves, so they see NULLs.
    std::vector<std::vector<uint8_t>> values;
    for (const Row* r : rows) {
      auto v = Value(*r, element);
      if (!IsNullIn(element, v)) values.push_back(v);
    }
    switch (kind) {
      case 0:
      case 4: {
        if (Floating(element)) {
          double s = 0;
          for (auto& v : values) s += AsDouble(element, v);
          // An average over no non-NULL value is 0; for example, values 1.5 and 2.5 give a sum of
          // 4.0 and an average of 2.0.
          if (kind == 0) s = values.empty() ? 0 : s / static_cast<double>(values.size());
          out.resize(8);
          StoreLeDouble(out.data(), s);
        } else {
          int64_t s = 0;
          for (auto& v : values) s += table::LoadCounter(f.type, v);
          // Integer averages truncate toward zero: values 1 and 2 give 3 / 2 = 1, as the rules
          // test below expects.
          if (kind == 0) s = values.empty() ? 0 : s / static_cast<int64_t>(values.size());
          // The total is taken in 64 bits and then stored in the 4-byte column the header gives
          // for integer sums and averages.
          put32(static_cast<uint32_t>(s));
        }
        break;
      }
      // Count is the number of the group's records, with NULL values included.
      case 1: put32(static_cast<uint32_t>(rows.size())); break;
      case 2:
      case 3: {
        // A group without a non-NULL value gets the field's NULL, filled at the field's full
        // width.
        if (values.empty()) {
          out.resize(f.width);
          table::FillNull(f.type, f.null_char, out);
          break;
        }
        out = values[0];
        for (auto& v : values) {
          int c = table::CompareValues(f.type, v, out);
          // Kind 2 keeps the larger value and kind 3 the smaller; on a tie the earlier value
          // stays.
          if (kind == 2 ? c > 0 : c < 0) out = v;
        }
        break;
      }
      case 5: {
        std::set<std::vector<uint8_t>> d;
        // Distinct values are counted over the stored bytes of every row, so all NULLs of a field
        // count as one value.
        for (const Row* r : rows) d.insert(Value(*r, element));
        put32(static_cast<uint32_t>(d.size()));
        break;
      }
      case 6:
      case 7: {
        // First and last are chosen by record number, not by value, and may pick a NULL.
        const Row* pick = rows[0];
        for (const Row* r : rows)
          if (kind == 6 ? r->recno < pick->recno : r->recno > pick->recno) pick = r;
        out = Value(*pick, element);
        break;
      }
    }
    return out;
  }

  // Filled by Describe for the table under test; every helper above indexes it by element number
  // minus one.
  std::vector<Field> fields_;
  uint32_t row_length_ = 0;
};

struct GroupCase {
  std::vector<int16_t> keys;
  std::vector<std::pair<int16_t, int16_t>> columns;  // element, kind
  // When having is set, column 0 must be a count: its offset, right after the keys, is what
  // KeepEvenCount reads.
  bool having = false;  // keep groups of an even count (column 0 must be a count)
};

int32_t KeepEvenCount(const void* row, void* user) {
  uint32_t at = *static_cast<uint32_t*>(user);
  // An even count returns 1 and an odd count 0x100, whose low byte is zero, so the test also
  // checks that only the low byte decides.
  return LoadLe32(static_cast<const uint8_t*>(row) + at) % 2 == 0 ? 1 : 0x100;
}

TEST_F(GroupTest, GroupingAgreesWithBruteForce) {
  // NX_TEST_SEED repeats a run.
  const char* given = std::getenv("NX_TEST_SEED");
  // A seed given in NX_TEST_SEED is parsed as decimal; otherwise a fresh seed is drawn, then
  // printed and traced so a failing run can be repeated.
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                         : std::random_device{}();
  std::cout << "GroupingAgreesWithBruteForce seed " << seed << "\n";
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  // Each case lists group keys, negative for descending, then (element, kind) columns; cases 2 and
  // 4 start with a count so the having callback can read it.
  const GroupCase cases[] = {
      {{3}, {{1, 1}, {4, 4}, {4, 0}, {10, 4}, {12, 0}, {8, 2}, {8, 3}}, false},
      {{-5, 1}, {{1, 1}, {7, 5}, {9, 6}, {9, 7}, {2, 6}, {11, 4}}, true},
      {{12, -10, 6}, {{1, 1}, {5, 2}, {5, 3}, {1, 2}, {1, 3}, {9, 0}, {2, 5}}, false},
      {{2, -8}, {{3, 1}, {6, 7}, {4, 2}, {10, 3}, {7, 4}, {3, 0}}, true},
  };
  // Where the records live: only the log, only the constant part, both.
  for (int where = 0; where < 3; ++where) {
    SCOPED_TRACE(where);
    const char* name = where == 0 ? "g0" : where == 1 ? "g1" : "g2";
    int h = Create(name);
    const int total = 1500;
    // For where 0, 1 and 2, that is 0, 1500 or 750 records added before Update, with the rest
    // added after it.
    int in_constant = where == 0 ? 0 : where == 1 ? total : total / 2;
    AddRandom(h, in_constant, rng);
    // From here on, h is the handle that Update returns.
    if (in_constant > 0) h = Update(name, h);
    AddRandom(h, total - in_constant, rng);
    if (where == 2) {  // changed records of the constant part live in the log
      // Records 1, 8, …, 197 (29 in all) are modified and 5, 18, …, 395 (31 in all) are deleted,
      // all within the first 750 records added.
      for (uint32_t r = 1; r <= 200; r += 7) {
        auto rec = RandomRecord(h, rng);
        ASSERT_TRUE(record::ModifyRecord(cx(), h, r, rec).ok());
      }
      for (uint32_t r = 5; r <= 400; r += 13) ASSERT_TRUE(record::DeleteRecord(cx(), h, r).ok());
    }
    Describe(h);
    std::vector<uint32_t> pick;
    for (uint32_t r = 1; r <= static_cast<uint32_t>(total); ++r)
      if (rng() % 10 < 7) pick.push_back(r);
    TSAB all{}, set{};
    uint32_t zero = 0;
    // A search from 0 on element 0 with GREAT yields the table's live records; NXSEARCH returns
    // its result pointer on success.
    ASSERT_EQ(NXSEARCH(nullptr, &all, static_cast<int16_t>(h), 0, GREAT, &zero, nullptr), &all);
    MakeSet(&set, h, pick);
    TSAB source{};
    ASSERT_EQ(NXANDRESULTS(&source, &set, &all), &source);  // deleted records drop out
    // Rows arrive in record-number order, which the stable sort below keeps among rows with equal
    // keys.
    std::vector<Row> rows = Rows(&source);

    for (size_t ci = 0; ci < std::size(cases); ++ci) {
      const GroupCase& gc = cases[ci];
      SCOPED_TRACE(ci);
      // Each GROUP is zeroed first because the engine writes the offset and width words and the
      // reserved bytes must be zero.
      std::vector<GROUP> groups(gc.columns.size());
      for (size_t j = 0; j < groups.size(); ++j) {
        std::memset(&groups[j], 0, sizeof(GROUP));
        groups[j].Element = gc.columns[j].first;
        groups[j].Kind = gc.columns[j].second;
      }
      // Brute force: groups of equal key bytes, ordered key by key.
      std::vector<const Row*> sorted;
      for (const Row& r : rows) sorted.push_back(&r);
      // A strict weak order that compares key by key with Order, so equal-valued keys with
      // different bytes still separate; a descending key reverses the result.
      auto cmp = [&](const Row* a, const Row* b) {
        for (int16_t k : gc.keys) {
          int e = k < 0 ? -k : k;
          int c = Order(e, Value(*a, e), Value(*b, e));
          if (c != 0) return k < 0 ? c > 0 : c < 0;
        }
        return false;
      };
      // A stable sort keeps record-number order among rows with equal keys, matching the engine's
      // last sort level.
      std::stable_sort(sorted.begin(), sorted.end(), cmp);
      uint32_t keys_length = 0;
      for (int16_t k : gc.keys) keys_length += fields_[size_t(std::abs(k) - 1)].width;
      std::vector<std::vector<uint8_t>> expected;
      for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j < sorted.size() && !cmp(sorted[i], sorted[j]) && !cmp(sorted[j], sorted[i])) ++j;
        std::vector<const Row*> group(sorted.begin() + long(i), sorted.begin() + long(j));
        std::vector<uint8_t> out;
        // Each output row starts with every key's value at its full width, in key-list order,
        // taken from the group's first row.
        for (int16_t k : gc.keys) {
          auto v = Value(*group[0], std::abs(k));
          out.insert(out.end(), v.begin(), v.end());
        }
        for (auto [e, kind] : gc.columns) {
          auto v = Expected(kind, e, group);
          out.insert(out.end(), v.begin(), v.end());
        }
        // The count column sits right after the keys; for example, in a having case a group of 3
        // records is dropped and one of 4 is kept.
        if (!gc.having || LoadLe32(out.data() + keys_length) % 2 == 0) expected.push_back(out);
        i = j;
      }
      // count_at is passed as user data so that KeepEvenCount finds the count column.
      uint32_t count_at = keys_length;
      TSAB result{};
      ASSERT_EQ(NXGROUPBYHAVINGTO(&result, &source, gc.keys.data(),
                                  static_cast<int16_t>(gc.keys.size()), groups.data(),
                                  static_cast<int16_t>(groups.size()),
                                  gc.having ? KeepEvenCount : nullptr, &count_at),
                0);
      EXPECT_EQ(NXRESULTSTYPE(&result), 5);
      ASSERT_EQ(result.ItemCount, static_cast<int32_t>(expected.size()));
      // The row length is read from the result's Key.
      const uint32_t row_length = static_cast<uint32_t>(result.Key);
      // With no expected group there is no length to check, so the assertion compares the length
      // with itself.
      ASSERT_EQ(row_length, expected.empty() ? row_length : expected[0].size());
      auto got = Items(&result, row_length);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
      NXCLEARRESULTS(&result);
    }

    // Value lists, histograms and their BYCOUNT forms of indexed and
    // unindexed fields (2, the array, has no index).
    for (int16_t key : {1, 2, 4, 10, 12}) {
      SCOPED_TRACE(key);
      std::map<std::vector<uint8_t>, uint32_t> counts;
      // Values are counted by exact bytes; ordered then puts them in value order with the byte
      // tie-break.
      for (const Row& r : rows) ++counts[Value(r, key)];
      std::vector<std::pair<std::vector<uint8_t>, uint32_t>> ordered(counts.begin(), counts.end());
      std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
        return Order(key, a.first, b.first) < 0;
      });
      const uint32_t width = fields_[size_t(key - 1)].width;
      // The count ranges tried are (1, 16777214), (2, 60) and (0, 40); a minimum of 0 is taken as
      // 1 in the expectation below.
      for (auto [lo, hi] : {std::pair<int32_t, int32_t>{1, 16777214}, {2, 60}, {0, 40}}) {
        std::vector<std::vector<uint8_t>> values, histogram;
        for (auto& [v, n] : ordered) {
          if (n < static_cast<uint32_t>(std::max(lo, 1)) || n > static_cast<uint32_t>(hi)) continue;
          values.push_back(v);
          auto item = v;
          // A histogram item is the value at the field's width followed by its 4-byte count.
          item.resize(width + 4);
          StoreLe32(item.data() + width, n);
          histogram.push_back(item);
        }
        TSAB vl{}, hg{};
        // NXVALUESBYCOUNT returns its result pointer, while NXHISTOGRAMBYCOUNT returns 0.
        ASSERT_EQ(NXVALUESBYCOUNT(&vl, key, &source, lo, hi), &vl);
        EXPECT_EQ(vl.ItemCount, static_cast<int32_t>(values.size()));
        EXPECT_EQ(Items(&vl, width), values);
        ASSERT_EQ(NXHISTOGRAMBYCOUNT(&hg, key, &source, lo, hi), 0);
        EXPECT_EQ(Items(&hg, width + 4), histogram);
        NXCLEARRESULTS(&vl);
        NXCLEARRESULTS(&hg);
      }
      TSAB vl{};
      ASSERT_EQ(NXVALUESOFKEY(&vl, key, &source), &vl);
      // Without a count range, every distinct value is listed.
      EXPECT_EQ(vl.ItemCount, static_cast<int32_t>(ordered.size()));
      NXCLEARRESULTS(&vl);
    }

    // The single-value aggregates.
    for (int16_t key : {3, 4, 5, 8, 9, 10, 11, 12}) {
      SCOPED_TRACE(key);
      std::vector<const Row*> every;
      for (const Row& r : rows) every.push_back(&r);
      // 8 bytes hold the widest answer, a double; only the first want.size() bytes are compared.
      uint8_t out[8] = {};
      const struct {
        int32_t (*fn)(TSAB*, int16_t, void*);
        int kind;
      } aggregates[] = {{NXSUMOFKEYVALUES, 4}, {NXAVERAGEOFKEYVALUES, 0}, {NXKEYMAXIMUM, 2},
                        {NXKEYMINIMUM, 3}};
      for (const auto& a : aggregates) {
        // Each single-value function is checked against the same brute force used for a group
        // column of that kind over all rows.
        auto want = Expected(a.kind, key, every);
        ASSERT_EQ(a.fn(&source, key, out), 0);
        EXPECT_EQ(std::vector<uint8_t>(out, out + want.size()), want) << a.kind;
      }
    }
    NXCLEARRESULTS(&all);
    NXCLEARRESULTS(&set);
    NXCLEARRESULTS(&source);
    Close(h);
  }
}

// Records of table h with the given fields set (the others NULL).
struct Set {
  int element;
  int64_t value;
};

class GroupRulesTest : public GroupTest {
 protected:
  // Starts from the table's NULL record so fields not listed stay NULL; a char field is blanked to
  // spaces with only its first byte set.
  uint32_t Add(int h, std::initializer_list<Set> sets) {
    const auto& s = Schema(h);
    std::vector<uint8_t> rec(s.record_length);
    EXPECT_TRUE(record::NullRecord(cx(), h, rec).ok());
    for (const Set& x : sets) {
      const auto& f = s.fields[size_t(x.element - 1)];
      if (f.type == ElementType::kChar) {
        std::memset(rec.data() + f.offset, ' ', f.width);
        rec[f.offset] = static_cast<uint8_t>(x.value);
      } else {
        table::StoreCounter(f.type, x.value, std::span<uint8_t>(rec.data() + f.offset, f.width));
      }
    }
    auto r = record::AddRecord(cx(), h, rec);
    EXPECT_TRUE(r.ok());
    // Returns the new record number, or 0 when adding failed.
    return r.ok() ? r->record : 0;
  }
  void Every(TSAB* sab, int h) {
    uint32_t zero = 0;
    ASSERT_EQ(NXSEARCH(nullptr, sab, static_cast<int16_t>(h), 0, GREAT, &zero, nullptr), sab);
  }
};

// Element numbers of the test table; the expectations below take char as 6 bytes, byte as 1, word
// as 2 and long as 4.
constexpr int16_t kChar = 1, kByte = 3, kWord = 5, kLong = 8;

int32_t KeepNothing(const void*, void*) { return 0x100; }  // low byte zero

TEST_F(GroupRulesTest, NullsAreSkippedAndIntegerSumsNeverWrap) {
  int h = Create("t");
  Add(h, {{kByte, 1}, {kWord, 1}, {kLong, 2000000000}});
  Add(h, {{kByte, 1}, {kWord, 2}, {kLong, 2000000000}});
  Add(h, {{kByte, 1}});  // word and long NULL
  TSAB all{};
  Every(&all, h);
  struct Case {
    int32_t (*fn)(TSAB*, int16_t, void*);
    int16_t key;
    int32_t code;
    uint32_t want;
  } cases[] = {
      {NXKEYMAXIMUM, kWord, 0, 0xAAAA0002u},  // the key's width: 2 bytes
      {NXKEYMINIMUM, kWord, 0, 0xAAAA0001u},
      {NXSUMOFKEYVALUES, kWord, 0, 3},       {NXAVERAGEOFKEYVALUES, kWord, 0, 1},
      {NXAVERAGEOFKEYVALUES, kLong, 0, 2000000000u},
      {NXSUMOFKEYVALUES, kLong, -5, 0xAAAAAAAAu},  // 4,000,000,000 does not fit: nothing written
      {NXKEYMAXIMUM, kLong, 0, 2000000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    uint8_t out[4];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(c.fn(&all, c.key, out), c.code);
    EXPECT_EQ(LoadLe32(out), c.want);
  }
  // The -5 of the overflowing sum stays in the source's Code after the later calls succeed.
  EXPECT_EQ(all.Code, -5);  // the failure is left at the source's offset 4

  // The same in a group table: one group of three records.
  const int16_t keys[] = {kByte};
  GROUP g[4] = {};
  g[0].Element = kWord, g[0].Kind = 2;  // maximum
  g[1].Element = kWord, g[1].Kind = 4;  // sum
  g[2].Element = kLong, g[2].Kind = 0;  // average
  g[3].Element = kWord, g[3].Kind = 1;  // count: records, NULLs included
  TSAB t{};
  ASSERT_EQ(NXGROUPBYHAVINGTO(&t, &all, keys, 1, g, 4, nullptr, nullptr), 0);
  ASSERT_EQ(t.ItemCount, 1);
  // The row holds the byte key (1), the word maximum (2), then the sum, average and count at 4
  // bytes each: 15 in all.
  ASSERT_EQ(t.Key, 1 + 2 + 4 + 4 + 4);
  // Work holds the offset the engine wrote: 1 byte of key plus the 2-byte maximum puts the sum at
  // 3.
  EXPECT_EQ(LoadLe32(g[1].Work), 3u);  // the column's offset in the row
  auto rows = Items(&t, 15);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(LoadLe16(rows[0].data() + 1), 2);
  EXPECT_EQ(LoadLe32(rows[0].data() + 3), 3u);
  // The long average skips the NULL: (2,000,000,000 × 2) / 2.
  EXPECT_EQ(LoadLe32(rows[0].data() + 7), 2000000000u);
  EXPECT_EQ(LoadLe32(rows[0].data() + 11), 3u);
  NXCLEARRESULTS(&t);
  GROUP sum_long[1] = {};
  sum_long[0].Element = kLong, sum_long[0].Kind = 4;
  // A long sum of 4,000,000,000 overflows the 32-bit column; the failed call leaves the result's
  // Kind at 0.
  EXPECT_EQ(NXGROUPBYHAVINGTO(&t, &all, keys, 1, sum_long, 1, nullptr, nullptr), -5);
  EXPECT_EQ(t.Kind, 0);

  // A sum whose running total passes 32 bits but whose answer fits.
  Add(h, {{kByte, 1}, {kLong, -2000000000}});
  NXCLEARRESULTS(&all);
  Every(&all, h);
  uint8_t out[4];
  ASSERT_EQ(NXSUMOFKEYVALUES(&all, kLong, out), 0);
  EXPECT_EQ(static_cast<int32_t>(LoadLe32(out)), 2000000000);
  ASSERT_EQ(NXGROUPBYHAVINGTO(&t, &all, keys, 1, sum_long, 1, nullptr, nullptr), 0);
  // The row is 5 bytes: the byte key, then the 4-byte sum.
  EXPECT_EQ(static_cast<int32_t>(LoadLe32(Items(&t, 5)[0].data() + 1)), 2000000000);
  NXCLEARRESULTS(&t);
  NXCLEARRESULTS(&all);
  Close(h);
}

TEST_F(GroupRulesTest, EdgeCases) {
  int h = Create("t");
  Add(h, {{kChar, 'A'}, {kByte, 1}, {kWord, 10}});
  Add(h, {{kChar, 'A'}, {kByte, 2}, {kWord, 20}});
  Add(h, {{kChar, 'B'}, {kByte, 3}, {kWord, 30}});
  TSAB all{}, empty{}, r{};
  Every(&all, h);
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &empty, static_cast<int16_t>(h), 0, 0), &empty);

  // Values that each occur once, at least twice: an empty value list.
  ASSERT_EQ(NXVALUESBYCOUNT(&r, kByte, &all, 2, 100), &r);
  EXPECT_EQ(NXRESULTSTYPE(&r), 1);
  EXPECT_EQ(r.ItemCount, 0);
  NXCLEARRESULTS(&r);
  // Element 0 is no field, so a null pointer is returned and -20 is left in Code.
  EXPECT_EQ(NXVALUESBYCOUNT(&r, 0, &all, 1, 100), nullptr);
  EXPECT_EQ(r.Code, -20);
  EXPECT_EQ(NXHISTOGRAMBYCOUNT(&r, kByte, &all, 1, 0), 0);  // maximum 0: empty histogram
  EXPECT_EQ(NXRESULTSTYPE(&r), 2);
  EXPECT_EQ(r.ItemCount, 0);
  NXCLEARRESULTS(&r);

  // A, A, B: (A, 2), (B, 1).
  ASSERT_EQ(NXHISTOGRAMOFKEY(&r, kChar, &all), 0);
  // Char is 6 bytes wide, so each item is 6 bytes of value plus 4 of count.
  auto items = Items(&r, 6 + 4);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0][0], 'A');
  EXPECT_EQ(LoadLe32(items[0].data() + 6), 2u);
  EXPECT_EQ(items[1][0], 'B');
  EXPECT_EQ(LoadLe32(items[1].data() + 6), 1u);
  // Values from a histogram: its own key, offset 0.
  TSAB v{};
  // The result takes the histogram's own key, kChar, and its two values.
  ASSERT_EQ(NXVALUESFROMGROUP(&v, kByte, 3, &r), &v);
  EXPECT_EQ(NXRESULTSTYPE(&v), 1);
  EXPECT_EQ(v.Key, kChar);
  EXPECT_EQ(v.ItemCount, 2);
  NXCLEARRESULTS(&v);
  NXCLEARRESULTS(&r);

  // Two keys, a having that keeps nothing: an empty table with the full row length.
  const int16_t two[] = {kChar, -kByte};
  GROUP g[2] = {};
  g[0].Element = kWord, g[0].Kind = 3;
  g[1].Element = kWord, g[1].Kind = 5;
  ASSERT_EQ(NXGROUPBYHAVINGTO(&r, &all, two, 2, g, 2, KeepNothing, nullptr), 0);
  EXPECT_EQ(NXRESULTSTYPE(&r), 5);
  EXPECT_EQ(r.ItemCount, 0);
  // 6 bytes of char plus 1 of byte for the keys, a 2-byte minimum and a 4-byte distinct count give
  // 13, even when no row is kept.
  EXPECT_EQ(r.Key, 6 + 1 + 2 + 4);
  NXCLEARRESULTS(&r);

  // Values from a group table: at the second key's offset they are sorted.
  ASSERT_EQ(NXGROUPBYHAVINGTO(&r, &all, two, 2, g, 2, nullptr, nullptr), 0);
  // Offset 6 is the byte key in each 13-byte row; the group rows are (A,2), (A,1), (B,3), yet the
  // values come out as 1, 2, 3.
  ASSERT_EQ(NXVALUESFROMGROUP(&v, kByte, 6, &r), &v);
  auto bytes = Items(&v, 1);
  EXPECT_EQ(bytes, (std::vector<std::vector<uint8_t>>{{1}, {2}, {3}}));
  NXCLEARRESULTS(&v);
  // A 2-byte word at offset 12 ends at 14, past the 13-byte row, so the call fails with -5.
  EXPECT_EQ(NXVALUESFROMGROUP(&v, kWord, 12, &r), nullptr);  // runs past the row
  EXPECT_EQ(v.Code, -5);
  // A plain record set is no group table, so the call fails with -6.
  EXPECT_EQ(NXVALUESFROMGROUP(&v, kWord, 0, &all), nullptr);
  EXPECT_EQ(v.Code, -6);
  NXCLEARRESULTS(&r);

  // An empty source: a sum of 0 and an empty group table.
  uint8_t out[4] = {1, 1, 1, 1};
  // An empty source sums to 0, which overwrites the prefilled 1s.
  ASSERT_EQ(NXSUMOFKEYVALUES(&empty, kWord, out), 0);
  EXPECT_EQ(LoadLe32(out), 0u);
  // A sum of text through the single-value function answers -6, while the group form below answers
  // -18.
  EXPECT_EQ(NXSUMOFKEYVALUES(&all, kChar, out), -6);
  ASSERT_EQ(NXGROUPBYHAVINGTO(&r, &empty, two, 2, g, 2, nullptr, nullptr), 0);
  EXPECT_EQ(r.ItemCount, 0);
  EXPECT_EQ(r.Key, 13);
  NXCLEARRESULTS(&r);

  // Refused requests.
  struct Bad {
    int16_t element, kind, key;
    int16_t key_count;
    int32_t code;
  } bad[] = {
      {kWord, 8, kChar, 1, -19},   // no such aggregate
      {kChar, 0, kByte, 1, -18},   // average of text
      {kChar, 4, kByte, 1, -18},   // sum of text
      {13, 1, kByte, 1, -20},      // not a field
      {kWord, 1, 0, 1, -20},       // key 0 is no field
      {kWord, 1, kByte, 0, -5},    // no keys
      {kWord, 1, kByte, 65, -5},   // too many keys
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.code);
    GROUP one[1] = {};
    one[0].Element = b.element, one[0].Kind = b.kind;
    // The key array keeps at least one entry so data() points somewhere even for a count of 0; 65
    // copies pass the limit of 64.
    std::vector<int16_t> keys(std::max<int16_t>(b.key_count, 1), b.key);
    EXPECT_EQ(NXGROUPBYHAVINGTO(&r, &all, keys.data(), b.key_count, one, 1, nullptr, nullptr),
              b.code);
    // A refused request leaves the result's Kind at 0 and its code in Code.
    EXPECT_EQ(r.Kind, 0);
    EXPECT_EQ(r.Code, b.code);
  }
  NXCLEARRESULTS(&all);
  NXCLEARRESULTS(&empty);
  Close(h);
}

// The caller's comparisons: rows ordered by the byte key descending, and one
// group of every row.
int32_t ByByteDescending(const void* a, const void* b, void*) {
  // The result is positive when b's byte exceeds a's, so larger bytes sort first.
  return static_cast<const uint8_t*>(b)[0] - static_cast<const uint8_t*>(a)[0];
}
int32_t OneGroup(const void*, const void*, void* user) {
  // Counts its calls through the user data and puts every row in the same group.
  ++*static_cast<int*>(user);
  return 0;
}

TEST_F(GroupRulesTest, CallerComparisonsDecideOrderAndGroups) {
  int h = Create("t");
  for (int i = 1; i <= 5; ++i) Add(h, {{kByte, i}, {kWord, 100 + i}});
  TSAB all{}, r{};
  Every(&all, h);
  const int16_t keys[] = {kByte};
  GROUP g[3] = {};
  g[0].Element = kWord, g[0].Kind = 1;
  g[1].Element = kWord, g[1].Kind = 6;  // first: lowest record number
  g[2].Element = kWord, g[2].Kind = 7;  // last: highest record number
  int calls = 0;
  ASSERT_EQ(NXGROUPBYUSER(&r, &all, keys, 1, g, 3, ByByteDescending, OneGroup, nullptr, &calls), 0);
  // Five sorted rows give four comparisons of consecutive rows.
  EXPECT_EQ(calls, 4);
  auto rows = Items(&r, 1 + 4 + 2 + 2);
  ASSERT_EQ(rows.size(), 1u);
  // The sort is descending, so the first row's key is 5; the count is 5, first is record 1's 101
  // and last is record 5's 105.
  EXPECT_EQ(rows[0][0], 5);  // the first sorted row's key
  EXPECT_EQ(LoadLe32(rows[0].data() + 1), 5u);
  EXPECT_EQ(LoadLe16(rows[0].data() + 5), 101);
  EXPECT_EQ(LoadLe16(rows[0].data() + 7), 105);
  NXCLEARRESULTS(&r);
  // Without a group comparison, rows with equal key bytes group, in the caller's order.
  ASSERT_EQ(NXGROUPBYUSER(&r, &all, keys, 1, g, 1, ByByteDescending, nullptr, nullptr, nullptr), 0);
  auto order = Items(&r, 5);
  ASSERT_EQ(order.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(order[i][0], 5 - i);
  NXCLEARRESULTS(&r);
  NXCLEARRESULTS(&all);
  Close(h);
}

}  // namespace
}  // namespace nx::query
