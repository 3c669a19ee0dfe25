// Searches that take a source result (a restricting record set, a stamp
// source, a value list) answer the same whether the source's content is in
// memory or was moved to a temporary file.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/index/key_info.h"
#include "engine/query/results/results_test_util.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using testing::ResultsTest;

int FilesIn(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

int StorageOf(const TSAB& sab) { return (sab.Kind >> 3) & 7; }

class SourceStorageTest : public ResultsTest {
 protected:
  // A table of 200 random records: 150 folded into the constant part, then
  // 50 added, one deleted and one modified in the log.
  int MakeTable() {
    int h = Create("t");
    std::mt19937 rng(41);
    AddRandom(h, 150, rng);
    h = Update("t", h);
    AddRandom(h, 50, rng);
    EXPECT_TRUE(record::DeleteRecord(cx(), h, 9).ok());
    auto rec = RandomRecord(h, rng);
    EXPECT_TRUE(record::ModifyRecord(cx(), h, 12, rec).ok());
    return h;
  }

  // |source| moved to a file: a copy of it, then NXRESULTSTOHARD.
  void FileCopy(TSAB* copy, TSAB* source) {
    ASSERT_EQ(NXCOPYRESULTS(copy, source), 0);
    ASSERT_EQ(NXRESULTSTOHARD(copy), 0);
    ASSERT_EQ(StorageOf(*copy), 2);
  }
};

// One search taking a source: fills the result, gives it or null.
using SearchCase = std::function<TSAB*(int16_t table, TSAB* source, TSAB* result)>;

TEST_F(SourceStorageTest, SearchesOnAFileStoredSourceAnswerAsOnAMemorySource) {
  const int h = MakeTable();
  const auto h16 = static_cast<int16_t>(h);
  const int files_before = FilesIn(tmp_dir());
  // The record set source: records whose byte field (3) is not 0.
  uint8_t zero = 0;
  TSAB set{};
  ASSERT_EQ(NXSEARCH(nullptr, &set, h16, 3, NOT_EQUAL, &zero, nullptr), &set);
  ASSERT_EQ(StorageOf(set), 1);
  ASSERT_GT(set.ItemCount, 20);
  // The value list source: byte values 1 and 3.
  TSAB values{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &values, h16, 3, 1), &values);
  uint8_t listed[] = {1, 3};
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&values, 0, listed, 2), 0);
  ASSERT_EQ(values.ItemCount, 2);

  static uint8_t two = 2, one = 1;
  static uint16_t word_one = 1;
  static uint32_t twenty = 20;
  static const char pattern[] = "a*";
  struct Case {
    const char* what;
    bool on_values;
    SearchCase run;
  };
  const Case cases[] = {
      {"sub-search, byte equal 2", false,
       [](int16_t t, TSAB* s, TSAB* r) { return NXSUBSEARCH(s, r, t, 3, EQUAL, &two, nullptr); }},
      {"sub-search, record number above 20", false,
       [](int16_t t, TSAB* s, TSAB* r) { return NXSUBSEARCH(s, r, t, 0, GREAT, &twenty, nullptr); }},
      {"sub-search, text pattern", false,
       [](int16_t t, TSAB* s, TSAB* r) {
         return NXSUBSEARCH(s, r, t, 1, WILDCARD, pattern, nullptr);
       }},
      {"sub-search, word at least 1", false,
       [](int16_t t, TSAB* s, TSAB* r) {
         return NXSUBSEARCH(s, r, t, 5, GREAT_EQUAL, &word_one, nullptr);
       }},
      {"search with a stamp source", false,
       [](int16_t t, TSAB* s, TSAB* r) { return NXSEARCH(s, r, t, 3, EQUAL, &one, nullptr); }},
      {"records for two keys", false,
       [](int16_t, TSAB* s, TSAB* r) { return NXRECORDSFORTWOKEYS(r, s, 4, EQUAL, 5); }},
      {"filter", false,
       [](int16_t, TSAB* s, TSAB* r) {
         static uint16_t list[] = {3};
         return NXFILTERRECORDS(r, s, list, 1,
                                [](int32_t, const void* row, void*) -> int32_t {
                                  return *static_cast<const uint8_t*>(row) % 2 == 0 ? 1 : 0;
                                },
                                nullptr);
       }},
      {"records by key", true,
       [](int16_t, TSAB* s, TSAB* r) { return NXRECORDSBYKEY(r, s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSAB* memory_source = c.on_values ? &values : &set;
    TSAB file_source{};
    FileCopy(&file_source, memory_source);
    TSAB from_memory{}, from_file{};
    ASSERT_EQ(c.run(h16, memory_source, &from_memory), &from_memory) << from_memory.Code;
    ASSERT_EQ(c.run(h16, &file_source, &from_file), &from_file) << from_file.Code;
    std::vector<uint32_t> a = Members(&from_memory), b = Members(&from_file);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(from_memory.ItemCount, from_file.ItemCount);
    EXPECT_EQ(0, std::memcmp(from_memory.Stamp, from_file.Stamp, sizeof from_memory.Stamp));
    // The source is read, never changed.
    EXPECT_EQ(StorageOf(file_source), 2);
    EXPECT_EQ(file_source.ItemCount, memory_source->ItemCount);
    NXCLEARRESULTS(&from_memory);
    NXCLEARRESULTS(&from_file);
    NXCLEARRESULTS(&file_source);
  }
  NXCLEARRESULTS(&set);
  NXCLEARRESULTS(&values);
  EXPECT_EQ(FilesIn(tmp_dir()), files_before) << "every temporary file is gone";
  Close(h);
}

// NXRECORDSBYKEY against a brute-force scan, for keys answered through an
// index (text, byte, long, double), the record number, and an element
// without an index; each list in memory and moved to a file.
TEST_F(SourceStorageTest, RecordsByKeyFindsEveryRecordWithAListedValue) {
  const int h = MakeTable();
  const auto h16 = static_cast<int16_t>(h);
  OpenTable& t = **table::TableRegistry::Find(cx(), h);
  const uint32_t highest = t.log.highest;
  const auto& schema = Schema(h);
  std::vector<uint8_t> rec(schema.record_length);
  for (int key : {1, 3, 8, 12, 0, 2}) {
    SCOPED_TRACE(key);
    auto k = GetKeyInfo(schema, t.crypto_token, key);
    ASSERT_TRUE(k.ok());
    const size_t len = k->length;
    // The value of record r, empty when it does not exist (key 0: the number).
    auto value_of = [&](uint32_t r) -> std::vector<uint8_t> {
      if (key == 0) {
        std::vector<uint8_t> v(3);
        StoreLe24(v.data(), r);
        return v;
      }
      if (!record::ReadRecord(cx(), h, r, nullptr, rec).ok()) return {};
      auto at = rec.begin() + (k->offset - 3);
      return std::vector<uint8_t>(at, at + static_cast<long>(len));
    };
    // Values of some records (9 is deleted), and a number beyond the highest.
    std::vector<std::vector<uint8_t>> listed;
    for (uint32_t r : {3u, 9u, 17u, 40u, 160u, 190u})
      if (auto v = value_of(r); !v.empty()) listed.push_back(v);
    if (key == 0) listed.push_back(value_of(highest + 5));
    auto less = [&](const auto& a, const auto& b) { return CompareKeys(*k, a, b) < 0; };
    auto same = [&](const auto& a, const auto& b) { return CompareKeys(*k, a, b) == 0; };
    std::sort(listed.begin(), listed.end(), less);
    listed.erase(std::unique(listed.begin(), listed.end(), same), listed.end());
    std::vector<uint32_t> expected;
    for (uint32_t r = 1; r <= highest; ++r) {
      if (!record::ReadRecord(cx(), h, r, nullptr, rec).ok()) continue;
      auto v = value_of(r);
      if (std::any_of(listed.begin(), listed.end(), [&](const auto& x) { return same(x, v); }))
        expected.push_back(r);
    }
    ASSERT_FALSE(expected.empty());
    TSAB list{};
    ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &list, h16, static_cast<int16_t>(key), 1), &list)
        << list.Code;
    std::vector<uint8_t> block;
    for (const auto& x : listed) block.insert(block.end(), x.begin(), x.end());
    ASSERT_EQ(NXINCLUDERESULTSBLOCK(&list, 0, block.data(), static_cast<int32_t>(block.size())), 0);
    for (bool in_file : {false, true}) {
      if (in_file) {
        ASSERT_EQ(NXRESULTSTOHARD(&list), 0);
      }
      TSAB out{};
      ASSERT_EQ(NXRECORDSBYKEY(&out, &list), &out) << out.Code;
      EXPECT_EQ(Members(&out), expected) << (in_file ? "file" : "memory");
      NXCLEARRESULTS(&out);
    }
    NXCLEARRESULTS(&list);
  }
  // An empty list gives an empty set; a source that is not a value list, -6.
  TSAB list{}, out{}, other{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &list, h16, 3, 1), &list);
  ASSERT_EQ(NXRECORDSBYKEY(&out, &list), &out);
  EXPECT_EQ(out.ItemCount, 0);
  EXPECT_EQ(out.Kind & 7, 1);
  EXPECT_EQ(NXRECORDSBYKEY(&other, &out), nullptr);
  EXPECT_EQ(other.Code, -6);
  NXCLEARRESULTS(&out);
  NXCLEARRESULTS(&list);
  Close(h);
}

