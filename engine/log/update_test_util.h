#pragma once
// The update tests' fixture: a two-key table (K char 8 unique, V word key)
// with a constant part and a log, its current records, and a consistency
// check of its indexes against its records.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/update.h"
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

namespace nx::log::update_testing {

// Record operations on a copy of a record value.
inline StatusOr<record::AddResult> AddCopy(Context& cx, int h, std::vector<uint8_t> r) {
  return record::AddRecord(cx, h, r);
}
inline StatusOr<record::AddResult> ModifyCopy(Context& cx, int h, uint32_t n,
                                              std::vector<uint8_t> r) {
  return record::ModifyRecord(cx, h, n, r);
}

using table::El;

// K char 8 unique key | V word key with duplicates.
inline std::vector<table::CallerElement> Elements() {
  return {El("K", 0, 0, 8, 0x02), El("V", 0, 4, 0, 0x01)};
}

inline std::vector<uint8_t> Rec(int k, uint16_t v) {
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
  void MakeTable(const std::string& name, const char* crypto_key = "") {
    auto els = Elements();
    auto h = table::CreateTable(cx(), name, els, crypto_key, "", "", 0);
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

  // Copies the table |pristine| into fresh directories and runs |op| on each
  // copy in a child killed at a seeded write, flush or rename of the file
  // layer (their counts taken by a dry run first); then calls |check| with the
  // copy's table name. Gives the number of runs whose child was killed.
  int KillRounds(const std::string& pristine, int rounds,
                 const std::function<Status(const std::string&)>& op,
                 const std::function<void(const std::string&)>& check) {
    uint32_t seed = std::random_device{}();
    if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
    std::printf("kill seed %u (set NX_TEST_SEED to repeat)\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const char* kExt[] = {".nxb", ".nas", ".ndt", ".ndn", ".ndr"};
    auto copy_to = [&](const std::string& d) {
      for (const char* e : kExt) {
        auto bytes = os::ReadWholeFile(pristine + e);
        EXPECT_TRUE(bytes.ok()) << e;
        if (bytes.ok()) {
          EXPECT_TRUE(os::ReplaceFileContents(d + "/crash" + e, *bytes).ok());
        }
      }
    };
    static int dirs = 0;
    std::string dry = dir().MakeSubdir("dry" + std::to_string(++dirs));
    copy_to(dry);
    const os::FaultOp kOps[] = {os::FaultOp::kWrite, os::FaultOp::kFlush, os::FaultOp::kRename};
    uint32_t counts[3];
    {
      os::ScopedFaultInjection guard;
      os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
      EXPECT_TRUE(op(dry + "/crash").ok());
      for (int i = 0; i < 3; ++i) counts[i] = os::FaultInjector::Count(kOps[i]);
    }
    EXPECT_GT(counts[2], 3u);
    int killed = 0;
    for (int run = 0; run < rounds && !::testing::Test::HasFatalFailure(); ++run) {
      int which = static_cast<int>(rng() % 3);
      uint32_t n = 1 + rng() % counts[which];
      SCOPED_TRACE("run " + std::to_string(run) + " op " + std::to_string(which) + " n " +
                   std::to_string(n));
      std::string d = dir().MakeSubdir("run" + std::to_string(dirs) + "_" + std::to_string(run));
      copy_to(d);
      std::string name = d + "/crash";
      auto child = nx::testing::RunInChild([&] {
        os::FaultInjector::ExitAtNth(kOps[which], n, 77);
        return op(name).ok() ? 0 : 1;
      });
      EXPECT_TRUE(child.exited);
      EXPECT_TRUE(child.exit_code == 77 || child.exit_code == 0) << child.exit_code;
      if (child.exit_code == 77) ++killed;
      check(name);
      // No file of the switch is left behind.
      for (const char* e : {".nd$", ".na$", ".$dn", ".$dr", ".nu$", ".ni$"})
        EXPECT_FALSE(os::ReadWholeFile(name + e).ok()) << e;
    }
    return killed;
  }
};

}  // namespace nx::log::update_testing
