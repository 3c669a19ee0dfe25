// Key search against a brute-force scan: every condition on every key kind,
// over a few thousand random records, with all records in the log, all in the
// constant part after an update, and a mix after further changes. Also the
// edge cases of the conditions, sub-searches, two-key searches, unique keys
// and PROBLEM, indexes across reopening, and a second process searching while
// the first changes records.
#include <fnmatch.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/lock/holds.h"
#include "engine/log/update.h"
#include "engine/os/file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/index/key_info.h"
#include "engine/query/search/condition.h"
#include "engine/query/search/index_key_search.h"
#include "engine/query/search/sab.h"
#include "engine/query/search/searches.h"
#include "engine/query/search/wildcard.h"
#include "engine/record/record_image.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::query {
namespace {

// Record operations on a copy of a record value.
[[maybe_unused]] StatusOr<record::AddResult> AddCopy(Context& cx, int h, std::vector<uint8_t> r) {
  // Taking the record by value lets a caller pass a temporary such as Row(...); AddRecord works on
  // this copy.
  return record::AddRecord(cx, h, r);
}
[[maybe_unused]] StatusOr<record::AddResult> ModifyCopy(Context& cx, int h, uint32_t n,
                                                        std::vector<uint8_t> r) {
  return record::ModifyRecord(cx, h, n, r);
}

using table::El;

// S char 6 key NULL-allowed | U long unique NULL-allowed | W word key |
// D double key | N number (no key) | A array 3 key | G group (W, D) key |
// X substring of S (from 2, length 3) key.
constexpr uint32_t kOffS = 0, kOffU = 6, kOffW = 10, kOffD = 12, kOffN = 20, kOffA = 23;
// A's three bytes at offset 23 end the record at 26.
constexpr uint32_t kRecLen = 26;

// The order of these elements gives the element numbers 1 to 8 that kKeys and the searches use; X
// lies inside S's bytes, and G spans W and D.
std::vector<table::CallerElement> RandomTableElements() {
  return {El("S", 0, 0, 6, 0x81), El("U", 0, 7, 0, 0x82), El("W", 0, 4, 0, 0x01),
          El("D", 0, 11, 0, 0x01), El("N", 0, 6, 0, 0x00), El("A", 0, 1, 3, 0x01),
          El("G", 1, 0, 2, 0x01, 3), El("X", 2, 3, 2, 0x01, 1)};
}

using Record = std::vector<uint8_t>;

// The oracle's order of one key's values, written independently of the engine.
int OracleCompare(int element, const uint8_t* a, const uint8_t* b) {
  auto mem = [](const uint8_t* x, const uint8_t* y, size_t n) {
    int c = std::memcmp(x, y, n);
    return (c > 0) - (c < 0);
  };
  auto word = [](const uint8_t* x, const uint8_t* y) {
    int p = LoadLe16(x), q = LoadLe16(y);
    return (p > q) - (p < q);
  };
  auto dbl = [](const uint8_t* x, const uint8_t* y) {
    double p = LoadLeDouble(x), q = LoadLeDouble(y);
    return (p > q) - (p < q);
  };
  // Each element is ordered by its own type: 0 (record number) and 5 (N) as unsigned 24-bit
  // numbers, 1 (S), 6 (A) and 8 (X) bytewise, 2 (U) as signed 32-bit, 3 (W) as unsigned 16-bit, 4
  // (D) as doubles, and 7 (G) by its word and then its double, so W 3 with D 100 sorts before W 4
  // with D -2.5.
  switch (element) {
    case 0:
    case 5: {
      uint32_t p = LoadLe24(a), q = LoadLe24(b);
      return (p > q) - (p < q);
    }
    case 1: return mem(a, b, 6);
    case 2: {
      int32_t p = LoadLeI32(a), q = LoadLeI32(b);
      return (p > q) - (p < q);
    }
    case 3: return word(a, b);
    case 4: return dbl(a, b);
    case 6: return mem(a, b, 3);
    case 7: {
      int c = word(a, b);
      return c != 0 ? c : dbl(a + 2, b + 2);
    }
    case 8: return mem(a, b, 3);
  }
  return 0;
}

struct KeySpec {
  int element;
  uint32_t offset;  // in the record (key 0: none)
  uint32_t length;
  bool text;
};
// Element 7 reads ten bytes from W: the word followed by D's double. Element 8 starts one byte
// into S. Only S and X are text, so only they get pattern conditions.
const KeySpec kKeys[] = {{0, 0, 3, false},     {1, kOffS, 6, true},  {2, kOffU, 4, false},
                         {3, kOffW, 2, false}, {4, kOffD, 8, false}, {5, kOffN, 3, false},
                         {6, kOffA, 3, false}, {7, kOffW, 10, false}, {8, kOffS + 1, 3, true}};

// Key 0 has no bytes in the record; its value is the record number in three little-endian bytes.
std::vector<uint8_t> ValueOf(const KeySpec& k, uint32_t r, const Record& rec) {
  if (k.element == 0) {
    std::vector<uint8_t> v(3);
    StoreLe24(v.data(), r);
    return v;
  }
  return std::vector<uint8_t>(rec.begin() + k.offset, rec.begin() + k.offset + k.length);
}

// The predicate takes a value when its first byte plus bias is odd, so bias 1 flips which values
// are taken.
int32_t OddFirstByte(const void* value, const void* arg) {
  int bias = *static_cast<const int*>(arg);
  return (static_cast<const uint8_t*>(value)[0] + bias) & 1;
}

// Case folding with the engine's OemUpper, applied to both value and pattern for WILDCASE.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(OemUpper(static_cast<uint8_t>(c)));
  return s;
}

