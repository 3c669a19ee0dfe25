// Copying results into a table: the default copy of whole records, the row
// callback with an element list (the record-number column the engine put in
// front is skipped), skipped rows and a stop, check modes 0/1/2, assign modes
// (fresh or kept counted and surrogate values), unique refusals always to
// PROBLEM, and the server form's stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/query/bulk/bulk_test_util.h"
#include "engine/query/index/index_ops.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using bulk_testing::AllRecords;
using bulk_testing::Bytes;
using bulk_testing::BulkTest;
using bulk_testing::Code;
using bulk_testing::kOffId;
using bulk_testing::kOffNum;
using bulk_testing::kOffQty;
using bulk_testing::Rec;
using bulk_testing::Records;

class ToTableTest : public BulkTest {
 protected:
  // Source: c1..c10 (Num and Id 1..10, Qty 1); target: an empty table or
  // with the records |target_codes|.
  void Make(const std::vector<int>& target_codes, const std::string& suffix = "") {
    source_ = MakeTable("src" + suffix, 10);
    target_name_ = dir().Join("dst" + suffix);
    auto els = bulk_testing::Elements();
    auto h = table::CreateTable(cx(), target_name_, els, "", "", "", 0);
    ASSERT_TRUE(h.ok());
    target_ = *h;
    for (int i : target_codes) {
      Bytes r = Rec(i, 5);
      ASSERT_TRUE(record::AddRecord(cx(), target_, r).ok());
    }
    static const uint32_t kOne = 1, kNine = 9;
    // BETWEEN (1) leaves its bounds out.
    ASSERT_TRUE(
        SearchRecords(cx(), nullptr, &set_, source_, 0, 1, &kOne, &kNine, false).ok());
    ASSERT_EQ(set_.ItemCount, 7);  // records 2..8
  }
  void TearDown() override {
    NXCLEARRESULTS(&set_);
    BulkTest::TearDown();
  }

  int source_ = -1, target_ = -1;
  std::string target_name_;
  TSAB set_{};
};

TEST_F(ToTableTest, CopiesWholeRecordsWithFreshValues) {
  ASSERT_NO_FATAL_FAILURE(Make({}));
  TSAB stamp;
  EXPECT_EQ(NXRESULTSTOTABLESRV(&set_, static_cast<int16_t>(target_), nullptr, nullptr, nullptr,
                                nullptr, 0, 1, 1, &stamp),
            0);
  auto recs = Records(cx(), target_);
  ASSERT_EQ(recs.size(), 7u);
  for (uint32_t r = 1; r <= 7; ++r) {
    EXPECT_EQ(Code(recs[r]), "c" + std::to_string(r + 1));
    EXPECT_EQ(LoadLeI32(recs[r].data() + kOffNum), static_cast<int32_t>(r));
    EXPECT_EQ(LoadLe32(recs[r].data() + kOffId), r);
  }
  EXPECT_EQ(NXISRESULTOBSOLETE(&stamp), 0);
  EXPECT_EQ(NXISRESULTOPEN(&set_), 0);  // the source is closed again
  NXCLEARRESULTS(&stamp);
}

TEST_F(ToTableTest, KeptValuesAndTheSurrogateCounter) {
  ASSERT_NO_FATAL_FAILURE(Make({}));
  EXPECT_EQ(NXRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), nullptr, nullptr, nullptr,
                             nullptr, 0, 1, 0),
            0);
  auto recs = Records(cx(), target_);
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(LoadLeI32(recs[1].data() + kOffNum), 2);
  EXPECT_EQ(LoadLe32(recs[7].data() + kOffId), 8u);
  EXPECT_EQ(record::LastSurrogate(cx(), target_).value(), 8);
}

// Row callback on (Code, Qty) rows: Qty 4 skips the row, Code c7 stops when
// |stop| is set, otherwise Code and Qty * 10 go into the record.
struct Rows {
  bool stop = false;
  int calls = 0;
  static int32_t Fn(const void* row, void* record, void* user) {
    auto* r = static_cast<Rows*>(user);
    ++r->calls;
    const auto* in = static_cast<const uint8_t*>(row);
    auto* out = static_cast<uint8_t*>(record);
    std::string code(reinterpret_cast<const char*>(in), 2);
    if (r->stop && code == "c7") return 0;
    int16_t qty = LoadLeI16(in + 8);
    if (code == "c4") return -1;
    std::memcpy(out, in, 8);
    StoreLe16(out + kOffQty, static_cast<uint16_t>(qty * 10));
    return 1;
  }
};

