// Joins, links and filtered combinations compared with a brute-force
// computation over random records (in the log, in the constant part, and
// both), and the refusals of links that do not form a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "engine/query/results/result_ops.h"
#include "engine/query/results/results_test_util.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using testing::ResultsTest;

// Fields: 1 U word unique key, 2 K word key, 3 N word (no key), 4 T char 6;
// U, K and N allow NULL.
constexpr int kU = 1, kK = 2, kN = 3;
// Each table takes five consecutive positions in a join's element numbering: its record-number
// slot, then fields 1 to 4. So table i's slot is i * (kFieldsPerTable + 1): 0, 5 and 10 for three
// tables.
constexpr uint16_t kFieldsPerTable = 4;

// The brute-force model of one record. value is indexed directly by field number, so value[0]
// stays empty and only value[1..3] are filled. The raw bytes are kept, so NULL compares equal to
// NULL.
struct Rec {
  uint32_t recno = 0;
  std::vector<uint8_t> value[4];  // bytes of fields 1..3 (index by field number)
};

using Table = std::vector<Rec>;  // in record-number order

// How Fill stores a table: only added records (kLog); records passed through Update (kConst); or
// updated records that are then deleted, modified and added to (kBoth).
enum class Storage { kLog, kConst, kBoth };

// Adds a seeded random generator and helpers that build tables, read them back into Table models
// and read join rows as record numbers. next_unique_ is shared by every table of one fixture.
class JoinTest : public ResultsTest {
 protected:
  // The seed comes from NX_JOIN_SEED when set (strtoul gives 0 for text it cannot read), else from
  // random_device. It is printed in full so a failing run can be repeated. The property is masked
  // to 31 bits because RecordProperty takes an int: seed 0x80000005 is recorded as 5.
  void SetUp() override {
    ResultsTest::SetUp();
    const char* env = std::getenv("NX_JOIN_SEED");
    seed_ = env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
    std::cout << "join test seed: " << seed_ << " (set NX_JOIN_SEED to repeat)\n";
    RecordProperty("seed", static_cast<int>(seed_ & 0x7FFFFFFF));
    rng_.seed(seed_);
  }