// True when the oracle takes value x for condition code with values a, b.
bool OracleTakes(const KeySpec& k, uint8_t code, const std::vector<uint8_t>& a,
                 const std::vector<uint8_t>& b, const std::string& pattern, int bias,
                 const std::vector<uint8_t>& x) {
  // x is compared with each bound in the oracle's own order.
  auto cmp = [&](const std::vector<uint8_t>& v) { return OracleCompare(k.element, x.data(), v.data()); };
  // A two-value condition whose b sorts below a takes nothing, NOT BETWEEN and NOT IN RANGE
  // included; an empty b, as single-value codes get, never counts as below.
  bool b_below_a = !b.empty() && OracleCompare(k.element, b.data(), a.data()) < 0;
  switch (code) {
    // BETWEEN excludes both bounds and IN RANGE includes them; the NOT forms are their exact
    // opposites.
    case kBetween: return !b_below_a && cmp(a) > 0 && cmp(b) < 0;
    case kEqual: return cmp(a) == 0;
    case kGreat: return cmp(a) > 0;
    case kGreatEqual:
    case kNotLess: return cmp(a) >= 0;
    case kInRange: return !b_below_a && cmp(a) >= 0 && cmp(b) <= 0;
    case kLess: return cmp(a) < 0;
    case kLessEqual:
    case kNotGreat: return cmp(a) <= 0;
    case kNotBetween: return !b_below_a && (cmp(a) <= 0 || cmp(b) >= 0);
    case kNotEqual: return cmp(a) != 0;
    case kNotInRange: return !b_below_a && (cmp(a) < 0 || cmp(b) > 0);
    case kWildcard:
    case kWildcase: {
      std::string v(x.begin(), x.end());
      std::string p = pattern;
      if (code == kWildcase) {
        v = Upper(v);
        p = Upper(p);
      }
      // The pattern is split at each '|'; empty alternatives are skipped, and any match takes the
      // value. The value keeps its trailing blanks, so A? fails on a six-byte A followed by five
      // blanks. The loop ends when start passes the pattern's end after the last alternative.
      size_t start = 0;
      while (start <= p.size()) {
        size_t bar = p.find('|', start);
        if (bar == std::string::npos) bar = p.size();
        std::string alt = p.substr(start, bar - start);
        if (!alt.empty() && fnmatch(alt.c_str(), v.c_str(), FNM_NOESCAPE) == 0) return true;
        start = bar + 1;
      }
      return false;
    }
    case kPredicate: return OddFirstByte(x.data(), &bias) != 0;
  }
  return false;
}

class SearchTest : public nx::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    InstallIndexKeySearch();
    log::InstallUpdateRecovery();
  }
  std::string Name(const char* base) { return dir().Join(base); }

 public:
  // Runs one search; gives the record numbers, or the code as a negative number.
  std::vector<uint32_t> Search(int h, int key, uint8_t code, const void* a, const void* b,
                               int* failure = nullptr, void* source = nullptr, bool sub = false) {
    uint8_t sab[kSabSize] = {};
    // source is either an earlier result whose stamp the search answers as of, or, with sub, the
    // result whose records alone are considered.
    Status s = SearchRecords(cx(), source, sab, h, key, code, a, b, sub);
    if (failure != nullptr) *failure = s.ok() ? 0 : static_cast<int>(s.code());
    std::vector<uint32_t> out;
    // On success, the set bits are read back in ascending order and the record's count must equal
    // their number; on failure, the completion code at byte 4 must equal the status code. ClearSab
    // frees the content either way, so each call leaves nothing behind.
    if (s.ok()) {
      const auto& bm = Sab(sab).content()->bytes;
      for (uint32_t r = 0; r < bm.size() * 8; ++r)
        if (bm[r / 8] >> (r % 8) & 1) out.push_back(r);
      EXPECT_EQ(Sab(sab).count(), static_cast<int32_t>(out.size()));
    } else {
      EXPECT_EQ(LoadLeI16(sab + 4), static_cast<int16_t>(s.code()));
    }
    ClearSab(sab);
    return out;
  }
};