// NXRECORDSFORTWOKEYS against a brute-force scan: keys of one type and of
// two types whose orders differ (int beside word, long beside dword).
TEST_F(SourceStorageTest, RecordsForTwoKeysMatchesABruteForceScan) {
  const int h = MakeTable();
  const auto h16 = static_cast<int16_t>(h);
  OpenTable& t = **table::TableRegistry::Find(cx(), h);
  const uint32_t highest = t.log.highest;
  const auto& schema = Schema(h);
  std::vector<uint8_t> rec(schema.record_length);
  uint8_t two = 2;
  TSAB source{};
  ASSERT_EQ(NXSEARCH(nullptr, &source, h16, 3, EQUAL, &two, nullptr), &source);
  const std::vector<uint32_t> members = Members(&source);
  ASSERT_FALSE(members.empty());
  for (auto [first, second] : {std::pair{4, 5}, std::pair{5, 4}, std::pair{8, 9}, std::pair{1, 1},
                               std::pair{3, 3}}) {
    SCOPED_TRACE(::testing::Message() << first << " -> " << second);
    auto k1 = GetKeyInfo(schema, t.crypto_token, first);
    auto k2 = GetKeyInfo(schema, t.crypto_token, second);
    ASSERT_TRUE(k1.ok() && k2.ok());
    auto value_of = [&](const KeyInfo& k) {
      auto at = rec.begin() + (k.offset - 3);
      return std::vector<uint8_t>(at, at + static_cast<long>(k.length));
    };
    std::vector<std::vector<uint8_t>> wanted;
    for (uint32_t r : members) {
      ASSERT_TRUE(record::ReadRecord(cx(), h, r, nullptr, rec).ok());
      wanted.push_back(value_of(*k1));
    }
    std::vector<uint32_t> expected;
    for (uint32_t r = 1; r <= highest; ++r) {
      if (!record::ReadRecord(cx(), h, r, nullptr, rec).ok()) continue;
      auto v = value_of(*k2);
      if (std::any_of(wanted.begin(), wanted.end(),
                      [&](const auto& x) { return CompareKeys(*k2, x, v) == 0; }))
        expected.push_back(r);
    }
    TSAB out{};
    ASSERT_EQ(NXRECORDSFORTWOKEYS(&out, &source, static_cast<int16_t>(first), EQUAL,
                                  static_cast<int16_t>(second)),
              &out)
        << out.Code;
    EXPECT_EQ(Members(&out), expected);
    NXCLEARRESULTS(&out);
  }
  NXCLEARRESULTS(&source);
  Close(h);
}

