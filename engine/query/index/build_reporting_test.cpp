// What index builds tell their host: the progress of every key (kind, name,
// total, steps adding up to the total), the information texts of the outcome,
// and the disk-space check that refuses a build before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/messages.h"
#include "engine/log/update.h"
#include "engine/os/file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/index/space_check.h"
#include "engine/query/search/index_key_search.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"

namespace nx::query {
namespace {

using table::El;

// What the recording callbacks saw, in order.
struct Event {
  enum Kind { kStart, kStep, kDone, kInfo } kind;
  std::string text;  // start: the name; info: the formatted text
  int32_t a = 0;     // start: total; step: amount; info: message number
  int32_t b = 0;     // start: kind
};
std::vector<Event> g_events;

int32_t OnStart(const char* name, int32_t total, int32_t kind) {
  g_events.push_back({Event::kStart, name != nullptr ? name : "", total, kind});
  return 0;
}
int32_t OnStep(int32_t amount) {
  g_events.push_back({Event::kStep, "", amount, 0});
  return 0;
}
int32_t OnDone() {
  g_events.push_back({Event::kDone, "", 0, 0});
  return 0;
}
int32_t OnInfo(intptr_t a, int32_t b, int32_t c, int32_t message) {
  g_events.push_back({Event::kInfo, FormatInfo(message, a, b, c), message, 0});
  return 0;
}

// Free space as the test says.
class FakeDisks : public DiskProbe {
 public:
  StatusOr<DiskFacts> Facts(const std::string& dir) override {
    return dir.starts_with(temp_dir) ? temp : work;
  }
  bool SameDisk(const std::string&, const std::string&) override { return same; }

  std::string temp_dir;
  DiskFacts work, temp;
  bool same = true;
};

class BuildReportingTest : public nx::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    InstallIndexKeySearch();
    CallbackFields fields;
    fields.info = &OnInfo;
    fields.progress_start = &OnStart;
    fields.progress_step = &OnStep;
    fields.progress_done = &OnDone;
    cx().callbacks().Set(fields);
    g_events.clear();
  }
  void TearDown() override {
    SetDiskProbe(nullptr);
    EngineTest::TearDown();
  }

  // Code char 6 key | Qty word unique | Pair group (Code, Qty) key |
  // Pre substring (Code 1..2) key; |n| records in the constant part, the
  // |doublets| after record 1 sharing its Qty 0. The records are written
  // while Qty is a key with duplicates, which then becomes unique in the
  // description.
  // With |pad| above 0 an array field of that width follows Qty.
  std::string MakeTable(const std::string& base, int n, int doublets = 0, uint16_t pad = 0) {
    std::string name = dir().Join(base);
    std::vector<table::CallerElement> els = {El("Code", 0, 0, 6, 0x01), El("Qty", 0, 4, 0, 0x01),
                                             El("Pair", 1, 0, 2, 0x01, 1),
                                             El("Pre", 2, 2, 1, 0x01, 1)};
    if (pad > 0) els.insert(els.begin() + 2, El("Pad", 0, 1, pad, 0x00));
    auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
    EXPECT_TRUE(h.ok());
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> r(8 + pad, ' ');
      std::string code = "c" + std::to_string(1000 + i);
      std::memcpy(r.data(), code.data(), 5);
      StoreLe16(r.data() + 6, static_cast<uint16_t>(i < doublets + 1 ? 0 : i));
      EXPECT_TRUE(record::AddRecord(cx(), *h, r).ok());
    }
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    // Into the constant part, without a build.
    EXPECT_TRUE(log::UpdateTable(cx(), name, "", "", /*rebuild_indexes=*/false, false).ok());
    auto desc = os::ReadWholeFile(name + ".nxb");
    EXPECT_TRUE(desc.ok());
    std::vector<uint8_t> unique = *desc;
    uint8_t& kinds = unique[48 + 16 + 10];  // Qty's type and key kind
    kinds = static_cast<uint8_t>((kinds & 0xCF) | (2 << 4));
    EXPECT_TRUE(os::ReplaceFileContents(name + ".nxb", unique).ok());
    g_events.clear();
    return name;
  }
};