// The model of the random table: record number -> record.
using Model = std::map<uint32_t, Record>;

class RandomTable {
 public:
  // A fixed seed makes the generator, and so the whole table and its changes, repeat.
  RandomTable(Context& cx, int h, uint32_t seed) : cx_(cx), h_(h), rng_(seed) {}

  Record Make() {
    Record r(kRecLen, 0);
    static const char kLetters[] = "ABab";
    // About one S in twelve is 0xFF followed by five blanks; the rest hold 0 to 6 letters from
    // ABab, padded with blanks.
    if (rng_() % 12 == 0) {
      r[kOffS] = 0xFF;
      std::memset(&r[kOffS + 1], ' ', 5);
    } else {
      size_t n = rng_() % 7;
      for (size_t i = 0; i < 6; ++i) r[kOffS + i] = i < n ? kLetters[rng_() % 4] : ' ';
    }
    // U repeats only as 0x80000000, in about one record of ten. Otherwise a running counter times
    // 7919 modulo 100003 gives distinct values for the first 100003 records, since the prime 7919
    // does not divide 100003; subtracting 50000 brings in negatives.
    if (rng_() % 10 == 0) {
      StoreLe32(&r[kOffU], 0x80000000u);
    } else {
      StoreLe32(&r[kOffU], static_cast<uint32_t>(static_cast<int32_t>(next_unique_++ * 7919 % 100003) - 50000));
    }
    // W 0 to 39, D one of five doubles, N 0 to 29 and each A byte one of four, so equal values are
    // frequent.
    StoreLe16(&r[kOffW], static_cast<uint16_t>(rng_() % 40));
    static const double kDoubles[] = {-2.5, 0.0, 1.0, 3.75, 100.0};
    StoreLeDouble(&r[kOffD], kDoubles[rng_() % 5]);
    StoreLe24(&r[kOffN], rng_() % 30);
    static const uint8_t kBytes[] = {0, 1, 0x7F, 0xFE};
    for (int i = 0; i < 3; ++i) r[kOffA + i] = kBytes[rng_() % 4];
    return r;
  }

  void Add(Model& m, int count) {
    for (int i = 0; i < count; ++i) {
      Record r = Make();
      auto added = record::AddRecord(cx_, h_, r);
      ASSERT_TRUE(added.ok()) << static_cast<int>(added.code());
      // The model is keyed by the number the engine gave the record.
      m[added->record] = r;
    }
  }
  void Change(Model& m, int count) {
    for (int i = 0; i < count && !m.empty(); ++i) {
      auto it = m.begin();
      std::advance(it, static_cast<long>(rng_() % m.size()));
      // About a third of the changes delete; the rest modify with fresh values.
      if (rng_() % 3 == 0) {
        ASSERT_TRUE(record::DeleteRecord(cx_, h_, it->first).ok());
        m.erase(it);
      } else {
        Record r = Make();
        ASSERT_TRUE(record::ModifyRecord(cx_, h_, it->first, r).ok());
        it->second = r;
      }
    }
  }
  std::mt19937& rng() { return rng_; }

 private:
  Context& cx_;
  int h_;
  std::mt19937 rng_;
  uint32_t next_unique_ = 1;
};

