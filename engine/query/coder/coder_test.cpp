// Coders: loading from a table, lookups both ways, dumps, handles and the
// loading failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/query/results/results_test_util.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using testing::ResultsTest;

class CoderTest : public ResultsTest {
 protected:
  // Fields: 1 K char 17, 2 V char 20, 3 S char 2, 4 W word.
  int CreateCodes(const char* base) {
    std::vector<table::CallerElement> e = {table::El("K", 0, 0, 17, 0), table::El("V", 0, 0, 20, 0),
                                           table::El("S", 0, 0, 2, 0), table::El("W", 0, 4, 0, 0)};
    auto h = table::CreateTable(cx(), Name(base), e, "", "", "", 0);
    EXPECT_TRUE(h.ok());
    return h.ok() ? *h : -1;
  }
  void AddCode(int h, uint16_t code, const char* text) {
    std::vector<uint8_t> rec(17 + 20 + 2 + 2, ' ');
    std::memcpy(rec.data() + 17, text, std::strlen(text));
    StoreLe16(rec.data() + 39, code);
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
};

TEST_F(CoderTest, TranslatesBothWaysAndDumps) {
  int h = CreateCodes("codes");
  AddCode(h, 30, "thirty");
  AddCode(h, 10, "ten");
  AddCode(h, 20, "twenty");
  const uint16_t elements[] = {4, 2};  // code W, expansion V
  int16_t coder = 0;
  ASSERT_EQ(NXLOADCODER(Name("codes").c_str(), "", 0, elements, 2, &coder), 0);
  EXPECT_EQ(coder, 1);
  CODINF info{};
  ASSERT_EQ(NXCODERINFO(coder, &info), 0);
  EXPECT_EQ(info.ItemCount, 3);
  EXPECT_EQ(info.ItemLength, 22);
  EXPECT_EQ(info.KeyType, 4);
  EXPECT_EQ(info.KeyLength, 2);
  EXPECT_EQ(info.ExpansionLength, 20);

  std::vector<uint8_t> dump(3 * 22);
  ASSERT_EQ(NXREADCODER(coder, dump.data(), 0), 0);
  EXPECT_EQ(LoadLe16(dump.data()), 10);  // sorted by code
  EXPECT_EQ(LoadLe16(dump.data() + 22), 20);
  EXPECT_EQ(Text(dump.data() + 44 + 2, 6), "thirty");
  ASSERT_EQ(NXREADCODER(coder, dump.data(), 1), 0);  // (expansion, code) by expansion
  EXPECT_EQ(Text(dump.data(), 3), "ten");
  EXPECT_EQ(LoadLe16(dump.data() + 20), 10);
  EXPECT_EQ(Text(dump.data() + 22, 6), "thirty");
  EXPECT_EQ(Text(dump.data() + 44, 6), "twenty");

  struct Case {
    uint16_t code;
    int32_t found;
    std::string expansion;
  } cases[] = {{20, 1, "twenty"}, {20, 1, "twenty"}, {25, 0, ""}, {10, 1, "ten"}, {30, 1, "thirty"},
               {9, 0, ""},        {31, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    uint8_t buf[20];
    StoreLe16(buf, c.code);  // the code is translated in place
    EXPECT_EQ(NXFINDCODERVALUE(coder, buf, buf), c.found);
    std::string want = c.expansion;
    want.resize(20, ' ');
    EXPECT_EQ(Text(buf, 20), want);
  }
  std::string twenty = "twenty";
  twenty.resize(20, ' ');
  uint8_t code[2] = {};
  EXPECT_EQ(NXFINDCODERKEY(coder, code, twenty.data()), 1);
  EXPECT_EQ(LoadLe16(code), 20);
  std::string none(20, 'x');
  EXPECT_EQ(NXFINDCODERKEY(coder, code, none.data()), 0);

  // A snapshot: later changes of the table do not reach it.
  AddCode(h, 40, "forty");
  ASSERT_EQ(NXCODERINFO(coder, &info), 0);
  EXPECT_EQ(info.ItemCount, 3);
  EXPECT_EQ(NXPURGECODER(coder), 0);
  EXPECT_EQ(NXCODERINFO(coder, &info), -73);
  EXPECT_EQ(NXPURGECODER(coder), 0);  // unknown: nothing changes
  Close(h);
}

TEST_F(CoderTest, LoadingFailuresAndHandles) {
  int h = CreateCodes("codes");
  AddCode(h, 1, "one");
  Close(h);
  const std::string name = Name("codes");
  struct Case {
    std::vector<uint16_t> elements;
    int32_t code;
  } cases[] = {
      {{1, 2}, -77},     // a 17-byte key
      {{3, 4}, -78},     // expansion 2 bytes, key 2
      {{5, 2}, -20},     // no such field
      {{4, 0}, -20},     // value element 0
      {{4}, -78},        // no expansion at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    int16_t coder = 7;
    EXPECT_EQ(NXLOADCODER(name.c_str(), "", 0, c.elements.data(),
                          static_cast<int16_t>(c.elements.size()), &coder),
              c.code);
    EXPECT_EQ(coder, -1);
    EXPECT_FALSE(table::HandleByName(cx(), name).ok());  // the table it opened is closed again
  }
  int16_t coder = 0;
  EXPECT_EQ(NXLOADCODER(nullptr, "", 0, cases[0].elements.data(), 2, &coder), -5);
  EXPECT_EQ(NXCODERINFO(0, nullptr), -5);
  EXPECT_EQ(NXFINDCODERVALUE(9, &coder, &coder), -73);

  // An empty table gives -75.
  int e = CreateCodes("empty");
  const uint16_t ok[] = {4, 2};
  EXPECT_EQ(NXLOADCODER(Name("empty").c_str(), "", 0, ok, 2, &coder), -75);
  Close(e);

  // 255 coders, then -74; a purged handle is the next one given.
  for (int i = 1; i <= 255; ++i) {
    ASSERT_EQ(NXLOADCODER(name.c_str(), "", 0, ok, 2, &coder), 0);
    ASSERT_EQ(coder, i);
  }
  EXPECT_EQ(NXLOADCODER(name.c_str(), "", 0, ok, 2, &coder), -74);
  EXPECT_EQ(coder, -1);
  EXPECT_EQ(NXPURGECODER(17), 0);
  ASSERT_EQ(NXLOADCODER(name.c_str(), "", 0, ok, 2, &coder), 0);
  EXPECT_EQ(coder, 17);
}

TEST_F(CoderTest, CodedResultsDeliverExpansions) {
  int h = CreateCodes("codes");
  AddCode(h, 2, "two");
  AddCode(h, 1, "one");
  AddCode(h, 7, "seven");  // no code of the coder once it is loaded from two records
  const uint16_t elements[] = {4, 2};
  int16_t coder = 0;
  // The coder is loaded from the open table; record 3 is then deleted from it.
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 3).ok());
  ASSERT_EQ(NXLOADCODER(Name("codes").c_str(), "", 0, elements, 2, &coder), 0);
  AddCode(h, 7, "seven");
  TSAB all{};
  uint32_t zero = 0;
  ASSERT_EQ(NXSEARCH(nullptr, &all, static_cast<int16_t>(h), 0, GREAT, &zero, nullptr), &all);
  const CDF pairs[] = {{0, 0}, {4, static_cast<uint16_t>(coder)}, {4, 0}};
  ASSERT_EQ(NXOPENCODEDRESULTS(&all, pairs, 3), 0);
  uint8_t opel[3 * 14];
  ASSERT_EQ(NXRESULTSITEMPARM(&all, opel), 0);
  EXPECT_EQ(LoadLe32(opel + 14 + 4), 20u);  // the coded column is as wide as the expansion
  EXPECT_EQ(LoadLe16(opel + 14 + 12), static_cast<uint16_t>(coder));
  const uint32_t row = 4 + 20 + 2;
  std::vector<uint8_t> buf(row * 8);
  int32_t n = NXREADRESULTS(&all, buf.data(), static_cast<uint32_t>(buf.size()));
  ASSERT_EQ(n, static_cast<int32_t>(3 * row));
  struct Want {
    uint32_t recno;
    std::string expansion;
    uint16_t code;
  } want[] = {{1, "two", 2}, {2, "one", 1}, {4, "", 7}};
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* r = buf.data() + i * row;
    std::string e = want[i].expansion;
    e.resize(20, ' ');
    EXPECT_EQ(LoadLe32(r), want[i].recno);
    EXPECT_EQ(Text(r + 4, 20), e);
    EXPECT_EQ(LoadLe16(r + 24), want[i].code);
  }
  NXCLOSERESULTS(&all);
  const CDF recno_coded[] = {{0, static_cast<uint16_t>(coder)}};
  EXPECT_EQ(NXOPENCODEDRESULTS(&all, recno_coded, 1), -79);
  const CDF unknown[] = {{4, 99}};
  EXPECT_EQ(NXOPENCODEDRESULTS(&all, unknown, 1), -73);
  EXPECT_EQ(NXOPENCODEDRESULTS(&all, pairs, 0), -5);
  EXPECT_EQ(NXISRESULTOPEN(&all), 0);
  NXCLEARRESULTS(&all);
  Close(h);
}

