#pragma once
// Test helpers for result sets: a table with one keyed field of each element
// type, records with seeded random values (NULLs included), and a few calls
// that read a result back.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/update.h"
#include "engine/record/record_store.h"
#include "engine/table/element_types.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "nxcore.h"

namespace nx::query::testing {

// Fields 1..12: one of each element type (char 6, array 4, the rest their
// fixed widths), each a key with NULL allowed (array: no key).
inline std::vector<table::CallerElement> EveryTypeTable() {
  std::vector<table::CallerElement> e;
  const char* names[] = {"C", "A", "B", "I", "W", "D", "N", "L", "Dw", "F", "Cu", "Db"};
  for (uint8_t t = 0; t < 12; ++t) {
    uint16_t width = t == 0 ? 6 : t == 1 ? 4 : 0;
    uint8_t flags = t == 1 ? 0x00 : 0x81;
    e.push_back(table::El(names[t], 0, t, width, flags));
  }
  return e;
}

class ResultsTest : public nx::testing::EngineTest {
 protected:
  std::string Name(const char* base) { return dir().Join(base); }

  int Create(const char* base) {
    auto e = EveryTypeTable();
    auto h = table::CreateTable(cx(), Name(base), e, "", "", "", 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  int Open(const char* base) {
    auto h = table::OpenTableByName(cx(), Name(base), "", "", 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  void Close(int h) { EXPECT_TRUE(table::CloseTable(cx(), h).ok()); }

  const table::TableSchema& Schema(int h) {
    return (*table::TableRegistry::Find(cx(), h))->schema;
  }

  // A record of random values; about one field in six is NULL.
  std::vector<uint8_t> RandomRecord(int h, std::mt19937& rng) {
    const auto& s = Schema(h);
    std::vector<uint8_t> rec(s.record_length, 0);
    EXPECT_TRUE(record::NullRecord(cx(), h, rec).ok());
    for (const auto& f : s.fields) {
      if (rng() % 6 == 0 && f.null_allowed) continue;
      uint8_t* p = rec.data() + f.offset;
      switch (f.type) {
        case table::ElementType::kChar:
          for (uint32_t i = 0; i < f.width; ++i) p[i] = static_cast<uint8_t>(i < 2 ? 'a' + rng() % 4 : ' ');
          break;
        case table::ElementType::kArray:
          for (uint32_t i = 0; i < f.width; ++i) p[i] = static_cast<uint8_t>(rng() % 3);
          break;
        case table::ElementType::kFloat: {
          float v = static_cast<float>(static_cast<int>(rng() % 21) - 10) / 4.0f;
          uint32_t u;
          std::memcpy(&u, &v, 4);
          StoreLe32(p, u);
          break;
        }
        case table::ElementType::kDouble: {
          double v = static_cast<double>(static_cast<int>(rng() % 21) - 10) / 4.0;
          uint64_t u;
          std::memcpy(&u, &v, 8);
          StoreLe64(p, u);
          break;
        }
        case table::ElementType::kDate:
          StoreLe16(p, static_cast<uint16_t>(1 + rng() % 8));
          break;
        default:
          for (uint32_t i = 0; i < f.width; ++i) p[i] = static_cast<uint8_t>(i == 0 ? rng() % 5 : 0);
          break;
      }
    }
    return rec;
  }

  void AddRandom(int h, int n, std::mt19937& rng) {
    for (int i = 0; i < n; ++i) {
      auto rec = RandomRecord(h, rng);
      auto r = record::AddRecord(cx(), h, rec);
      ASSERT_TRUE(r.ok()) << static_cast<int>(r.code());
    }
  }

  // Folds the log into the constant part and builds the indexes; reopens.
  int Update(const char* base, int h) {
    Close(h);
    Status s = log::UpdateTable(cx(), Name(base), "", "", true, false);
    EXPECT_TRUE(s.ok()) << static_cast<int>(s.code());
    return Open(base);
  }

  // Record numbers of an open-able record set, through the cursor.
  std::vector<uint32_t> Members(TSAB* sab) {
    uint16_t list[] = {0};
    EXPECT_EQ(NXOPENRESULTS(sab, 0, list, 1), 0);
    std::vector<uint32_t> out;
    std::vector<uint8_t> buf(4 * 100);
    for (;;) {
      int32_t n = NXREADRESULTS(sab, buf.data(), static_cast<uint32_t>(buf.size()));
      EXPECT_GE(n, 0);
      if (n <= 0) break;
      for (int32_t i = 0; i < n; i += 4) out.push_back(LoadLe32(buf.data() + i));
    }
    NXCLOSERESULTS(sab);
    return out;
  }

  // A record set of table h holding exactly |records|.
  void MakeSet(TSAB* sab, int h, const std::vector<uint32_t>& records) {
    ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, sab, static_cast<int16_t>(h), 0, 0), sab);
    std::vector<uint8_t> block(records.size() * 4);
    for (size_t i = 0; i < records.size(); ++i) StoreLe32(block.data() + 4 * i, records[i]);
    ASSERT_EQ(NXINCLUDERESULTSBLOCK(sab, 0, block.data(), static_cast<int32_t>(block.size())), 0);
  }
};

}  // namespace nx::query::testing