// Every condition on every key, against the oracle over the model.
void CheckAllConditions(SearchTest* test, int h, const Model& m, std::mt19937& rng,
                        const char* state) {
  // The map is ordered, so nums ascends like the numbers Search returns, and the expected lists
  // compare directly.
  std::vector<const Record*> recs;
  std::vector<uint32_t> nums;
  for (const auto& [r, rec] : m) {
    recs.push_back(&rec);
    nums.push_back(r);
  }
  static const char* kPatterns[] = {"A*", "?B*", "*a*", "AB    ", "A*|b*", "A?", "*", "a*",
                                    "B?A*", "**b?"};
  for (const KeySpec& k : kKeys) {
    // Codes 1 to 15 cover every condition; pattern codes run on text keys only.
    for (uint8_t code = 1; code <= 15; ++code) {
      bool pattern = code == kWildcard || code == kWildcase;
      if (pattern && !k.text) continue;
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(std::string(state) + " key " + std::to_string(k.element) + " code " +
                     std::to_string(code) + " round " + std::to_string(round));
        // Mostly a value some record holds, so equality hits; sometimes, and always on an empty
        // table, a made-up one. Made-up values suit each key: a record number up to two past the
        // last, D's double 1.0, or a word 0 to 44 that can lie beyond the stored 0 to 39.
        auto pick = [&]() {
          if (m.empty() || rng() % 5 == 0) {
            std::vector<uint8_t> v(k.length);
            for (auto& c : v) c = static_cast<uint8_t>(rng() % 3 == 0 ? ' ' : 'A' + rng() % 3);
            if (k.element == 0) StoreLe24(v.data(), rng() % (nums.empty() ? 5 : nums.back() + 3));
            if (k.element == 4 || k.element == 7) StoreLeDouble(v.data() + (k.element == 7 ? 2 : 0), 1.0);
            if (k.element == 3 || k.element == 7) StoreLe16(v.data(), static_cast<uint16_t>(rng() % 45));
            return v;
          }
          size_t i = rng() % recs.size();
          return ValueOf(k, nums[i], *recs[i]);
        };
        std::vector<uint8_t> a = pick(), b = pick();
        if (round == 2) b = a;  // A equal to B
        std::string pattern_text = kPatterns[rng() % (sizeof kPatterns / sizeof *kPatterns)];
        int bias = static_cast<int>(rng() % 2);
        // What the engine is given: texts zero-terminated, the rest binary.
        std::vector<uint8_t> ga = a, gb = b;
        // Text values are passed as C strings, so a terminator is appended; the oracle compares
        // the raw bytes a and b.
        if (k.text) {
          ga.push_back(0);
          gb.push_back(0);
        }
        const void* pa = ga.data();
        const void* pb = gb.data();
        if (pattern) pa = pattern_text.c_str();
        // The predicate is passed as the function in A and its argument in B.
        if (code == kPredicate) {
          pa = reinterpret_cast<const void*>(&OddFirstByte);
          pb = &bias;
        }
        // Only two-value conditions hand b to the oracle; the others get an empty b, so b_below_a
        // stays false.
        bool two = code == kBetween || code == kInRange || code == kNotBetween || code == kNotInRange;
        std::vector<uint32_t> expect;
        for (size_t i = 0; i < recs.size(); ++i) {
          if (OracleTakes(k, code, a, two ? b : std::vector<uint8_t>{}, pattern_text, bias,
                          ValueOf(k, nums[i], *recs[i])))
            expect.push_back(nums[i]);
        }
        int failure = 0;
        auto got = test->Search(h, k.element, code, pa, pb, &failure);
        ASSERT_EQ(failure, 0);
        ASSERT_EQ(got, expect);
      }
    }
  }
}

TEST_F(SearchTest, EveryConditionOnEveryKeyMatchesABruteForceScan) {
  // A random seed each run, printed and overridable through NX_TEST_SEED so a failure can be
  // repeated.
  uint32_t seed = std::random_device{}();
  if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
  std::printf("search oracle seed %u (set NX_TEST_SEED to repeat)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto els = RandomTableElements();
  std::string name = Name("rnd");
  auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
  ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
  RandomTable rt(cx(), *h, seed);
  Model m;
  // 2000 adds and 300 changes on a fresh table leave every record in the log.
  rt.Add(m, 2000);
  rt.Change(m, 300);
  ASSERT_NO_FATAL_FAILURE(CheckAllConditions(this, *h, m, rt.rng(), "all in log"));

  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  // The update moves every record into the constant part. The model assumes it keeps their order
  // and numbers them 1, 2, 3 without gaps, dropping the deleted ones.
  ASSERT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());
  h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  Model renumbered;
  uint32_t r = 0;
  for (const auto& [old, rec] : m) renumbered[++r] = rec;
  m = renumbered;
  ASSERT_NO_FATAL_FAILURE(CheckAllConditions(this, *h, m, rt.rng(), "constant part"));

  // Further changes and adds mix stale constant records with log records, the case MarkLive
  // corrects.
  rt.Change(m, 300);
  rt.Add(m, 200);
  ASSERT_NO_FATAL_FAILURE(CheckAllConditions(this, *h, m, rt.rng(), "mixed"));
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
}