// A search whose result record is its own file-stored source replaces the
// source: the old temporary file is deleted and the new set is the answer.
// A failing one leaves the source as it was, with the code at offset 4.
TEST_F(SourceStorageTest, AResultThatIsItsFileStoredSourceReplacesIt) {
  const int h = MakeTable();
  const auto h16 = static_cast<int16_t>(h);
  uint8_t zero = 0, two = 2;
  const int files_before = FilesIn(tmp_dir());
  TSAB set{}, expected{};
  ASSERT_EQ(NXSEARCH(nullptr, &set, h16, 3, NOT_EQUAL, &zero, nullptr), &set);
  ASSERT_EQ(NXSUBSEARCH(&set, &expected, h16, 3, EQUAL, &two, nullptr), &expected);
  ASSERT_EQ(NXRESULTSTOHARD(&set), 0);
  ASSERT_EQ(StorageOf(set), 2);
  ASSERT_EQ(FilesIn(tmp_dir()), files_before + 1);

  const int32_t before = set.ItemCount;
  EXPECT_EQ(NXSUBSEARCH(&set, &set, h16, 3, 0, &two, nullptr), nullptr);  // invalid operation
  EXPECT_EQ(set.Code, -49);
  EXPECT_EQ(StorageOf(set), 2);
  EXPECT_EQ(set.ItemCount, before);
  EXPECT_EQ(FilesIn(tmp_dir()), files_before + 1);

  ASSERT_EQ(NXSUBSEARCH(&set, &set, h16, 3, EQUAL, &two, nullptr), &set);
  EXPECT_EQ(Members(&set), Members(&expected));
  EXPECT_EQ(FilesIn(tmp_dir()), files_before);
  NXCLEARRESULTS(&set);
  NXCLEARRESULTS(&expected);
  Close(h);
}

// A result record handed over with stale bytes (never cleared) is zeroed,
// not taken for content, by every search.
TEST_F(SourceStorageTest, AResultRecordWithStaleBytesIsZeroedNotFreed) {
  const int h = MakeTable();
  const auto h16 = static_cast<int16_t>(h);
  uint8_t two = 2;
  TSAB stale;
  std::memset(&stale, 0x5A, sizeof stale);
  stale.Kind = 1 | (1 << 3);  // claims a record set in memory at a made-up address
  ASSERT_EQ(NXSEARCH(nullptr, &stale, h16, 3, EQUAL, &two, nullptr), &stale);
  EXPECT_GT(stale.ItemCount, 0);
  NXCLEARRESULTS(&stale);
  std::memset(&stale, 0x5A, sizeof stale);
  stale.Kind = 1 | (1 << 3);
  EXPECT_EQ(NXSEARCH(nullptr, &stale, h16, 3, 0, &two, nullptr), nullptr);
  EXPECT_EQ(stale.Code, -49);
  EXPECT_EQ(stale.Kind, 0);
  Close(h);
}

}  // namespace
}  // namespace nx::query