  // The four elements match the field list above: U, K and N first, then the 6-byte text field T.
  // On failure the EXPECT marks the test failed and -1 is returned, so the caller goes on with a
  // handle that later calls refuse.
  int CreateJoinTable(const char* base) {
    std::vector<table::CallerElement> e{table::El("U", 0, 4, 0, 0x82), table::El("K", 0, 4, 0, 0x81),
                                        table::El("N", 0, 4, 0, 0x80), table::El("T", 0, 0, 6, 0x00)};
    auto h = table::CreateTable(cx(), Name(base), e, "", "", "", 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }

  // A record: U fresh or NULL, K and N in 0..range-1 or NULL.
  std::vector<uint8_t> NewRecord(int h, int range) {
    // The record starts as the table's NULL record, so any field the random draws skip stays NULL.
    const auto& s = Schema(h);
    std::vector<uint8_t> rec(s.record_length, 0);
    EXPECT_TRUE(record::NullRecord(cx(), h, rec).ok());
    // U is set in 19 of 20 records from a counter shared by all tables of the fixture. U values
    // therefore never repeat across tables while fewer than 65,536 are drawn, so a U = U join only
    // pairs NULL with NULL.
    if (rng_() % 20 != 0) StoreLe16(rec.data() + s.fields[0].offset, static_cast<uint16_t>(next_unique_++));
    for (int f : {kK, kN})
      if (rng_() % 12 != 0)
        StoreLe16(rec.data() + s.fields[static_cast<size_t>(f - 1)].offset, static_cast<uint16_t>(rng_() % range));
    // Only the first byte of T is set, to one of 'a'..'d'. The rest keeps whatever the NULL record
    // holds.
    rec[s.fields[3].offset] = static_cast<uint8_t>('a' + rng_() % 4);
    return rec;
  }

  // ASSERT_TRUE returns only from Add on failure, not from the calling test.
  void Add(int h, int n, int range) {
    for (int i = 0; i < n; ++i) {
      auto rec = NewRecord(h, range);
      ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
    }
  }

  // A table of n records stored as |storage| says.
  int Fill(const char* base, Storage storage, int n, int range) {
    // n = 800 gives 800 log records for kLog and 800 updated records for kConst. For kBoth it
    // gives 533 records before Update and 267 added after it.
    int h = CreateJoinTable(base);
    if (storage == Storage::kLog) {
      Add(h, n, range);
      return h;
    }
    Add(h, storage == Storage::kConst ? n : n * 2 / 3, range);
    // Update returns the handle to use from then on, so h is replaced before any further access.
    h = Update(base, h);
    if (storage == Storage::kConst) return h;
    // Both: some constant records modified or deleted, then more added.
    const uint32_t highest = TableStamp(cx(), h)->highest;
    for (uint32_t r = 1; r <= highest; ++r) {
      int roll = static_cast<int>(rng_() % 10);
      if (roll == 0) {
        EXPECT_TRUE(record::DeleteRecord(cx(), h, r).ok());
      } else if (roll <= 2) {
        auto rec = NewRecord(h, range);
        EXPECT_TRUE(record::ModifyRecord(cx(), h, r, rec).ok());
      }
    }
    // n - n * 2 / 3 tops the count up to n added records in all. Deletions make the live count
    // smaller than n.
    Add(h, n - n * 2 / 3, range);
    return h;
  }

  // The table's records as the record layer reads them.
  Table Model(int h) {
    // Record numbers the record layer refuses to read, such as deleted ones, are skipped. The
    // result stays in ascending record-number order, which Find's binary search needs. T is not
    // kept, since no join key uses it.
    Table t;
    const auto& s = Schema(h);
    std::vector<uint8_t> rec(s.record_length);
    const uint32_t highest = TableStamp(cx(), h)->highest;
    for (uint32_t r = 1; r <= highest; ++r) {
      if (!record::ReadRecord(cx(), h, r, nullptr, rec).ok()) continue;
      Rec x;
      x.recno = r;
      for (int f : {kU, kK, kN}) {
        const auto& fi = s.fields[static_cast<size_t>(f - 1)];
        x.value[f].assign(rec.begin() + fi.offset, rec.begin() + fi.offset + fi.width);
      }
      t.push_back(x);
    }
    return t;
  }

  // About 70% of the records, as a record set.
  Table Subset(const Table& all, int h, TSAB* sab) {
    // Each record is kept with probability 7/10 in model order. The same ids go into the record
    // set, so the returned Table is exactly the set's oracle.
    Table part;
    std::vector<uint32_t> ids;
    for (const Rec& r : all)
      if (rng_() % 10 < 7) {
        part.push_back(r);
        ids.push_back(r.recno);
      }
    MakeSet(sab, h, ids);
    return part;
  }

  // Rows of an open-able join as the record numbers of its tables.
  std::vector<std::vector<uint32_t>> Rows(TSAB* join) {
    // The element list asks for each table's slot (i * 5), so each row reads as one 4-byte value
    // per table in join column order.
    const int tables = reinterpret_cast<TJOINSAB*>(join)->TableCount;
    std::vector<uint16_t> list;
    for (int i = 0; i < tables; ++i) list.push_back(static_cast<uint16_t>(i * (kFieldsPerTable + 1)));
    EXPECT_EQ(NXOPENRESULTS(join, 0, list.data(), static_cast<int16_t>(list.size())), 0);
    std::vector<std::vector<uint32_t>> out;
    // The buffer holds exactly 97 rows of 4 * tables bytes, so a read never ends inside a row.
    std::vector<uint8_t> buf(4 * tables * 97);
    for (;;) {
      // n is a byte count. A negative value fails the EXPECT and ends the loop like 0 does.
      int32_t n = NXREADRESULTS(join, buf.data(), static_cast<uint32_t>(buf.size()));
      EXPECT_GE(n, 0);
      if (n <= 0) break;
      for (int32_t at = 0; at < n; at += 4 * tables) {
        std::vector<uint32_t> row;
        for (int i = 0; i < tables; ++i) row.push_back(LoadLe32(buf.data() + at + 4 * i));
        out.push_back(row);
      }
    }
    NXCLOSERESULTS(join);
    return out;
  }

  // The seed is kept for printing. rng_ drives every random choice in the fixture, so one seed
  // reproduces the whole run.
  uint32_t seed_ = 0;
  std::mt19937 rng_;
  // Starts at 1 and is never reset within a fixture; see NewRecord for what that means for U
  // joins.
  uint32_t next_unique_ = 1;
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Every pair with equal key bytes (NULL equals NULL), plus the members
// without a partner of the sides the outer bits keep.
Pairs BruteJoin(const Table& left, int lf, const Table& right, int rf, int outer) {
  // Every left record is compared with every right record. Example: left {1: K=5, 2: K=7}, right
  // {4: K=5}, outer 3 gives (1,4) and (2,0), and no (0,r) row because record 4 matched.
  Pairs out;
  std::set<uint32_t> lmatched, rmatched;
  for (const Rec& l : left)
    for (const Rec& r : right)
      if (l.value[lf] == r.value[rf]) {
        out.emplace_back(l.recno, r.recno);
        lmatched.insert(l.recno);
        rmatched.insert(r.recno);
      }
  if (outer & 1)
    for (const Rec& l : left)
      if (!lmatched.count(l.recno)) out.emplace_back(l.recno, 0);
  if (outer & 2)
    for (const Rec& r : right)
      if (!rmatched.count(r.recno)) out.emplace_back(0, r.recno);
  return out;
}

// Binary search on recno. The Table must be in ascending record-number order, as Model and Subset
// keep it. Returns nullptr when the number is absent.
const Rec* Find(const Table& t, uint32_t recno) {
  auto at = std::lower_bound(t.begin(), t.end(), recno,
                             [](const Rec& r, uint32_t n) { return r.recno < n; });
  return at != t.end() && at->recno == recno ? &*at : nullptr;
}

TEST_F(JoinTest, JoinsLinksAndFiltersMatchBruteForce) {
  struct JoinCase {
    int left_field, right_field, outer;
    bool swap;  // the same join with the operands the other way round
  };
  // The cases cover key against key, unique key against key, a field with no key, every outer
  // value 0..3, and swapped operands. Swapped cases exercise the exchange rule from both sides.
  const JoinCase cases[] = {
      {kK, kK, 0, false}, {kK, kK, 0, true},  {kK, kK, 1, false}, {kK, kK, 2, false},
      {kK, kK, 3, true},  {kU, kK, 0, false}, {kU, kK, 3, true},  {kK, kU, 1, false},
      {kN, kK, 0, false}, {kN, kN, 2, true},  {kU, kU, 3, false},
  };
  // The names are indexed by the Storage value, so their order must follow the enum.
  const char* storages[] = {"log", "constant part", "both"};
  for (Storage storage : {Storage::kLog, Storage::kConst, Storage::kBoth}) {
    SCOPED_TRACE(storages[static_cast<int>(storage)]);
    const int range = 100;
    // The storage tag keeps table names distinct across the three passes of the loop.
    const std::string tag = std::to_string(static_cast<int>(storage));
    int ha = Fill(("JA" + tag).c_str(), storage, 800, range);
    int hb = Fill(("JB" + tag).c_str(), storage, 700, range);
    int hc = Fill(("JC" + tag).c_str(), storage, 400, range);
    Table ma = Model(ha), mb = Model(hb), mc = Model(hc);
    // The record sets start zeroed. Subset fills them and the end of the pass clears them.
    TSAB sa{}, sb{}, sc{};
    Table a = Subset(ma, ha, &sa), b = Subset(mb, hb, &sb), c = Subset(mc, hc, &sc);

    // Two tables.
    for (const JoinCase& jc : cases) {
      SCOPED_TRACE(::testing::Message() << "fields " << jc.left_field << "/" << jc.right_field
                                        << " outer " << jc.outer << " swap " << jc.swap);
      // swap exchanges sets, oracle tables and fields together, so BruteJoin still models exactly
      // the call that is made.
      TSAB* lset = jc.swap ? &sb : &sa;
      TSAB* rset = jc.swap ? &sa : &sb;
      const Table& lt = jc.swap ? b : a;
      const Table& rt = jc.swap ? a : b;
      const int lf = jc.swap ? jc.right_field : jc.left_field;
      const int rf = jc.swap ? jc.left_field : jc.right_field;
      TSAB join{}, matched{};
      ASSERT_EQ(NXTABLESJOIN(&join, lset, static_cast<int16_t>(lf), EQUAL, rset,
                             static_cast<int16_t>(rf), &matched, 1,
                             static_cast<int16_t>(jc.outer)), &join)
          << join.Code;
      const auto* jv = reinterpret_cast<const TJOINSAB*>(&join);
      const bool exchanged = (jv->Kind & 0x40) != 0;
      // The expected exchange rule: a left operand joined on U is never exchanged. Otherwise the
      // operands are exchanged when the right field is U or the right set is smaller. Example: K/K
      // with 560 left members and 490 right members is exchanged, and U/K never is.
      const bool expect_exchange = lf != kU && (rf == kU || rset->ItemCount < lset->ItemCount);
      EXPECT_EQ(exchanged, expect_exchange);
      EXPECT_EQ(jv->TableCount, 2);
      EXPECT_EQ(jv->OrderTable, 255);
      // Two tables of 12 bytes each, per the element offsets checked later. The total fits 16 bits
      // signed, so the narrow field equals the wide one.
      EXPECT_EQ(jv->RecordLength, 24u);
      EXPECT_EQ(jv->RecordLength16, 24);
      // After an exchange the right operand's table is the join's first column.
      EXPECT_EQ(jv->Tables[0], exchanged ? rset->Table : lset->Table);

      Pairs got;
      auto rows = Rows(&join);
      // Undoes the exchange so each pair reads as (left operand, right operand), the shape
      // BruteJoin produces.
      for (const auto& row : rows) got.emplace_back(exchanged ? row[1] : row[0], exchanged ? row[0] : row[1]);
      Pairs want = BruteJoin(lt, lf, rt, rf, jc.outer);
      // Sizes are compared before sorting, so a duplicated row cannot hide behind an equal set.
      EXPECT_EQ(got.size(), want.size());
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_TRUE(got == want);

      // Order: rows of one key value together; within them the first side's
      // record order, then the second's.
      const Table& ft = exchanged ? rt : lt;
      const Table& st = exchanged ? lt : rt;
      const int ff = exchanged ? rf : lf, sf = exchanged ? lf : rf;
      std::set<std::vector<uint8_t>> done;
      std::vector<uint8_t> key;
      std::vector<uint32_t> prev;
      for (const auto& row : rows) {
        const Rec* x = row[0] != 0 ? Find(ft, row[0]) : Find(st, row[1]);
        ASSERT_NE(x, nullptr);
        const std::vector<uint8_t>& k = row[0] != 0 ? x->value[ff] : x->value[sf];
        if (prev.empty() || k != key) {
          EXPECT_TRUE(done.insert(k).second) << "a key value in two runs";
          key = k;
        } else {
          EXPECT_LT(prev, row);
        }
        prev = row;
      }

      // The matched records: the left operand's members that appear in a row.
      std::set<uint32_t> want_matched;
      // Outer rows (l, 0) count too. With outer bit 1, every left member is therefore expected in
      // matched.
      for (const auto& [l, r] : want)
        if (l != 0) want_matched.insert(l);
      auto m = Members(&matched);
      EXPECT_EQ(std::set<uint32_t>(m.begin(), m.end()), want_matched);
      EXPECT_EQ(matched.Table, lset->Table);

      // The records of the left operand's column, made back into a record set.
      TSAB back{};
      // The left operand's column is 1 when the join exchanged its operands, else 0.
      const int16_t lpos = exchanged ? 1 : 0;
      // Building the set back from the join's column must give the same members as matched. Rows
      // with 0 in that column add nothing.
      ASSERT_EQ(NXJOINEDRECORDS(lset, &back, &join, lpos), &back);
      auto bm = Members(&back);
      EXPECT_EQ(std::set<uint32_t>(bm.begin(), bm.end()), want_matched);
      // The join's derived sets are cleared before the join itself.
      NXCLEARRESULTS(&back);
      NXCLEARRESULTS(&matched);
      NXCLEARRESULTS(&join);
    }

    // Three tables: (A.K = B.K) linked with (C.K = B.N), the second join
    // holding the common table B in either position.
    for (auto [link_flags, o1] : {std::pair{0, 0}, {1, 3}, {2, 3}, {3, 0}}) {
      {
        SCOPED_TRACE(::testing::Message() << "link flags " << link_flags << " outer " << o1);
        TSAB j1{}, j2{}, linked{};
        // B is common to both joins. j1 joins A.K to B.K, and j2 joins C.K to B.N, with B as its
        // right operand.
        ASSERT_EQ(NXTABLESJOIN(&j1, &sa, kK, EQUAL, &sb, kK, nullptr, 0, static_cast<int16_t>(o1)), &j1);
        ASSERT_EQ(NXTABLESJOIN(&j2, &sc, kK, EQUAL, &sb, kN, nullptr, 0, static_cast<int16_t>(o1 & 1)), &j2);
        ASSERT_EQ(NXTABLESLINK(&linked, &j1, &j2, 0, static_cast<int16_t>(link_flags)), &linked) << linked.Code;
        const auto* lv = reinterpret_cast<const TJOINSAB*>(&linked);
        ASSERT_EQ(lv->TableCount, 3);
        int16_t order[3];
        // The returned handles give the table of each column. at turns them into column positions,
        // so the rows can be read as (A, B, C) whatever order the link chose.
        ASSERT_EQ(NXTELLJOINORDER(&linked, order), 3);
        const bool j1x = (reinterpret_cast<const TJOINSAB*>(&j1)->Kind & 0x40) != 0;
        // The link keeps its rows ordered by B's references, so the order table is B's position in
        // j1: 0 when j1 exchanged its operands, 1 when it did not.
        EXPECT_EQ(lv->OrderTable, j1x ? 0 : 1);  // B's position in the first join
        std::map<int, int> at;  // table handle -> column
        for (int i = 0; i < 3; ++i) at[order[i]] = i;
        // Three entries prove the three columns hold three different tables.
        ASSERT_EQ(at.size(), 3u);

        using Triple = std::tuple<uint32_t, uint32_t, uint32_t>;
        std::vector<Triple> got, want;
        for (const auto& row : Rows(&linked))
          got.emplace_back(row[static_cast<size_t>(at[ha])], row[static_cast<size_t>(at[hb])],
                           row[static_cast<size_t>(at[hc])]);
        // Model of the link: each A-B pair takes every C-B pair with the same B record. A pair
        // with rb 0 (A without partner) never takes a C partner. Link bit 1 keeps A-B pairs that
        // found no C as (a, b, 0). Bit 2 adds unused C-B pairs as (0, b, c), including C records
        // without any B as (0, 0, c).
        Pairs ab = BruteJoin(a, kK, b, kK, o1);
        Pairs cb = BruteJoin(c, kK, b, kN, o1 & 1);
        std::vector<bool> cb_used(cb.size(), false);
        std::multimap<uint32_t, size_t> by_b;
        for (size_t i = 0; i < cb.size(); ++i) by_b.emplace(cb[i].second, i);
        for (const auto& [ra, rb] : ab) {
          bool any = false;
          auto [from, to] = by_b.equal_range(rb);
          for (auto i = from; rb != 0 && i != to; ++i) {
            want.emplace_back(ra, rb, cb[i->second].first);
            cb_used[i->second] = any = true;
          }
          if (!any && (link_flags & 1)) want.emplace_back(ra, rb, 0);
        }
        if (link_flags & 2)
          for (size_t i = 0; i < cb.size(); ++i)
            if (!cb_used[i]) want.emplace_back(0, cb[i].second, cb[i].first);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        NXCLEARRESULTS(&linked);
        NXCLEARRESULTS(&j2);
        NXCLEARRESULTS(&j1);
      }
    }

    // Filtered combinations along A.K = B.K and B.N = C.K; the callback
    // keeps those whose record numbers sum to no multiple of three.
    for (int flags : {0, 2}) {
      // For each offered row, the callback records its sequence number and references. It keeps
      // the row (returns 1) when the sum is no multiple of three: (1,2,3) sums to 6 and is
      // dropped, (1,2,4) is kept.
      SCOPED_TRACE(::testing::Message() << "filter flags " << flags);
      struct Seen {
        std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint32_t>> offered;
      } seen;
      auto callback = [](int32_t seq, const void* row, void* user) -> int32_t {
        const auto* p = static_cast<const uint8_t*>(row);
        uint32_t x = LoadLe32(p), y = LoadLe32(p + 4), z = LoadLe32(p + 8);
        static_cast<Seen*>(user)->offered.emplace_back(seq, x, y, z);
        return (x + y + z) % 3 != 0 ? 1 : 0;
      };
      TSAB* sets[] = {&sa, &sb, &sc};
      // Links as {set, field, set, field}: set 0's K to set 1's K, then set 1's N to set 2's K.
      // This forms a tree rooted at set 0.
      LINK links[] = {{0, kK, 1, kK}, {1, kN, 2, kK}};
      // Each table's slot, so every offered and stored row is three 4-byte references, as the
      // callback reads them.
      const uint16_t list[] = {0, kFieldsPerTable + 1, 2 * (kFieldsPerTable + 1)};
      TSAB result{};
      ASSERT_EQ(NXFILTERTABLES(&result, sets, 3, list, 3, links, 2, callback, &seen,
                             static_cast<int16_t>(flags)), &result)
          << result.Code;
      std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint32_t>> want;
      std::vector<std::vector<uint32_t>> kept;
      int32_t seq = 0;
      // Sequence numbers start at 1. The nested loops fix the exact order rows are offered in: A's
      // record order, then B's, then C's. The comparison checks that order, not only the set of
      // rows.
      auto offer = [&](uint32_t x, uint32_t y, uint32_t z) {
        want.emplace_back(++seq, x, y, z);
        if ((x + y + z) % 3 != 0) kept.push_back({x, y, z});
      };
      for (const Rec& ra : a) {
        bool any_b = false;
        for (const Rec& rb : b) {
          if (rb.value[kK] != ra.value[kK]) continue;
          any_b = true;
          bool any_c = false;
          for (const Rec& rc : c)
            if (rc.value[kK] == rb.value[kN]) {
              any_c = true;
              offer(ra.recno, rb.recno, rc.recno);
            }
          // With flags 2, a missing partner at either level is still offered, with 0 in the
          // missing columns. Flags 0 offers only complete combinations.
          if (!any_c && flags) offer(ra.recno, rb.recno, 0);
        }
        if (!any_b && flags) offer(ra.recno, 0, 0);
      }
      EXPECT_EQ(seen.offered.size(), want.size());
      EXPECT_TRUE(seen.offered == want);
      // The stored rows must be exactly the kept ones, in the order they were offered.
      EXPECT_TRUE(Rows(&result) == kept);
      NXCLEARRESULTS(&result);
    }

    // The record sets and tables are released before the next storage pass reuses the fixture.
    for (TSAB* s : {&sa, &sb, &sc}) NXCLEARRESULTS(s);
    Close(ha);
    Close(hb);
    Close(hc);
  }
}

TEST_F(JoinTest, LinksThatFormNoTreeAreRefused) {
  // Range 5 gives many shared K and N values. Only the first five record numbers of each table go
  // into the sets.
  int ha = CreateJoinTable("LA"), hb = CreateJoinTable("LB"), hc = CreateJoinTable("LC");
  Add(ha, 20, 5);
  Add(hb, 20, 5);
  Add(hc, 20, 5);
  TSAB sa{}, sb{}, sc{};
  MakeSet(&sa, ha, {1, 2, 3, 4, 5});
  MakeSet(&sb, hb, {1, 2, 3, 4, 5});
  MakeSet(&sc, hc, {1, 2, 3, 4, 5});
  TSAB* sets[] = {&sa, &sb, &sc};
  struct Case {
    const char* what;
    std::vector<LINK> links;
    int sets;
    int code;
  };
  // Cycles and sets reached by two links give -86. Sets no link reaches give -35. Position 3 in a
  // three-set array gives -7. Field 9, past the four elements, gives -20. T (6 bytes) linked to K
  // (a word) gives -14.
  const Case cases[] = {
      {"a cycle of two", {{0, kK, 1, kK}, {1, kK, 0, kK}}, 2, -86},
      {"a cycle below the root", {{0, kK, 1, kK}, {1, kK, 2, kK}, {2, kN, 1, kK}}, 3, -86},
      {"a cycle apart from the root", {{0, kK, 0, kN}, {1, kK, 2, kK}, {2, kK, 1, kN}}, 3, -86},
      {"a set linked to itself", {{0, kK, 0, kN}}, 1, -86},
      {"a set reached by two links", {{0, kK, 2, kK}, {1, kK, 2, kN}}, 3, -86},
      {"two sets without a link", {}, 2, -35},
      {"a set in no link", {{0, kK, 1, kK}}, 3, -35},
      {"a position outside the array", {{0, kK, 3, kK}}, 3, -7},
      {"a key beyond the elements", {{0, 9, 1, kK}}, 2, -20},
      {"keys of different lengths", {{0, 4, 1, kK}}, 2, -14},
  };
  // Counts callback calls across all refused cases. It must stay 0, since each refusal happens
  // before any row is offered.
  int calls = 0;
  auto count = [](int32_t, const void*, void* user) -> int32_t {
    ++*static_cast<int*>(user);
    return 1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSAB result{};
    // A zeroed LINK gives a valid pointer for the case with no links, where data() of the empty
    // vector may be null.
    LINK none{};
    EXPECT_EQ(NXFILTERTABLES(&result, sets, static_cast<int16_t>(c.sets), nullptr, 0,
                             c.links.empty() ? &none : c.links.data(),
                             static_cast<int16_t>(c.links.size()), count, &calls, 0),
              nullptr);
    EXPECT_EQ(result.Code, c.code);
    // A refused call leaves the result with kind 0 in its low three bits.
    EXPECT_EQ(result.Kind & 7, 0);
  }
  EXPECT_EQ(calls, 0);
  // 51 links between only two sets are refused with -85, before the callback runs.
  std::vector<LINK> many(51, LINK{0, kK, 1, kK});
  TSAB result{};
  EXPECT_EQ(NXFILTERTABLES(&result, sets, 2, nullptr, 0, many.data(), 51, count, &calls, 0), nullptr);
  EXPECT_EQ(result.Code, -85);
  for (TSAB* s : {&sa, &sb, &sc}) NXCLEARRESULTS(s);
  Close(ha);
  Close(hb);
  Close(hc);
}


// Joins whose rows do not fit the context's small heap are kept in a
// temporary file and read back piece by piece.
class SmallHeapJoinTest : public JoinTest {
 protected:
  // Shrinks the context's main heap to 256 KiB, so large join row sets no longer fit in memory.
  InitRecord InitRecordFor() const override {
    InitRecord r = JoinTest::InitRecordFor();
    r.main_heap_size = 256 << 10;
    return r;
  }
};

TEST_F(SmallHeapJoinTest, RowsBeyondTheHeapSpillToAFile) {
  int ha = CreateJoinTable("SA"), hb = CreateJoinTable("SB");
  // With range 2, K is 0, 1 or NULL. About 137 records per value on each side give roughly 2 *
  // 137² + 25² ≈ 38,000 pairs, whose 8 bytes each exceed the 262,144-byte heap. The check on want
  // below confirms this.
  Add(ha, 300, 2);
  Add(hb, 300, 2);
  Table a = Model(ha), b = Model(hb);
  TSAB sa{}, sb{}, join{};
  std::vector<uint32_t> all_a, all_b;
  for (const Rec& r : a) all_a.push_back(r.recno);
  for (const Rec& r : b) all_b.push_back(r.recno);
  MakeSet(&sa, ha, all_a);
  MakeSet(&sb, hb, all_b);
  ASSERT_EQ(NXTABLESJOIN(&join, &sa, kK, EQUAL, &sb, kK, nullptr, 0, 3), &join) << join.Code;
  // Bits 3..5 of the kind byte hold the storage, and 2 is expected here for rows kept in a
  // temporary file.
  EXPECT_EQ((join.Kind >> 3) & 7, 2) << "the rows stay in a temporary file";
  Pairs want = BruteJoin(a, kK, b, kK, 3);
  ASSERT_GT(want.size() * 8, 256u << 10);
  Pairs got;
  for (const auto& row : Rows(&join)) got.emplace_back(row[0], row[1]);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(got == want);
  NXCLEARRESULTS(&join);
  NXCLEARRESULTS(&sa);
  NXCLEARRESULTS(&sb);
  Close(ha);
  Close(hb);
}

TEST_F(JoinTest, EdgesOfJoinsAndMarkers) {
  int ha = CreateJoinTable("EA"), hb = CreateJoinTable("EB"), hc = CreateJoinTable("EC");
  Add(ha, 30, 4);
  Add(hb, 30, 4);
  Add(hc, 10, 4);
  TSAB sa{}, sb{}, sc{};
  MakeSet(&sa, ha, {1, 2, 3, 4, 5, 6, 7, 8});
  MakeSet(&sb, hb, {2, 4, 6, 8, 10, 12});
  MakeSet(&sc, hc, {1, 2, 3});

  // Empty joins: 65 tables are too many; a count of 0 is no join.
  std::vector<int16_t> many(65, static_cast<int16_t>(ha));
  TSAB empty{};
  // 65 tables exceed the 64-table limit (-66). A count of 0 is refused with -5.
  EXPECT_EQ(NXCREATEEMPTYJOIN(&empty, many.data(), 65), nullptr);
  EXPECT_EQ(empty.Code, -66);
  EXPECT_EQ(NXCREATEEMPTYJOIN(&empty, many.data(), 0), nullptr);
  EXPECT_EQ(empty.Code, -5);
  const int16_t two[] = {static_cast<int16_t>(ha), static_cast<int16_t>(hc)};
  ASSERT_EQ(NXCREATEEMPTYJOIN(&empty, two, 2), &empty);
  // An empty join of two tables reports results type 3 and has no rows.
  EXPECT_EQ(NXRESULTSTYPE(&empty), 3);
  EXPECT_EQ(empty.ItemCount, 0);
  TSAB back{};
  // Column 1 of an empty join gives an empty record set even without a source set. Column 2 lies
  // past the two tables and gives -5.
  ASSERT_EQ(NXJOINEDRECORDS(nullptr, &back, &empty, 1), &back);
  EXPECT_EQ(back.ItemCount, 0);
  NXCLEARRESULTS(&back);
  EXPECT_EQ(NXJOINEDRECORDS(nullptr, &back, &empty, 2), nullptr);
  EXPECT_EQ(back.Code, -5);

  // A link needs a table both joins hold.
  TSAB ab{}, bc{}, linked{};
  ASSERT_EQ(NXTABLESJOIN(&ab, &sa, kK, EQUAL, &sb, kK, nullptr, 0, 0), &ab);
  TSAB apart{};
  // A join of hc with itself shares no table with ab (ha and hb), so linking them is refused with
  // -35.
  const int16_t elsewhere[] = {static_cast<int16_t>(hc), static_cast<int16_t>(hc)};
  ASSERT_EQ(NXCREATEEMPTYJOIN(&apart, elsewhere, 2), &apart);
  EXPECT_EQ(NXTABLESLINK(&linked, &ab, &apart, 0, 0), nullptr);
  EXPECT_EQ(linked.Code, -35);
  NXCLEARRESULTS(&apart);
  ASSERT_EQ(NXTABLESJOIN(&bc, &sb, kN, EQUAL, &sc, kK, nullptr, 0, 0), &bc);
  // A join linked to itself gives -5. A record set in place of a join gives -6.
  EXPECT_EQ(NXTABLESLINK(&linked, &ab, &ab, 0, 0), nullptr);
  EXPECT_EQ(linked.Code, -5);
  EXPECT_EQ(NXTABLESLINK(&linked, &ab, &sa, 0, 0), nullptr);
  EXPECT_EQ(linked.Code, -6);

  // Join elements: offsets in a full row (record-number column, then the record, per table).
  TNxElement e{};
  const auto* jv = reinterpret_cast<const TJOINSAB*>(&ab);
  const int16_t second = 1;
  // Table 1's element 0 is its 4-byte slot, of type 7. In a full row it follows table 0's 4-byte
  // slot and 12-byte record, hence offset 16.
  ASSERT_EQ(NXJOINELEMENT(&ab, second, 0, &e, 0), 0);
  EXPECT_EQ(e.Type, 7);
  EXPECT_EQ(e.Width, 4);
  EXPECT_EQ(e.Offset, 4 + 12);  // one table of 12 bytes before, with its 4-byte column
  ASSERT_EQ(NXJOINELEMENT(&ab, second, kN, &e, 1), 0);
  // A field's offset adds the table's own slot and the field's offset in its record to that
  // table's start.
  EXPECT_EQ(e.Offset, 4 + 12 + 4 + Schema(jv->Tables[1]).fields[kN - 1].offset);
  EXPECT_STREQ(e.Name, "N");
  EXPECT_EQ(NXJOINELEMENT(&ab, 2, 1, &e, 0), -5);

  // Markers of a record set and of a record list.
  TSAB list{};
  const int16_t by_k[] = {kK};
  // A record list sorted by K over the eight members of sa. Positions run 0..7.
  ASSERT_EQ(NXSORTRESULTS(&list, &sa, by_k, 1), 0);
  ASSERT_EQ(NXOPENRESULTS(&list, 0, nullptr, 0), 0);
  // For the record list, seeking returns the position reached. The marker taken there must lead
  // back to position 3 after a seek to the start.
  ASSERT_EQ(NXSEEKRESULTS(&list, 3, RSEEK_SET), 3);
  TMarker m{};
  ASSERT_EQ(NXMARKRECORD(&list, &m), 0);
  EXPECT_EQ(static_cast<int>(m.Table), ha);
  ASSERT_EQ(NXSEEKRESULTS(&list, 0, RSEEK_SET), 0);
  ASSERT_EQ(NXSEEKMARKEDRECORD(&list, &m), 0);
  uint8_t item[4];
  ASSERT_EQ(NXGETRESULTSITEM(&list, 3, item), 0);
  const uint32_t marked = m.Reference;
  EXPECT_EQ(LoadLe32(item), marked);
  // Once the marked item is excluded, seeking the marker gives -47. A marker for another table
  // gives -37, and marking a closed list gives -3.
  ASSERT_EQ(NXEXCLUDERESULTSITEM(&list, 3), 0);
  EXPECT_EQ(NXSEEKMARKEDRECORD(&list, &m), -47);
  TMarker other{static_cast<int16_t>(hb), marked};
  EXPECT_EQ(NXSEEKMARKEDRECORD(&list, &other), -37);
  NXCLOSERESULTS(&list);
  EXPECT_EQ(NXMARKRECORD(&list, &m), -3);
  TSAB from_list{};
  // Excluding one of eight items leaves seven records in the set made from the list.
  ASSERT_EQ(NXSORTEDRECORDS(&from_list, &list), &from_list);
  EXPECT_EQ(from_list.ItemCount, 7);
  NXCLEARRESULTS(&from_list);

  ASSERT_EQ(NXOPENRESULTS(&sa, 0, nullptr, 0), 0);
  // For the record set {1..8}, seeks return the record number reached: position 2 gives 3, and the
  // end gives 8.
  ASSERT_EQ(NXSEEKRESULTS(&sa, 2, RSEEK_SET), 3);
  ASSERT_EQ(NXMARKRECORD(&sa, &m), 0);
    ASSERT_EQ(NXSEEKRESULTS(&sa, 0, RSEEK_END), 8);
  ASSERT_EQ(NXSEEKMARKEDRECORD(&sa, &m), 0);
  uint16_t recno_only[] = {0};
  NXCLOSERESULTS(&sa);
  // Opened with only the record-number slot, after seeking the marker the next 4-byte read is the
  // marked record number, 3.
  ASSERT_EQ(NXOPENRESULTS(&sa, 0, recno_only, 1), 0);
  ASSERT_EQ(NXSEEKRESULTS(&sa, 2, RSEEK_SET), 3);
  ASSERT_EQ(NXMARKRECORD(&sa, &m), 0);
  ASSERT_EQ(NXSEEKRESULTS(&sa, 0, RSEEK_SET), 1);
  ASSERT_EQ(NXSEEKMARKEDRECORD(&sa, &m), 0);
  uint8_t num[4];
  ASSERT_EQ(NXREADRESULTS(&sa, num, 4), 4);
  EXPECT_EQ(LoadLe32(num), 3u);
  NXCLOSERESULTS(&sa);

  // Markers of a join: the row at the cursor, found again from the start.
  if (ab.ItemCount > 1) {
    ASSERT_EQ(NXOPENRESULTS(&ab, 0, nullptr, 0), 0);
    const int32_t last = ab.ItemCount - 1;
    ASSERT_EQ(NXSEEKRESULTS(&ab, 0, RSEEK_END), last);
    TMarker row[2];
    // One marker per table for the row at the cursor. Their references must equal the row's two
    // 4-byte references read directly.
    ASSERT_EQ(NXMARKJOINEDRECORDEX(&ab, row), 0);
    uint8_t raw[8];
    ASSERT_EQ(NXGETRESULTSITEM(&ab, last, raw), 0);
    const uint32_t r0 = row[0].Reference, r1 = row[1].Reference;
    EXPECT_EQ(r0, LoadLe32(raw));
    EXPECT_EQ(r1, LoadLe32(raw + 4));
    ASSERT_EQ(NXSEEKRESULTS(&ab, 0, RSEEK_SET), 0);
    ASSERT_EQ(NXSEEKMARKEDJOINEX(&ab, row), 0);
    EXPECT_EQ(NXSEEKRESULTS(&ab, 0, RSEEK_CUR), last);
    TMarker one{};
    // A marker of one column can match several rows that share that record. Seeking it from the
    // start may therefore stop at or before the marked row.
    ASSERT_EQ(NXMARKJOINEDRECORD(&ab, 1, &one), 0);
    EXPECT_EQ(static_cast<int>(one.Table), static_cast<int>(jv->Tables[1]));
    ASSERT_EQ(NXSEEKRESULTS(&ab, 0, RSEEK_SET), 0);
    ASSERT_EQ(NXSEEKMARKEDJOIN(&ab, 1, &one), 0);
    EXPECT_LE(NXSEEKRESULTS(&ab, 0, RSEEK_CUR), last);
    // Column 2 lies past the two tables (-5). A marker naming a table the column does not hold
    // gives -37.
    EXPECT_EQ(NXMARKJOINEDRECORD(&ab, 2, &one), -5);
    one.Table = static_cast<int16_t>(hc);
    EXPECT_EQ(NXSEEKMARKEDJOIN(&ab, 1, &one), -37);
    NXCLOSERESULTS(&ab);
  }

  // Clears every result made here, the zeroed ones included, before closing the tables.
  for (TSAB* s : {&ab, &bc, &empty, &list, &sa, &sb, &sc}) NXCLEARRESULTS(s);
  Close(ha);
  Close(hb);
  Close(hc);
}

// Sorting and distinct of joins, against an order computed here from the
// value order of the rules: word fields as unsigned 16-bit numbers, text as
// unsigned bytes; rows equal in every key by their references, first table
// first, in the direction of the last key.

// One row of a join: per table its reference and record number.
struct JoinRow {
  // References and record numbers differ for records in the log, so rows are compared by ref and
  // values are read by recno.
  std::vector<uint32_t> ref, recno;
};

// Reads join rows with both reference and record number per table, and reads single field values
// for the sort oracle.
class JoinSortTest : public JoinTest {
 protected:
  // The rows of a join in stored order (references and record numbers).
  std::vector<JoinRow> RefRows(TSAB* join) {
    const int tables = reinterpret_cast<TJOINSAB*>(join)->TableCount;
    std::vector<uint16_t> list;
    for (int i = 0; i < tables; ++i) list.push_back(static_cast<uint16_t>(i * (kFieldsPerTable + 1)));
    // Opened in mode 16, each table's slot yields 7 bytes: a 4-byte reference, then a 3-byte
    // record number. The buffer holds 53 such rows.
    EXPECT_EQ(NXOPENRESULTS(join, 16, list.data(), static_cast<int16_t>(list.size())), 0);
    std::vector<JoinRow> out;
    const size_t row = 7u * static_cast<size_t>(tables);
    std::vector<uint8_t> buf(row * 53);
    for (;;) {
      int32_t n = NXREADRESULTS(join, buf.data(), static_cast<uint32_t>(buf.size()));
      EXPECT_GE(n, 0);
      if (n <= 0) break;
      for (size_t at = 0; at < static_cast<size_t>(n); at += row) {
        JoinRow r;
        for (int i = 0; i < tables; ++i) {
          r.ref.push_back(LoadLe32(buf.data() + at + 7 * static_cast<size_t>(i)));
          r.recno.push_back(LoadLe24(buf.data() + at + 7 * static_cast<size_t>(i) + 4));
        }
        out.push_back(r);
      }
    }
    NXCLOSERESULTS(join);
    return out;
  }

  // Field |field| (1..4) of record |recno| of table |h| (the NULL record for 0).
  std::vector<uint8_t> Value(int h, uint32_t recno, int field) {
    // Record number 0, a missing outer partner, reads as the table's NULL record. Such rows
    // therefore sort by NULL values.
    const auto& s = Schema(h);
    std::vector<uint8_t> rec(s.record_length);
    if (recno == 0) EXPECT_TRUE(record::NullRecord(cx(), h, rec).ok());
    else EXPECT_TRUE(record::ReadRecord(cx(), h, recno, nullptr, rec).ok());
    const auto& f = s.fields[static_cast<size_t>(field - 1)];
    return std::vector<uint8_t>(rec.begin() + f.offset, rec.begin() + f.offset + f.width);
  }
};

// The rules' order of two values of field |field|: words as unsigned
// numbers, text as unsigned bytes.
int OracleOrder(int field, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // T compares as unsigned bytes. Words compare as little-endian numbers: {0x00,0x01} is 256 and
  // sorts after {0xFF,0x00}, which is 255, although its first byte is smaller.
  if (field == 4) return a < b ? -1 : a > b ? 1 : 0;
  const uint32_t x = a[0] | (a[1] << 8), y = b[0] | (b[1] << 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

int32_t ByFirstReferenceDescending(const void* a, const void* b, void* user) {
  // The sort rows: one word key, then the references.
  (void)user;
  // The sort row starts with the 2-byte K key, so the first reference begins at offset 2. Equal
  // references return 0, and the test then expects their stored order to be kept.
  const uint32_t x = LoadLe32(static_cast<const uint8_t*>(a) + 2);
  const uint32_t y = LoadLe32(static_cast<const uint8_t*>(b) + 2);
  return x > y ? -1 : x < y ? 1 : 0;
}

TEST_F(JoinSortTest, SortAndDistinctOfJoinsFollowTheValueOrder) {
  const char* storages[] = {"log", "constant part", "both"};
  for (Storage storage : {Storage::kLog, Storage::kConst, Storage::kBoth}) {
    SCOPED_TRACE(storages[static_cast<int>(storage)]);
    const std::string tag = std::to_string(static_cast<int>(storage));
    int ha = Fill(("SA" + tag).c_str(), storage, 300, 40);
    int hb = Fill(("SB" + tag).c_str(), storage, 250, 40);
    TSAB sa{}, sb{}, join{};
    Subset(Model(ha), ha, &sa);
    Subset(Model(hb), hb, &sb);
    // Outer value 1 keeps A members without a partner, so some rows hold 0 for B. The column
    // handles are read to know which table each value comes from.
    ASSERT_EQ(NXTABLESJOIN(&join, &sa, kK, EQUAL, &sb, kK, nullptr, 0, 1), &join) << join.Code;
    int16_t order[2];
    ASSERT_EQ(NXTELLJOINORDER(&join, order), 2);
    const std::vector<JoinRow> source = RefRows(&join);
    ASSERT_GT(source.size(), 100u);
    // Every field value a key touches, per row, read once.
    std::map<std::tuple<size_t, int, int>, std::vector<uint8_t>> values;
    // Caches each (row, column, field) value, so the comparisons do not read the same record
    // again.
    auto value = [&](size_t row, int pos, int field) -> const std::vector<uint8_t>& {
      auto key = std::make_tuple(row, pos, field);
      auto it = values.find(key);
      if (it == values.end())
        it = values.emplace(key, Value(order[pos], source[row].recno[static_cast<size_t>(pos)], field)).first;
      return it->second;
    };
    // Keys in the join's numbering: table 0 takes 0..4, table 1 takes 5..9.
    struct SortCase {
      std::vector<int16_t> keys;
    };
    // A key n with magnitude below 10 means column n / 5 and field n % 5, and a negative key means
    // descending. -9 is column 1's T descending, 7 is column 1's K, and -3 is column 0's N
    // descending.
    const SortCase cases[] = {
        {{7, -3}}, {{-7, 3}}, {{4, -8}}, {{-9, 2, 1}}, {{-1}}, {{8}},
    };
    for (const SortCase& sc : cases) {
      SCOPED_TRACE(::testing::Message() << "keys " << sc.keys[0] << " ... (" << sc.keys.size() << ")");
      std::vector<size_t> want(source.size());
      for (size_t i = 0; i < want.size(); ++i) want[i] = i;
      const bool last_descending = sc.keys.back() < 0;
      std::sort(want.begin(), want.end(), [&](size_t x, size_t y) {
        for (int16_t k : sc.keys) {
          const int n = k < 0 ? -k : k, pos = n / 5, field = n % 5;
          int c = OracleOrder(field, value(x, pos, field), value(y, pos, field));
          if (k < 0) c = -c;
          if (c != 0) return c < 0;
        }
        // Rows equal in every key fall back to their reference vectors, compared descending when
        // the last key is.
        return last_descending ? source[x].ref > source[y].ref : source[x].ref < source[y].ref;
      });
      TSAB sorted{};
      ASSERT_EQ(NXSORTRESULTS(&sorted, &join, sc.keys.data(), static_cast<int16_t>(sc.keys.size())), 0)
          << sorted.Code;
      // A sorted join is type 6 and has no order table, since its rows no longer follow one
      // table's references.
      EXPECT_EQ(NXRESULTSTYPE(&sorted), 6);
      EXPECT_EQ(reinterpret_cast<TJOINSAB*>(&sorted)->OrderTable, 255);
      EXPECT_EQ(sorted.ItemCount, join.ItemCount);
      std::vector<JoinRow> got = RefRows(&sorted);
      ASSERT_EQ(got.size(), want.size());
      size_t wrong = 0;
      // Mismatches are counted rather than asserted one by one, so one wrong row gives one
      // failure, not hundreds.
      for (size_t i = 0; i < got.size(); ++i) wrong += got[i].ref != source[want[i]].ref;
      EXPECT_EQ(wrong, 0u);
      // A sorted join sorts again, back into the first key's order alone.
      TSAB again{};
      int16_t one[] = {sc.keys[0]};
      ASSERT_EQ(NXSORTRESULTS(&again, &sorted, one, 1), 0) << again.Code;
      EXPECT_EQ(NXRESULTSTYPE(&again), 6);
      std::vector<JoinRow> twice = RefRows(&again);
      ASSERT_EQ(twice.size(), got.size());
      // Only the first key is checked. Adjacent rows must rise by it, and equal values must be
      // ordered by references in that key's direction.
      const int n = one[0] < 0 ? -one[0] : one[0];
      std::map<std::vector<uint32_t>, size_t> index;
      for (size_t i = 0; i < source.size(); ++i) index[source[i].ref] = i;
      for (size_t i = 1; i < twice.size(); ++i) {
        size_t x = index.at(twice[i - 1].ref), y = index.at(twice[i].ref);
        int c = OracleOrder(n % 5, value(x, n / 5, n % 5), value(y, n / 5, n % 5));
        if (one[0] < 0) c = -c;
        ASSERT_TRUE(c < 0 || (c == 0 && (one[0] < 0 ? twice[i - 1].ref > twice[i].ref
                                                    : twice[i - 1].ref < twice[i].ref)))
            << "row " << i;
      }
      NXCLEARRESULTS(&again);
      NXCLEARRESULTS(&sorted);
    }

    // The caller's comparison sees the sort rows: key values, then references.
    {
      int16_t keys[] = {2};
      TSAB byuser{};
      // Key 2 is column 0's K, a word. The caller's comparison ignores it and orders by the first
      // reference descending.
      ASSERT_EQ(NXSORTRESULTSBYUSER(&byuser, &join, keys, 1, ByFirstReferenceDescending, nullptr), 0);
      std::vector<JoinRow> got = RefRows(&byuser);
      std::vector<JoinRow> want = source;
      std::stable_sort(want.begin(), want.end(),
                       [](const JoinRow& x, const JoinRow& y) { return x.ref[0] > y.ref[0]; });
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].ref, want[i].ref) << "row " << i;
      NXCLEARRESULTS(&byuser);
    }

    // Distinct on table 0's K and table 1's N; by count, pairs only.
    {
      // Groups rows by their concatenated projection: column 0's K bytes, then column 1's N bytes.
      // The group count is the expected distinct count.
      std::map<std::vector<uint8_t>, std::vector<size_t>> runs;
      for (size_t i = 0; i < source.size(); ++i) {
        std::vector<uint8_t> p = value(i, 0, kK);
        const auto& q = value(i, 1, kN);
        p.insert(p.end(), q.begin(), q.end());
        runs[p].push_back(i);
      }
      // Element 8 is column 1's N (5 + 3), in the join's numbering.
      uint16_t list[] = {kK, 5 + kN};
      TSAB distinct{};
      ASSERT_EQ(NXDISTINCTRESULTS(&distinct, &join, list, 2), 0) << distinct.Code;
      EXPECT_EQ(NXRESULTSTYPE(&distinct), 3);
      EXPECT_EQ(distinct.ItemCount, static_cast<int32_t>(runs.size()));
      std::set<std::vector<uint8_t>> seen;
      std::map<std::vector<uint32_t>, size_t> index;
      for (size_t i = 0; i < source.size(); ++i) index[source[i].ref] = i;
      for (const JoinRow& r : RefRows(&distinct)) {
        size_t i = index.at(r.ref);
        std::vector<uint8_t> p = value(i, 0, kK);
        const auto& q = value(i, 1, kN);
        p.insert(p.end(), q.begin(), q.end());
        // Each projection must appear once in the distinct result.
        EXPECT_TRUE(seen.insert(p).second) << "one row per projection";
      }
      EXPECT_EQ(seen.size(), runs.size());
      NXCLEARRESULTS(&distinct);
      std::set<std::vector<uint32_t>> pairs;
      for (const auto& [p, rows] : runs)
        if (rows.size() == 2)
          for (size_t i : rows) pairs.insert(source[i].ref);
      // Bounds 2 and 2 must keep exactly the rows of projections that occur twice.
      ASSERT_EQ(NXDISTINCTRESULTSBYCOUNT(&distinct, &join, list, 2, 2, 2), 0) << distinct.Code;
      std::set<std::vector<uint32_t>> got;
      for (const JoinRow& r : RefRows(&distinct)) got.insert(r.ref);
      EXPECT_EQ(distinct.ItemCount, static_cast<int32_t>(pairs.size()));
      EXPECT_TRUE(got == pairs);
      NXCLEARRESULTS(&distinct);
    }

    // Keys on a record-number slot or beyond the last table.
    for (int16_t bad : {0, 5, -5, 10}) {
      TSAB out{};
      EXPECT_EQ(NXSORTRESULTS(&out, &join, &bad, 1), -20) << bad;
    }
    TSAB out{};
    int16_t k = 2;
    EXPECT_EQ(NXSORTRESULTS(&out, &join, &k, 0), -5);
    NXCLEARRESULTS(&join);
    NXCLEARRESULTS(&sa);
    NXCLEARRESULTS(&sb);
    Close(ha);
    Close(hb);
  }
}

// A join whose rows live in a temporary file sorts into a temporary file,
// in key order.
TEST_F(SmallHeapJoinTest, SortedRowsBeyondTheHeapStayInAFile) {
  int ha = CreateJoinTable("SA"), hb = CreateJoinTable("SB");
  Add(ha, 300, 2);
  Add(hb, 300, 2);
  std::vector<uint32_t> all_a, all_b;
  for (const Rec& r : Model(ha)) all_a.push_back(r.recno);
  for (const Rec& r : Model(hb)) all_b.push_back(r.recno);
  TSAB sa{}, sb{}, join{}, sorted{}, distinct{};
  MakeSet(&sa, ha, all_a);
  MakeSet(&sb, hb, all_b);
  ASSERT_EQ(NXTABLESJOIN(&join, &sa, kK, EQUAL, &sb, kK, nullptr, 0, 3), &join) << join.Code;
  ASSERT_EQ((join.Kind >> 3) & 7, 2);
  // Column 0's U descending, then column 1's U ascending.
  int16_t keys[] = {-1, 6};  // U is unique per table: the order is total
  ASSERT_EQ(NXSORTRESULTS(&sorted, &join, keys, 2), 0) << sorted.Code;
  EXPECT_EQ((sorted.Kind >> 3) & 7, 2) << "the sorted rows stay in a temporary file";
  EXPECT_EQ(sorted.ItemCount, join.ItemCount);
  // Read the two U columns back in order.
  uint16_t list[] = {1, 6};
  ASSERT_EQ(NXOPENRESULTS(&sorted, 0, list, 2), 0);
  std::vector<uint8_t> buf(4 * 1000);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (int32_t n; (n = NXREADRESULTS(&sorted, buf.data(), static_cast<uint32_t>(buf.size()))) > 0;)
    for (int32_t at = 0; at < n; at += 4)
      got.emplace_back(LoadLe16(buf.data() + at), LoadLe16(buf.data() + at + 2));
  NXCLOSERESULTS(&sorted);
  ASSERT_EQ(got.size(), static_cast<size_t>(join.ItemCount));
  // The first U must fall. Where it repeats, as for a column that is 0 or NULL in outer rows, the
  // second must not fall.
  for (size_t i = 1; i < got.size(); ++i)
    ASSERT_TRUE(got[i - 1].first > got[i].first ||
                (got[i - 1].first == got[i].first && got[i - 1].second <= got[i].second))
        << "row " << i;
  uint16_t k[] = {kK};
  ASSERT_EQ(NXDISTINCTRESULTS(&distinct, &join, k, 1), 0) << distinct.Code;
  // K in this table is only 0, 1 or NULL, so distinct on column 0's K gives three rows.
  EXPECT_EQ(distinct.ItemCount, 3) << "K is 0, 1 or NULL";
  NXCLEARRESULTS(&distinct);
  // Runs far longer than the heap's share kept whole by count: every row.
  ASSERT_EQ(NXDISTINCTRESULTSBYCOUNT(&distinct, &join, k, 1, 1, 16777214), 0) << distinct.Code;
  EXPECT_EQ(distinct.ItemCount, join.ItemCount);
  auto all = Rows(&join), kept = Rows(&distinct);
  std::sort(all.begin(), all.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_TRUE(all == kept);
  for (TSAB* t : {&distinct, &sorted, &join, &sa, &sb}) NXCLEARRESULTS(t);
  Close(ha);
  Close(hb);
}

}  // namespace
}  // namespace nx::query