// A table "T" char 10 key, "V" long unique key, "W" word key.
class SmallSearchTest : public SearchTest {
 protected:
  // T blank-padded in bytes 0 to 9, V's four bytes at 10, W's two at 14.
  static std::vector<uint8_t> Row(const char* t, int32_t v, uint16_t w) {
    std::vector<uint8_t> r(16, ' ');
    std::memcpy(r.data(), t, std::strlen(t));
    StoreLe32(r.data() + 10, static_cast<uint32_t>(v));
    StoreLe16(r.data() + 14, w);
    return r;
  }
  // With update, the rows are moved into the constant part and the table reopened; without it,
  // they stay in the log.
  int MakeSmall(const char* base, const std::vector<std::vector<uint8_t>>& rows,
                bool update = true) {
    std::vector<table::CallerElement> els = {El("T", 0, 0, 10, 0x01), El("V", 0, 7, 0, 0x02),
                                             El("W", 0, 4, 0, 0x01)};
    std::string name = Name(base);
    auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
    EXPECT_TRUE(h.ok());
    for (const auto& r : rows) {
      auto copy = r;
      EXPECT_TRUE(record::AddRecord(cx(), *h, copy).ok());
    }
    if (!update) return *h;
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    EXPECT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());
    auto again = table::OpenTableByName(cx(), name, "", "", 0);
    EXPECT_TRUE(again.ok());
    return *again;
  }
};

TEST_F(SmallSearchTest, RangeEdgeCases) {
  // V is 10, 15, 20, 25 for records 1 to 4; T holds AB, abc, Axe and B.
  int h = MakeSmall("edges", {Row("AB", 10, 1), Row("abc", 15, 2), Row("Axe", 20, 3),
                              Row("B", 25, 4)});
  int32_t a = 10, b = 20, c = 25;
  using V = std::vector<uint32_t>;
  // IN RANGE includes 10 and 20 and BETWEEN excludes them; with the bounds reversed, every range
  // form is empty, the NOT forms included.
  EXPECT_EQ(Search(h, 2, kInRange, &a, &b), (V{1, 2, 3}));
  EXPECT_EQ(Search(h, 2, kBetween, &a, &b), (V{2}));
  EXPECT_EQ(Search(h, 2, kBetween, &b, &a), V{});
  EXPECT_EQ(Search(h, 2, kInRange, &b, &a), V{});
  EXPECT_EQ(Search(h, 2, kNotBetween, &b, &a), V{});
  EXPECT_EQ(Search(h, 2, kNotInRange, &b, &a), V{});
  // Equal bounds: BETWEEN is empty, IN RANGE is the value itself, and NOT BETWEEN is every record.
  EXPECT_EQ(Search(h, 2, kBetween, &a, &a), V{});
  EXPECT_EQ(Search(h, 2, kInRange, &a, &a), (V{1}));
  EXPECT_EQ(Search(h, 2, kNotBetween, &a, &a), (V{1, 2, 3, 4}));
  EXPECT_EQ(Search(h, 2, kNotEqual, &c, nullptr), (V{1, 2, 3}));
  EXPECT_EQ(Search(h, 1, kEqual, "AB", nullptr), (V{1}));  // AB and eight blanks
  EXPECT_EQ(Search(h, 1, kWildcard, "A*", nullptr), (V{1, 3}));
  // T is ten bytes with trailing blanks, so A? matches none.
  EXPECT_EQ(Search(h, 1, kWildcard, "A?", nullptr), V{});
  EXPECT_EQ(Search(h, 1, kWildcard, "A*|B*", nullptr), (V{1, 3, 4}));
  // WILDCASE finds lower-case values of the constant part too.
  EXPECT_EQ(Search(h, 1, kWildcase, "a*", nullptr), (V{1, 2, 3}));
  uint32_t r2 = 2, r3 = 3;
  // Key 0 compares record numbers.
  EXPECT_EQ(Search(h, 0, kGreatEqual, &r2, nullptr), (V{2, 3, 4}));
  EXPECT_EQ(Search(h, 0, kInRange, &r2, &r3), (V{2, 3}));

  int failure = 0;
  // Codes 0 and 16 lie outside 1 to 15 (-49); then a missing A or B (-50), a pattern on the
  // non-text V (-38), an empty pattern (-50), and key 9, which the three-element table lacks
  // (-20).
  Search(h, 1, 0, "A", nullptr, &failure);
  EXPECT_EQ(failure, -49);
  Search(h, 1, 16, "A", nullptr, &failure);
  EXPECT_EQ(failure, -49);
  Search(h, 1, kEqual, nullptr, nullptr, &failure);
  EXPECT_EQ(failure, -50);
  Search(h, 2, kBetween, &a, nullptr, &failure);
  EXPECT_EQ(failure, -50);
  Search(h, 2, kWildcard, "1*", nullptr, &failure);
  EXPECT_EQ(failure, -38);
  Search(h, 1, kWildcard, "", nullptr, &failure);
  EXPECT_EQ(failure, -50);
  Search(h, 9, kEqual, "A", nullptr, &failure);
  EXPECT_EQ(failure, -20);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

TEST_F(SmallSearchTest, LogChangesAreSeenAndOldValuesAreNot) {
  int h = MakeSmall("changes", {Row("AB", 1, 1), Row("CD", 2, 2), Row("EF", 3, 3)});
  // Record 1 changes from AB to ZZ and record 2 is deleted, both in the log, and record 4 adds
  // another AB.
  ASSERT_TRUE(ModifyCopy(cx(), h, 1, Row("ZZ", 1, 1)).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 2).ok());
  auto added = Row("AB", 4, 1);
  ASSERT_TRUE(record::AddRecord(cx(), h, added).ok());
  using V = std::vector<uint32_t>;
  // The index still lists record 1 under AB, but the log's change clears it.
  EXPECT_EQ(Search(h, 1, kEqual, "AB", nullptr), (V{4}));
  EXPECT_EQ(Search(h, 1, kEqual, "ZZ", nullptr), (V{1}));
  EXPECT_EQ(Search(h, 1, kEqual, "CD", nullptr), V{});
  uint16_t one = 1;
  // W stayed 1 in record 1's new image, and record 4 adds another 1.
  EXPECT_EQ(Search(h, 3, kEqual, &one, nullptr), (V{1, 4}));
  // A stamp taken before a change still answers as of its state.
  uint8_t stamp[kSabSize] = {};
  // This result carries the stamp of the state before record 3 is deleted.
  ASSERT_TRUE(SearchRecords(cx(), nullptr, stamp, h, 1, kEqual, "EF", nullptr, false).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 3).ok());
  // Passed as source without sub, the old result only lends its stamp.
  EXPECT_EQ(Search(h, 1, kEqual, "EF", nullptr, nullptr, stamp), (V{3}));
  EXPECT_EQ(Search(h, 1, kEqual, "EF", nullptr), V{});
  // Sub-search: restricted to the source's records.
  uint8_t src[kSabSize] = {};
  ASSERT_TRUE(SearchRecords(cx(), nullptr, src, h, 3, kEqual, &one, nullptr, false).ok());
  // With sub, only records 1 and 4 from the W = 1 result are considered.
  EXPECT_EQ(Search(h, 1, kWildcard, "*", nullptr, nullptr, src, true), (V{1, 4}));
  EXPECT_EQ(Search(h, 1, kEqual, "AB", nullptr, nullptr, src, true), (V{4}));
  // After an update the old stamp is obsolete (-42) even though counters may match.
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  ASSERT_TRUE(log::UpdateTable(cx(), Name("changes"), "", "", true, false).ok());
  auto again = table::OpenTableByName(cx(), Name("changes"), "", "", 0);
  ASSERT_TRUE(again.ok());
  int failure = 0;
  Search(*again, 1, kEqual, "AB", nullptr, &failure, stamp);
  EXPECT_EQ(failure, -42);
  ClearSab(stamp);
  ClearSab(src);
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
}

