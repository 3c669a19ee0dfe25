// The table update: renumbering, an empty log, indexes rebuilt, and crash
// safety: a child killed at seeded points of the file layer during an update
// always leaves a table that opens, is consistent, and holds all the records
// of before or of after.
#include "engine/log/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/key_info.h"
#include "engine/query/search/index_key_search.h"
#include "engine/query/search/sab.h"
#include "engine/query/search/searches.h"
#include "engine/record/record_reader.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::log {
namespace {

// Record operations on a copy of a record value.
[[maybe_unused]] StatusOr<record::AddResult> AddCopy(Context& cx, int h, std::vector<uint8_t> r) {
  return record::AddRecord(cx, h, r);
}
[[maybe_unused]] StatusOr<record::AddResult> ModifyCopy(Context& cx, int h, uint32_t n,
                                                        std::vector<uint8_t> r) {
  return record::ModifyRecord(cx, h, n, r);
}

using table::El;

// K char 8 unique key | V word key with duplicates.
std::vector<table::CallerElement> Elements() {
  return {El("K", 0, 0, 8, 0x02), El("V", 0, 4, 0, 0x01)};
}

std::vector<uint8_t> Rec(int k, uint16_t v) {
  std::vector<uint8_t> r(10, ' ');
  std::string text = "k" + std::to_string(k);
  std::memcpy(r.data(), text.data(), text.size());
  StoreLe16(r.data() + 8, v);
  return r;
}

class UpdateTest : public nx::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    query::InstallIndexKeySearch();
    InstallUpdateRecovery();
  }

  // Every current record, in record-number order.
  std::vector<std::vector<uint8_t>> Records(int h) {
    std::vector<std::vector<uint8_t>> out;
    uint8_t state[16];
    EXPECT_TRUE(table::TableState(cx(), h, state).ok());
    auto t = table::TableRegistry::Find(cx(), h);
    uint32_t highest = (*t)->log.highest;
    for (uint32_t r = 1; r <= highest; ++r) {
      std::vector<uint8_t> rec(10);
      Status s = record::ReadRecord(cx(), h, r, nullptr, rec);
      if (s.code() == Code::kRecordDeleted) continue;
      EXPECT_TRUE(s.ok()) << r << " " << static_cast<int>(s.code());
      out.push_back(rec);
    }
    return out;
  }

  // Every index entry names a constant-part record holding its value, and
  // every current record is found by a search of each key for its value.
  void CheckConsistent(int h) {
    OpenTable* t = *table::TableRegistry::Find(cx(), h);
    ASSERT_TRUE(t->indexes_valid);
    for (int key : {1, 2}) {
      SCOPED_TRACE(key);
      auto info = query::GetKeyInfo(t->schema, t->crypto_token, key);
      ASSERT_TRUE(info.ok());
      if (t->const_count > 0) {
        auto reader = query::IndexKeyReader::Open(cx(), t->file(table::FileType::kIndex), *info);
        ASSERT_TRUE(reader.ok()) << static_cast<int>(reader.code());
        ASSERT_EQ(reader->size(), t->const_count);
        std::vector<uint8_t> stored(t->schema.stored_length());
        Status s = reader->ForEachEntry(0, reader->size(), [&](std::span<const uint8_t> v,
                                                               uint32_t r) {
          EXPECT_TRUE(record::ReadConstRecord(cx(), *t, r, stored).ok()) << r;
          EXPECT_EQ(0, std::memcmp(stored.data() + info->offset, v.data(), v.size())) << r;
          return true;
        });
        ASSERT_TRUE(s.ok());
      }
      auto t2 = table::TableRegistry::Find(cx(), h);
      uint32_t highest = (*t2)->log.highest;
      for (uint32_t r = 1; r <= highest; ++r) {
        std::vector<uint8_t> rec(10);
        if (!record::ReadRecord(cx(), h, r, nullptr, rec).ok()) continue;
        std::vector<uint8_t> value(rec.begin() + (info->offset - 3),
                                   rec.begin() + (info->offset - 3 + info->length));
        if (info->is_text()) value.push_back(0);
        uint8_t sab[query::kSabSize] = {};
        ASSERT_TRUE(query::SearchRecords(cx(), nullptr, sab, h, key, 2, value.data(), nullptr,
                                         false)
                        .ok());
        const auto& bm = query::Sab(sab).content()->bytes;
        EXPECT_TRUE(bm[r / 8] >> (r % 8) & 1) << "record " << r << " not found by key " << key;
        query::ClearSab(sab);
      }
    }
  }

  // A table with a constant part of 300 records and a log of 180 changes.
  void MakeTable(const std::string& name) {
    auto els = Elements();
    auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
    ASSERT_TRUE(h.ok());
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(AddCopy(cx(), *h, Rec(i, i % 17)).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    ASSERT_TRUE(UpdateTable(cx(), name, "", "", true, false).ok());
    h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    for (int i = 300; i < 400; ++i) ASSERT_TRUE(AddCopy(cx(), *h, Rec(i, i % 13)).ok());
    for (uint32_t r = 2; r <= 100; r += 2) ASSERT_TRUE(ModifyCopy(cx(), *h, r, Rec(1000 + static_cast<int>(r), 3)).ok());
    for (uint32_t r = 5; r <= 150; r += 5) ASSERT_TRUE(record::DeleteRecord(cx(), *h, r).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
};

TEST_F(UpdateTest, RenumbersAndEmptiesTheLog) {
  std::string name = dir().Join("three");
  auto els = Elements();
  auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
  ASSERT_TRUE(h.ok());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(AddCopy(cx(), *h, Rec(i, 1)).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), *h, 2).ok());
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  ASSERT_TRUE(UpdateTable(cx(), name, "", "", true, false).ok());
  h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  uint8_t state[16];
  ASSERT_TRUE(table::TableState(cx(), *h, state).ok());
  EXPECT_EQ(LoadLe32(state), 2u);       // constant part
  EXPECT_EQ(LoadLe32(state + 4), 0u);   // added
  EXPECT_EQ(LoadLe32(state + 12), 0u);  // deleted
  auto recs = Records(*h);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], Rec(1, 1));
  EXPECT_EQ(recs[1], Rec(3, 1));  // the former third is number 2
  ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  // An empty log: nothing changes.
  auto before = os::ReadWholeFile(name + ".ndt");
  ASSERT_TRUE(UpdateTable(cx(), name, "", "", false, false).ok());
  EXPECT_EQ(*os::ReadWholeFile(name + ".ndt"), *before);
}

