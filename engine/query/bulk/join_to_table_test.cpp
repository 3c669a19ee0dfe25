// Copying a join into a table: the joined tables keep their text in
// different code pages (one OEM 866, one ANSI 1251), and every text column
// reaches the target converted from its own table's code page to the
// target's, untouched where the two agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/record/record_store.h"
#include "engine/table/open_table.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using Word = std::array<uint8_t, 6>;

// Two six-letter Cyrillic words in each code page, byte by byte.
struct Spelling {
  Word oem, ansi;
};
const Spelling kPrivet{{0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2},   // "Привет"
                       {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}};
const Spelling kMoskva{{0x8C, 0xAE, 0xE1, 0xAA, 0xA2, 0xA0},   // "Москва"
                       {0xCC, 0xEE, 0xF1, 0xEA, 0xE2, 0xE0}};

// The two text fields' offsets in the target record, for the row callback.
struct Placement {
  uint32_t first = 0, second = 0;
};

// The row holds the listed columns back to back: the OEM table's word, then
// the ANSI table's.
int32_t PlaceWords(const void* row, void* record, void* user) {
  const auto* p = static_cast<const Placement*>(user);
  const auto* in = static_cast<const uint8_t*>(row);
  auto* out = static_cast<uint8_t*>(record);
  std::memcpy(out + p->first, in, 6);
  std::memcpy(out + p->second, in + 6, 6);
  return 1;
}

class JoinToTableTest : public nx::testing::EngineTest {
 protected:
  // Fields: 1 K word key, 2 T char 6.
  int CreateSource(const char* base, uint16_t flags) {
    std::vector<table::CallerElement> e{table::El("K", 0, 4, 0, 0x81),
                                        table::El("T", 0, 0, 6, 0x00)};
    auto h = table::CreateTable(cx(), dir().Join(base), e, "", "", "", flags);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  void AddWord(int h, uint16_t key, const Word& w) {
    const auto& s = Schema(h);
    std::vector<uint8_t> rec(s.record_length, 0);
    ASSERT_TRUE(record::NullRecord(cx(), h, rec).ok());
    StoreLe16(rec.data() + s.fields[0].offset, key);
    std::memcpy(rec.data() + s.fields[1].offset, w.data(), w.size());
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  const table::TableSchema& Schema(int h) { return (*table::TableRegistry::Find(cx(), h))->schema; }
  void MakeSet(TSAB* sab, int h, const std::vector<uint32_t>& records) {
    ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, sab, static_cast<int16_t>(h), 0, 0), sab);
    std::vector<uint8_t> block(records.size() * 4);
    for (size_t i = 0; i < records.size(); ++i) StoreLe32(block.data() + 4 * i, records[i]);
    ASSERT_EQ(NXINCLUDERESULTSBLOCK(sab, 0, block.data(), static_cast<int32_t>(block.size())), 0);
  }
};

TEST_F(JoinToTableTest, EachTextColumnIsConvertedFromItsOwnTablesCodePage) {
  const int oem = CreateSource("oem", 0);
  const int ansi = CreateSource("ansi", table::create_flags::kWindowsCharset);
  ASSERT_FALSE(Schema(oem).windows_charset);
  ASSERT_TRUE(Schema(ansi).windows_charset);
  // Key 1 pairs "Привет" with "Москва", key 2 "Москва" with itself.
  AddWord(oem, 1, kPrivet.oem);
  AddWord(oem, 2, kMoskva.oem);
  AddWord(ansi, 1, kMoskva.ansi);
  AddWord(ansi, 2, kMoskva.ansi);
  TSAB so{}, sa{}, join{};
  MakeSet(&so, oem, {1, 2});
  MakeSet(&sa, ansi, {1, 2});
  ASSERT_EQ(NXTABLESJOIN(&join, &so, 1, EQUAL, &sa, 1, nullptr, 0, 0), &join);
  ASSERT_EQ(join.ItemCount, 2);
  ASSERT_EQ(reinterpret_cast<const TJOINSAB*>(&join)->Kind & 0x40, 0);  // the OEM table first

  // Join elements: the OEM table's record number 0, K 1, T 2; the ANSI
  // table's record number 3, K 4, T 5.
  const uint16_t list[] = {2, 5};
  struct Case {
    const char* name;
    uint16_t target_flags;
    bool ansi_target;
  };
  const Case cases[] = {{"dst866", 0, false},
                        {"dst1251", table::create_flags::kWindowsCharset, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<table::CallerElement> e{table::El("A", 0, 0, 6, 0x00),
                                        table::El("B", 0, 0, 6, 0x00)};
    auto h = table::CreateTable(cx(), dir().Join(c.name), e, "", "", "", c.target_flags);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    const int target = *h;
    const auto& ts = Schema(target);
    ASSERT_EQ(ts.windows_charset, c.ansi_target);
    Placement place{ts.fields[0].offset, ts.fields[1].offset};
    ASSERT_EQ(NXRESULTSTOTABLE(&join, static_cast<int16_t>(target), PlaceWords, nullptr, &place,
                               list, 2, 0, 0),
              0);

    // Read back: the pairs by key 1 and 2, in whichever order they were added.
    const auto spell = [&](const Spelling& s) { return c.ansi_target ? s.ansi : s.oem; };
    std::vector<std::pair<Word, Word>> expected{{spell(kPrivet), spell(kMoskva)},
                                                {spell(kMoskva), spell(kMoskva)}};
    std::vector<std::pair<Word, Word>> got;
    std::vector<uint8_t> rec(ts.record_length);
    for (uint32_t r = 1; r <= 2; ++r) {
      ASSERT_TRUE(record::ReadRecord(cx(), target, r, nullptr, rec).ok());
      Word a{}, b{};
      std::memcpy(a.data(), rec.data() + ts.fields[0].offset, 6);
      std::memcpy(b.data(), rec.data() + ts.fields[1].offset, 6);
      got.emplace_back(a, b);
    }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(table::CloseTable(cx(), target).ok());
  }
  NXCLEARRESULTS(&join);
  NXCLEARRESULTS(&so);
  NXCLEARRESULTS(&sa);
  ASSERT_TRUE(table::CloseTable(cx(), oem).ok());
  ASSERT_TRUE(table::CloseTable(cx(), ansi).ok());
}

}  // namespace
}  // namespace nx::query