TEST_F(SmallSearchTest, UniqueDoubletsAreRefusedAndDeniedToProblem) {
  // V is unique, and values 1 and 2 sit in the constant part after the update.
  int h = MakeSmall("uniq", {Row("A", 1, 1), Row("B", 2, 1)});
  auto dup = Row("C", 2, 1);
  EXPECT_EQ(record::AddRecord(cx(), h, dup).code(), Code::kUniqueKeyDoublet);  // const part
  auto fresh = Row("D", 3, 1);
  ASSERT_TRUE(record::AddRecord(cx(), h, fresh).ok());
  auto dup_log = Row("E", 3, 1);
  // V 3 now lives only in the log, and the doublet is still found.
  EXPECT_EQ(record::AddRecord(cx(), h, dup_log).code(), Code::kUniqueKeyDoublet);  // log
  ASSERT_TRUE(ModifyCopy(cx(), h, 1, Row("A2", 1, 1)).ok());  // its own value
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());

  // A table built over doublets (W becomes unique): the later record is denied.
  std::vector<table::CallerElement> els = {El("T", 0, 0, 10, 0x00), El("W", 0, 4, 0, 0x02)};
  std::string name = Name("dbl");
  auto t = table::CreateTable(cx(), name, els, "", "", "", 0);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(table::CloseTable(cx(), *t).ok());
  // Write the doublets through a description without the key, then restore it.
  std::vector<table::CallerElement> plain = {El("T", 0, 0, 10, 0x00), El("W", 0, 4, 0, 0x00)};
  auto p = table::CreateTable(cx(), name, plain, "", "", "", create_flags::kReplace);
  ASSERT_TRUE(p.ok());
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> r(12, ' ');
    r[0] = static_cast<uint8_t>('a' + i);
    StoreLe16(r.data() + 10, i == 2 ? 7 : 5);  // records 1 and 2 share 5
    ASSERT_TRUE(record::AddRecord(cx(), *p, r).ok());
  }
  ASSERT_TRUE(table::CloseTable(cx(), *p).ok());
  ASSERT_TRUE(log::UpdateTable(cx(), name, "", "", true, false).ok());
  auto desc = os::ReadWholeFile(name + ".nxb");
  ASSERT_TRUE(desc.ok());
  std::vector<uint8_t> keyed = *desc;
  keyed[14] = 1;  // key count
  keyed[48 + 16 + 10] = static_cast<uint8_t>(keyed[48 + 16 + 10] | (2 << 4));  // W unique
  ASSERT_TRUE(os::ReplaceFileContents(name + ".nxb", keyed).ok());
  // Building the indexes over the patched description gives one denied record, which goes to
  // PROBLEM.
  auto denied = BuildIndexes(cx(), name, "", "", false, true);
  ASSERT_TRUE(denied.ok()) << static_cast<int>(denied.code());
  EXPECT_EQ(*denied, 1);
  auto problem = table::OpenTableByName(cx(), net_dir() + "/PROBLEM", "", "", 0);
  ASSERT_TRUE(problem.ok()) << static_cast<int>(problem.code());
  std::vector<uint8_t> rec(12);
  // The denied record is record 2, whose T begins with b.
  ASSERT_TRUE(record::ReadRecord(cx(), *problem, 1, nullptr, rec).ok());
  EXPECT_EQ(rec[0], 'b');
  ASSERT_TRUE(table::CloseTable(cx(), *problem).ok());
  auto again = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(again.ok());
  uint16_t five = 5;
  // Only record 1 keeps W 5, and record 2 reads as deleted.
  EXPECT_EQ(Search(*again, 2, kEqual, &five, nullptr), (std::vector<uint32_t>{1}));
  EXPECT_EQ(record::ReadRecord(cx(), *again, 2, nullptr, rec).code(), Code::kRecordDeleted);
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
}