TEST_F(BuildReportingTest, EveryKeyReportsItsProgressAndTheOutcomeIsTold) {
  const int n = 300;
  struct Expected {
    const char* name;
    int kind;
    int32_t total;
  };
  struct Case {
    const char* what;
    uint16_t pad;
    Expected keys[4];
  };
  // A data file that is small against the keys' entries is read once per key
  // (each total counts that pass); a large one once for all keys, counted in
  // the first key's total.
  const Case kCases[] = {
      {"a pass per key", 0, {{"Code", 1, 2 * n}, {"Qty", 1, 2 * n}, {"Pair", 2, 2 * n},
                             {"Pre", 3, 2 * n}}},
      {"one shared pass", 200, {{"Code", 1, 2 * n}, {"Qty", 1, n}, {"Pair", 2, n},
                                {"Pre", 3, n}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string name = MakeTable(std::string("prog") + std::to_string(c.pad), n, 0, c.pad);
    auto denied = BuildIndexes(cx(), name, "", "", false, false);
    ASSERT_TRUE(denied.ok()) << static_cast<int>(denied.code());
    EXPECT_EQ(*denied, 0);
    size_t at = 0;
    for (const Expected& k : c.keys) {
      SCOPED_TRACE(k.name);
      ASSERT_LT(at, g_events.size());
      ASSERT_EQ(g_events[at].kind, Event::kStart);
      EXPECT_EQ(g_events[at].text, k.name);
      EXPECT_EQ(g_events[at].a, k.total);
      EXPECT_EQ(g_events[at].b, k.kind);
      int64_t done = 0;
      int steps = 0;
      for (++at; at < g_events.size() && g_events[at].kind == Event::kStep; ++at) {
        EXPECT_GT(g_events[at].a, 0);
        done += g_events[at].a;
        ++steps;
      }
      EXPECT_EQ(done, k.total);
      EXPECT_GT(steps, 1);  // it advances, not only at the end
      ASSERT_LT(at, g_events.size());
      EXPECT_EQ(g_events[at].kind, Event::kDone);
      ++at;
    }
    ASSERT_EQ(at + 1, g_events.size());
    EXPECT_EQ(g_events[at].kind, Event::kInfo);
    EXPECT_EQ(g_events[at].a, 3);
    EXPECT_EQ(g_events[at].text, "4 key(s) indexed");
  }
}

TEST_F(BuildReportingTest, InformationTextsTellNoKeyAndDeniedRecords) {
  // No key at all.
  std::string plain = dir().Join("plain");
  std::vector<table::CallerElement> els = {El("A", 0, 4, 0, 0)};
  auto h = table::CreateTable(cx(), plain, els, "", "", "", 0);
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  g_events.clear();
  ASSERT_TRUE(BuildIndexes(cx(), plain, "", "", false, false).ok());
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].text, "Success. No key found");

  // Two records repeat record 1's unique value: both are denied and saved.
  std::string name = MakeTable("denied", 20, 2);
  auto denied = BuildIndexes(cx(), name, "", "", false, true);
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(*denied, 2);
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events.back().a, 4);
  EXPECT_EQ(g_events.back().text, "4 key(s) indexed.\n2 denyed record(s) out to table " +
                                      net_dir() + "/PROBLEM");
}

TEST_F(BuildReportingTest, ShortDiskSpaceRefusesTheBuildBeforeWriting) {
  std::string name = MakeTable("space", 4);
  const std::string nas = name + ".nas";
  auto before = os::ReadWholeFile(nas);
  ASSERT_TRUE(before.ok());

  // N = 4: L = 2, B = 2. Regions B * (K + 3) + N * (K + 3) for Code (K 6),
  // Qty (2), Pair (8), Pre (2): 54 + 30 + 66 + 30 = 180, plus 12 a key: 228
  // bytes. The sort fits the heap: no temporary space.
  FakeDisks disks;
  disks.temp_dir = tmp_dir();
  SetDiskProbe(&disks);
  struct Case {
    const char* what;
    bool same;
    DiskFacts work, temp;
    bool refused;
    const char* text;
  };
  const Case kCases[] = {
      {"one disk, short", true, {100, 1}, {0, 1}, true, "It's needed about 1 Kb free disk space"},
      {"one disk, short in whole units", true, {4095, 4096}, {0, 1}, true,
       "It's needed about 4 Kb free disk space"},
      {"two disks, work short", false, {227, 1}, {1 << 20, 512}, true,
       "It's needed about 1 Kb work disk\n and 0 Kb temp.disk avaliable space"},
      {"one disk, room", true, {228, 1}, {0, 1}, false, ""},
      {"two disks, room", false, {4096, 4096}, {0, 4096}, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    disks.same = c.same;
    disks.work = c.work;
    disks.temp = c.temp;
    g_events.clear();
    auto r = BuildIndexes(cx(), name, "", "", /*check_space=*/true, false);
    if (c.refused) {
      EXPECT_EQ(r.code(), Code::kNoDiskSpace);
      ASSERT_EQ(g_events.size(), 1u);
      EXPECT_EQ(g_events[0].kind, Event::kInfo);
      EXPECT_EQ(g_events[0].text, c.text);
      EXPECT_EQ(*os::ReadWholeFile(nas), *before);  // nothing written
    } else {
      EXPECT_TRUE(r.ok()) << static_cast<int>(r.code());
    }
  }
  // Without the flag the disks are not asked.
  disks.work = {0, 1};
  disks.same = true;
  EXPECT_TRUE(BuildIndexes(cx(), name, "", "", false, false).ok());
}

TEST_F(BuildReportingTest, SortNeedsTemporarySpaceOnlyBeyondTheHeap) {
  auto free_heap = cx().main_heap().FreeBytes();
  ASSERT_TRUE(free_heap.ok());
  ASSERT_GT(*free_heap, 262144u);
  const uint64_t half = (*free_heap - 262144) / 2;
  struct Case {
    uint64_t n, entry, expected;
  };
  const Case kCases[] = {
      {0, 5, 0},
      {1000, 11, 0},
      {(half - 1) / 5, 5, 0},
      {half / 5 + 1, 5, 2 * (half / 5 + 1) * 5},
      {10000000, 7, 140000000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(SortTempBytes(cx(), c.n, c.entry), c.expected);
  }
}

}  // namespace
}  // namespace nx::query