// A join read through coders: both tables' coded fields deliver the
// expansions a plain lookup of the codes gives (blanks for values that are
// no code), beside uncoded columns, compared as a multiset of rows with a
// nested-loop join over the same records.
TEST_F(CoderTest, CodedJoinColumnsDeliverExpansions) {
  int codes = CreateCodes("codes");
  std::map<uint16_t, std::string> expansion;
  for (uint16_t c = 1; c <= 12; ++c) {
    std::string text = "code " + std::to_string(c * 7);
    AddCode(codes, c, text.c_str());
    text.resize(20, ' ');
    expansion[c] = text;
  }
  const uint16_t elements[] = {4, 2};
  int16_t coder = 0;
  ASSERT_EQ(NXLOADCODER(Name("codes").c_str(), "", 0, elements, 2, &coder), 0);
  // Tables A (smaller, so first in the join) and B: 1 K word key, 2 C word.
  std::mt19937 rng(20261213);
  struct Row {
    uint32_t recno;
    uint16_t k, c;
  };
  std::vector<Row> rows[2];
  int h[2];
  const char* names[2] = {"a", "b"};
  const int sizes[2] = {60, 150};
  for (int t = 0; t < 2; ++t) {
    std::vector<table::CallerElement> e = {table::El("K", 0, 4, 0, 0x80), table::El("C", 0, 4, 0, 0)};
    auto created = table::CreateTable(cx(), Name(names[t]), e, "", "", "", 0);
    ASSERT_TRUE(created.ok());
    h[t] = *created;
    const auto& s = Schema(h[t]);
    for (int i = 0; i < sizes[t]; ++i) {
      std::vector<uint8_t> rec(s.record_length, 0);
      Row r{static_cast<uint32_t>(i + 1), static_cast<uint16_t>(rng() % 25),
            static_cast<uint16_t>(rng() % 16)};  // 13..15 and 0 are no codes
      StoreLe16(rec.data() + s.fields[0].offset, r.k);
      StoreLe16(rec.data() + s.fields[1].offset, r.c);
      ASSERT_TRUE(record::AddRecord(cx(), h[t], rec).ok());
      rows[t].push_back(r);
    }
  }
  TSAB set[2]{}, join{};
  uint32_t zero = 0;
  for (int t = 0; t < 2; ++t)
    ASSERT_EQ(NXSEARCH(nullptr, &set[t], static_cast<int16_t>(h[t]), 0, GREAT, &zero, nullptr), &set[t]);
  ASSERT_EQ(NXTABLESJOIN(&join, &set[0], 1, EQUAL, &set[1], 1, nullptr, 0, 0), &join);
  ASSERT_EQ(join.Kind & 0x40, 0);  // A stays first
  auto text = [&](uint16_t c) {
    auto it = expansion.find(c);
    return it != expansion.end() ? it->second : std::string(20, ' ');
  };
  std::vector<std::string> want;
  for (const Row& a : rows[0])
    for (const Row& b : rows[1])
      if (a.k == b.k) {
        std::string row = text(a.c) + text(b.c);
        uint8_t tail[6];
        StoreLe32(tail, b.recno);
        StoreLe16(tail + 4, a.k);
        want.push_back(row + Text(tail, 6));
      }
  ASSERT_FALSE(want.empty());
  // Elements: A 0 record number, 1 K, 2 C; B 3 record number, 4 K, 5 C.
  const uint16_t cd = static_cast<uint16_t>(coder);
  const CDF pairs[] = {{2, cd}, {5, cd}, {3, 0}, {1, 0}};
  ASSERT_EQ(NXOPENCODEDRESULTS(&join, pairs, 4), 0);
  const uint32_t width = 20 + 20 + 4 + 2;
  std::vector<uint8_t> buf(width * 37);  // several reads, the last one short
  std::vector<std::string> got;
  for (;;) {
    int32_t n = NXREADRESULTS(&join, buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_GE(n, 0);
    if (n == 0) break;
    ASSERT_EQ(n % width, 0u);
    for (int32_t i = 0; i < n; i += static_cast<int32_t>(width)) got.push_back(Text(buf.data() + i, width));
  }
  NXCLOSERESULTS(&join);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  const CDF recno_coded[] = {{3, cd}};
  EXPECT_EQ(NXOPENCODEDRESULTS(&join, recno_coded, 1), -79);
  const CDF unknown[] = {{5, 99}};
  EXPECT_EQ(NXOPENCODEDRESULTS(&join, unknown, 1), -73);
  EXPECT_EQ(NXISRESULTOPEN(&join), 0);
  NXCLEARRESULTS(&join);
  for (int t = 0; t < 2; ++t) {
    NXCLEARRESULTS(&set[t]);
    Close(h[t]);
  }
  Close(codes);
}

}  // namespace
}  // namespace nx::query