TEST_F(SmallSearchTest, IndexesSurviveReopenAndDropGivesNotIndexed) {
  int h = MakeSmall("reopen", {Row("A", 1, 1), Row("B", 2, 1)});
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  auto again = table::OpenTableByName(cx(), Name("reopen"), "", "", 0);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Search(*again, 1, kEqual, "B", nullptr), (std::vector<uint32_t>{2}));
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
  // After DropIndexes, a search by an element key gives -33, but key 0 still answers, since it
  // needs no index.
  ASSERT_TRUE(DropIndexes(cx(), Name("reopen"), "", "").ok());
  again = table::OpenTableByName(cx(), Name("reopen"), "", "", 0);
  ASSERT_TRUE(again.ok());
  int failure = 0;
  Search(*again, 1, kEqual, "B", nullptr, &failure);
  EXPECT_EQ(failure, -33);
  uint32_t one = 1;
  EXPECT_EQ(Search(*again, 0, kEqual, &one, nullptr), (std::vector<uint32_t>{1}));
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
  // Rebuilding denies nothing, so the result is 0.
  auto built = BuildIndexes(cx(), Name("reopen"), "", "", false, false);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(*built, 0);
}

TEST_F(SmallSearchTest, AllRecordsInTheLogGiveAValidEmptyIndex) {
  int h = MakeSmall("logonly", {Row("A", 1, 1), Row("B", 2, 1)}, /*update=*/false);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  // With every record in the log, the constant part is empty and its index still valid; the search
  // finds record 2 through the log alone.
  auto built = BuildIndexes(cx(), Name("logonly"), "", "", false, false);
  ASSERT_TRUE(built.ok()) << static_cast<int>(built.code());
  EXPECT_EQ(*built, 0);
  auto again = table::OpenTableByName(cx(), Name("logonly"), "", "", 0);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Search(*again, 1, kEqual, "B", nullptr), (std::vector<uint32_t>{2}));
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
}