TEST_F(ToTableTest, TheRowCallbackGetsTheListedColumnsAndDecides) {
  ASSERT_NO_FATAL_FAILURE(Make({}));
  const uint16_t list[] = {1, 2};
  Rows rows;
  EXPECT_EQ(NXRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), Rows::Fn, nullptr, &rows, list,
                             2, 1, 1),
            0);
  EXPECT_EQ(rows.calls, 7);
  auto recs = Records(cx(), target_);
  ASSERT_EQ(recs.size(), 6u);  // c4 skipped
  EXPECT_EQ(Code(recs[1]), "c2");
  EXPECT_EQ(Code(recs[3]), "c5");
  EXPECT_EQ(LoadLeI16(recs[3].data() + kOffQty), 10);
  // A stop leaves the target as it was.
  auto before = Look(target_);
  Rows stop;
  stop.stop = true;
  EXPECT_EQ(NXRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), Rows::Fn, nullptr, &stop, list,
                             2, 1, 1),
            -1);
  EXPECT_EQ(Look(target_), before);
}

TEST_F(ToTableTest, CheckModesAndUniqueRefusals) {
  struct Case {
    const char* what;
    int16_t check_mode;
    int32_t result;
    size_t target_records;  // of 2 before
  };
  const Case cases[] = {
      {"refusals are denied and saved", 1, 2, 2 + 5},
      {"check mode 2 fails the whole copy", 2, -25, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Make({3, 6}, std::to_string(++n)));
    auto before = Look(target_);
    EXPECT_EQ(NXRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), nullptr, nullptr, nullptr,
                               nullptr, 0, c.check_mode, 1),
              c.result);
    EXPECT_EQ(Records(cx(), target_).size(), c.target_records);
    if (c.result < 0) {
      EXPECT_EQ(Look(target_), before);
    } else {
      auto p = table::OpenTableByName(cx(), ProblemTableName(cx()), "", "", 0);
      ASSERT_TRUE(p.ok());
      auto denied = Records(cx(), *p);
      ASSERT_EQ(denied.size(), 2u);
      EXPECT_EQ(Code(denied[1]), "c3");
      EXPECT_EQ(Code(denied[2]), "c6");
      ASSERT_TRUE(table::CloseTable(cx(), *p).ok());
    }
    NXCLEARRESULTS(&set_);
    ASSERT_TRUE(table::CloseTable(cx(), target_).ok());
    ASSERT_TRUE(table::CloseTable(cx(), source_).ok());
  }
}

// Makes every row's Qty the NULL encoding of int, which Qty does not allow.
int32_t SpoilQty(const void* row, void* record, void*) {
  std::memcpy(record, row, bulk_testing::kRecLen);
  StoreLe16(static_cast<uint8_t*>(record) + kOffQty, 0x8000);
  return 1;
}

TEST_F(ToTableTest, CheckModeZeroAddsWithoutTheDomainCheck) {
  ASSERT_NO_FATAL_FAILURE(Make({}));
  EXPECT_EQ(NXRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), SpoilQty, nullptr, nullptr,
                             nullptr, 0, 1, 1),
            -13);
  EXPECT_EQ(Records(cx(), target_).size(), 0u);
  EXPECT_EQ(NXRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), SpoilQty, nullptr, nullptr,
                             nullptr, 0, 0, 1),
            0);
  EXPECT_EQ(Records(cx(), target_).size(), 7u);
  EXPECT_EQ(NXRESULTSTOTABLE(nullptr, static_cast<int16_t>(target_), nullptr, nullptr, nullptr,
                             nullptr, 0, 0, 1),
            -6);
}