TEST_F(UpdateTest, AKilledUpdateLeavesAllOldOrAllNewContents) {
  uint32_t seed = std::random_device{}();
  if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
  std::printf("update kill seed %u (set NX_TEST_SEED to repeat)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  std::string pristine_dir = dir().MakeSubdir("pristine");
  std::string pristine = pristine_dir + "/crash";
  ASSERT_NO_FATAL_FAILURE(MakeTable(pristine));
  const char* kExt[] = {".nxb", ".nas", ".ndt", ".ndn", ".ndr"};
  auto copy_to = [&](const std::string& d) {
    for (const char* e : kExt) {
      auto bytes = os::ReadWholeFile(pristine + e);
      ASSERT_TRUE(bytes.ok()) << e;
      ASSERT_TRUE(os::ReplaceFileContents(d + "/crash" + e, *bytes).ok());
    }
  };
  // The contents every outcome must hold, and the counts of a whole update.
  auto h = table::OpenTableByName(cx(), pristine, "", "", 0);
  ASSERT_TRUE(h.ok());
  auto expected = Records(*h);
  uint32_t old_const = (*table::TableRegistry::Find(cx(), *h))->const_count;
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  std::sort(expected.begin(), expected.end());

  std::string dry = dir().MakeSubdir("dry");
  ASSERT_NO_FATAL_FAILURE(copy_to(dry));
  uint32_t counts[3];
  {
    os::ScopedFaultInjection guard;
    os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
    ASSERT_TRUE(UpdateTable(cx(), dry + "/crash", "", "", true, false).ok());
    counts[0] = os::FaultInjector::Count(os::FaultOp::kWrite);
    counts[1] = os::FaultInjector::Count(os::FaultOp::kFlush);
    counts[2] = os::FaultInjector::Count(os::FaultOp::kRename);
  }
  ASSERT_GT(counts[2], 3u);
  const os::FaultOp kOps[] = {os::FaultOp::kWrite, os::FaultOp::kFlush, os::FaultOp::kRename};

  int killed = 0, finished = 0, old_state = 0;
  for (int run = 0; run < 60; ++run) {
    int which = static_cast<int>(rng() % 3);
    uint32_t n = 1 + rng() % counts[which];
    SCOPED_TRACE("run " + std::to_string(run) + " op " + std::to_string(which) + " n " +
                 std::to_string(n));
    std::string d = dir().MakeSubdir("run" + std::to_string(run));
    ASSERT_NO_FATAL_FAILURE(copy_to(d));
    std::string name = d + "/crash";
    auto child = nx::testing::RunInChild([&] {
      os::FaultInjector::ExitAtNth(kOps[which], n, 77);
      Status s = UpdateTable(cx(), name, "", "", true, false);
      return s.ok() ? 0 : 1;
    });
    ASSERT_TRUE(child.exited);
    ASSERT_TRUE(child.exit_code == 77 || child.exit_code == 0) << child.exit_code;
    (child.exit_code == 77 ? killed : finished)++;

    auto opened = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.code());
    auto got = Records(*opened);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    OpenTable* t = *table::TableRegistry::Find(cx(), *opened);
    if (t->log.entries() != 0) {
      EXPECT_EQ(t->const_count, old_const);  // all old
      ++old_state;
    } else {
      EXPECT_EQ(t->const_count, expected.size());  // all new
    }
    ASSERT_NO_FATAL_FAILURE(CheckConsistent(*opened));
    ASSERT_TRUE(table::CloseTable(cx(), *opened).ok());
    // No file of the update is left behind.
    for (const char* e : {".nd$", ".na$", ".$dn", ".$dr", ".nu$"})
      EXPECT_FALSE(os::ReadWholeFile(name + e).ok()) << e;
  }
  std::printf("update kill runs: %d killed (%d left the old state), %d finished\n", killed,
              old_state, finished);
  EXPECT_GE(killed, 50);
}

}  // namespace
}  // namespace nx::log