TEST_F(SmallSearchTest, TwoKeySearchAndFilter) {
  int h = MakeSmall("two", {Row("A", 1, 2), Row("B", 2, 1), Row("C", 3, 9)});
  uint16_t one = 1;
  uint8_t src[kSabSize] = {};
  // src holds the W = 1 record, record 2 alone.
  ASSERT_TRUE(SearchRecords(cx(), nullptr, src, h, 3, kEqual, &one, nullptr, false).ok());
  // Records whose W (2 bytes) equals... V is 4 bytes: different lengths give -14.
  uint8_t out[kSabSize] = {};
  EXPECT_EQ(RecordsForTwoKeys(cx(), out, src, 3, 2).code(), Code::kIncompatibleKeys);
  EXPECT_EQ(LoadLeI16(out + 4), -14);
  // W of record 2 is 1: the records whose W equals 1.
  ASSERT_TRUE(RecordsForTwoKeys(cx(), out, src, 3, 3).ok());
  EXPECT_EQ(Sab(out).count(), 1);
  ClearSab(out);
  // A filter taking the records whose row starts with 'B' or later.
  uint16_t list[] = {1};
  ClearSab(src);  // a result record is cleared before it is reused
  // Key 0 from record 1, given as three little-endian bytes, takes all three records.
  ASSERT_TRUE(SearchRecords(cx(), nullptr, src, h, 0, kGreatEqual, "\x01\0\0", nullptr, false).ok());
  // The filter keeps the rows its callback returns 1 for: B and C.
  ASSERT_TRUE(FilterRecords(cx(), out, src, list, 1,
                            [](int32_t, const void* row, void*) -> int32_t {
                              return static_cast<const uint8_t*>(row)[0] >= 'B' ? 1 : 0;
                            },
                            nullptr)
                  .ok());
  EXPECT_EQ(Sab(out).count(), 2);
  ClearSab(out);
  ClearSab(src);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// A second process searches while this one changes records: every answer
// is the set of some state, never a wrong record.
TEST_F(SmallSearchTest, ASecondProcessSearchesWhileRecordsChange) {
  std::vector<table::CallerElement> els = {El("T", 0, 0, 10, 0x01), El("V", 0, 7, 0, 0x02),
                                           El("W", 0, 4, 0, 0x01)};
  std::string name = Name("shared");
  // A network table, so each process re-reads the log header and sees the other's changes.
  auto h = table::CreateTable(cx(), name, els, "", "", "", create_flags::kNetwork);
  ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
  // Record i + 1 gets V = i and W = 7.
  for (int i = 0; i < 50; ++i) {
    auto r = Row("K", i, 7);
    ASSERT_TRUE(record::AddRecord(cx(), *h, r).ok());
  }
  // A child process reopens the table and keeps changing records 26..50
  // between W = 8 and W = 7 while this process searches W = 7.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child drops the inherited handle and opens its own. Every change holds its record around
  // the modify, and a failure exits with 10 minus the code. V stays r - 1, each record's own
  // value, so the unique key accepts it. Each group of 25 changes moves records 26 to 50 to W 8,
  // and the next group moves them back to 7.
  if (pid == 0) {
    if (!table::CloseTable(cx(), *h).ok()) _exit(2);
    auto own = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
    if (!own.ok()) _exit(3);
    for (int i = 0; i < 400; ++i) {
      uint32_t r = 26 + static_cast<uint32_t>(i % 25);
      auto row = Row("K", static_cast<int32_t>(r - 1), static_cast<uint16_t>((i / 25) % 2 == 0 ? 8 : 7));
      Status s = lock::HoldRecord(cx(), *own, r);
      if (s.ok()) s = record::ModifyRecord(cx(), *own, r, row).status();
      if (s.ok()) s = lock::ReleaseRecord(cx(), *own, r);
      if (!s.ok()) _exit(10 - static_cast<int>(s.code()));
    }
    _exit(0);
  }
  int status = 0;
  int rounds = 0;
  // The parent searches until the child has exited and at least 20 rounds are done, with at most
  // about 5000 rounds.
  for (; waitpid(pid, &status, WNOHANG) == 0 || rounds < 20; ++rounds) {
    uint16_t seven = 7;
    uint8_t sab[kSabSize] = {};
    ASSERT_TRUE(SearchRecords(cx(), nullptr, sab, *h, 3, kEqual, &seven, nullptr, false).ok());
    Sab result(sab);
    SabStamp stamp = result.stamp();
    // Each hit is read as of the result's stamp, where W must be 7, so a change landing after the
    // search is not a failure.
    record::LogSnapshot snap{stamp.highest, stamp.entries()};
    const auto& bm = result.content()->bytes;
    int found = 0;
    for (uint32_t r = 1; r < bm.size() * 8; ++r) {
      if (!(bm[r / 8] >> (r % 8) & 1)) continue;
      ++found;
      std::vector<uint8_t> rec(16);
      ASSERT_TRUE(record::ReadRecord(cx(), *h, r, &snap, rec).ok());
      ASSERT_EQ(LoadLe16(rec.data() + 14), 7) << "record " << r << " round " << rounds;
    }
    // Records 1 to 25 never change, so every answer holds at least 25.
    ASSERT_GE(found, 25);
    ClearSab(sab);
    if (rounds > 5000) break;
  }
  if (!WIFEXITED(status)) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::printf("searched %d times while the other process changed records\n", rounds);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
}

}  // namespace
}  // namespace nx::query