TEST_F(ToTableTest, CodedCopiesCheckTheirPairs) {
  ASSERT_NO_FATAL_FAILURE(Make({}));
  const CDF pairs[] = {{1, 0}, {2, 0}};
  EXPECT_EQ(NXCODEDRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), Rows::Fn, nullptr,
                                  nullptr, pairs, 0, 1, 1),
            -5);
  // Pairs without coders read as a plain list: the row callback sees
  // (Code, Qty) past the record-number column.
  Rows rows;
  EXPECT_EQ(NXCODEDRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), Rows::Fn, nullptr, &rows,
                                  pairs, 2, 1, 1),
            0);
  EXPECT_EQ(Records(cx(), target_).size(), 6u);
  const CDF unknown[] = {{1, 99}};
  EXPECT_EQ(NXCODEDRESULTSTOTABLE(&set_, static_cast<int16_t>(target_), Rows::Fn, nullptr, &rows,
                                  unknown, 1, 1, 1),
            -73);
}


// A coded copy through a loaded coder: the Code column reaches the row
// callback as the coder's expansion, blanks where the code has none, and the
// rows land in a table whose first field holds the expansion.
struct ExpandedRows {
  static int32_t Fn(const void* row, void* record, void*) {
    std::memcpy(record, row, 16 + 2);  // (Name, Qty) in the target's layout
    return 1;
  }
};

TEST_F(ToTableTest, CodedCopiesExpandThroughALoadedCoder) {
  ASSERT_NO_FATAL_FAILURE(Make({}));
  using table::El;
  // The coder: key Key (char 8), expansion Name (char 16), for c2, c3 and c8.
  const std::string coder_table = dir().Join("names");
  std::vector<table::CallerElement> coder_els = {El("Key", 0, 0, 8, 0x00),
                                                 El("Name", 0, 0, 16, 0x00)};
  auto ch = table::CreateTable(cx(), coder_table, coder_els, "", "", "", 0);
  ASSERT_TRUE(ch.ok());
  const std::map<std::string, std::string> names = {
      {"c8", "eight"}, {"c2", "two"}, {"c3", "three"}};
  auto padded = [](const std::string& s, size_t width) {
    std::string p = s;
    p.resize(width, ' ');
    return p;
  };
  for (const auto& [code, name] : names) {
    std::string r = padded(code, 8) + padded(name, 16);
    Bytes rec(r.begin(), r.end());
    ASSERT_TRUE(record::AddRecord(cx(), *ch, rec).ok());
  }
  ASSERT_TRUE(table::CloseTable(cx(), *ch).ok());
  const uint16_t coder_fields[] = {1, 2};
  int16_t coder = -1;
  ASSERT_EQ(NXLOADCODER(coder_table.c_str(), "", 0, coder_fields, 2, &coder), 0);
  ASSERT_GT(coder, 0);

  const std::string named = dir().Join("named");
  std::vector<table::CallerElement> named_els = {El("Name", 0, 0, 16, 0x00),
                                                 El("Qty", 0, 3, 0, 0x00)};
  auto th = table::CreateTable(cx(), named, named_els, "", "", "", 0);
  ASSERT_TRUE(th.ok());
  const CDF pairs[] = {{1, static_cast<uint16_t>(coder)}, {2, 0}};
  EXPECT_EQ(NXCODEDRESULTSTOTABLE(&set_, static_cast<int16_t>(*th), ExpandedRows::Fn, nullptr,
                                  nullptr, pairs, 2, 1, 1),
            0);
  auto recs = Records(cx(), *th);
  ASSERT_EQ(recs.size(), 7u);  // the source's records c2..c8, in order
  for (uint32_t r = 1; r <= 7; ++r) {
    std::string code = "c" + std::to_string(r + 1);
    auto it = names.find(code);
    std::string want = padded(it == names.end() ? "" : it->second, 16);
    SCOPED_TRACE(code);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(recs[r].data()), 16), want);
    EXPECT_EQ(LoadLeI16(recs[r].data() + 16), 1);
  }
  // The record number cannot be coded.
  const CDF number[] = {{0, static_cast<uint16_t>(coder)}};
  EXPECT_EQ(NXCODEDRESULTSTOTABLE(&set_, static_cast<int16_t>(*th), ExpandedRows::Fn, nullptr,
                                  nullptr, number, 1, 1, 1),
            -79);
  EXPECT_EQ(Records(cx(), *th).size(), 7u);
  EXPECT_EQ(NXPURGECODER(coder), 0);
  ASSERT_TRUE(table::CloseTable(cx(), *th).ok());
}

}  // namespace
}  // namespace nx::query
