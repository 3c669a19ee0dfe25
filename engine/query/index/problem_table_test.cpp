// The denied-records table `PROBLEM` keeps the secrets of the table its
// records come from: its description header is that table's (tokens of the
// crypto key and both passwords, character set) with the key count cleared,
// its records stay scrambled on disk, and it opens only with the passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/update.h"
#include "engine/os/file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/index/key_change.h"
#include "engine/query/search/index_key_search.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"

namespace nx::query {
namespace {

using table::El;
using Bytes = std::vector<uint8_t>;

constexpr const char* kCrypto = "secret";
constexpr const char* kRead = "rp";
constexpr const char* kWrite = "wp";

// Code char 8 | Qty word key (records 1..12: Qty i % 4, so records 5..12
// repeat an earlier Qty).
Bytes Rec(int i) {
  Bytes r(10, ' ');
  std::string code = "zqx" + std::to_string(10000 + i);
  std::memcpy(r.data(), code.data(), 8);
  StoreLe16(r.data() + 8, static_cast<uint16_t>(i % 4));
  return r;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class ProblemTableTest : public nx::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    InstallIndexKeySearch();
    log::InstallUpdateRecovery();
  }

  std::string MakeTable(const std::string& base, uint16_t create_flags) {
    std::string name = dir().Join(base);
    std::vector<table::CallerElement> els = {El("Code", 0, 0, 8, 0x00), El("Qty", 0, 4, 0, 0x01)};
    auto h = table::CreateTable(cx(), name, els, kCrypto, kRead, kWrite, create_flags);
    EXPECT_TRUE(h.ok());
    for (int i = 1; i <= 12; ++i) {
      Bytes r = Rec(i);
      EXPECT_TRUE(record::AddRecord(cx(), *h, r).ok());
    }
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    EXPECT_TRUE(log::UpdateTable(cx(), name, kRead, kWrite, true, false).ok());
    return name;
  }
};

TEST_F(ProblemTableTest, DeniedRecordsKeepTheSecretsOfTheirTable) {
  struct Case {
    const char* what;
    uint16_t create_flags;
    bool by_key_change;  // else: the description says unique, then a build
  };
  const Case cases[] = {
      {"key kind change", 0, true},
      {"index build, Windows character set", create_flags::kWindowsCharset, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = MakeTable("src" + std::to_string(n++), c.create_flags);
    Bytes description = *os::ReadWholeFile(name + ".nxb");
    if (c.by_key_change) {
      ASSERT_EQ(ChangeKeyType(cx(), name, kRead, kWrite, 2, 2, false, true).code(), Code::kOk);
    } else {
      Bytes unique = description;
      uint8_t& kinds = unique[48 + 16 + 10];  // Qty's type and key kind
      kinds = static_cast<uint8_t>((kinds & 0xCF) | (2 << 4));
      ASSERT_TRUE(os::ReplaceFileContents(name + ".nxb", unique).ok());
      auto denied = BuildIndexes(cx(), name, kRead, kWrite, false, true);
      ASSERT_TRUE(denied.ok()) << static_cast<int>(denied.code());
      EXPECT_EQ(*denied, 8);
    }

    // The header as the source's, key count (offset 14) cleared.
    const std::string problem = net_dir() + "/PROBLEM";
    auto saved_description = os::ReadWholeFile(problem + ".nxb");
    ASSERT_TRUE(saved_description.ok());
    ASSERT_GE(saved_description->size(), 48u);
    Bytes want(description.begin(), description.begin() + 48);
    want[14] = want[15] = 0;
    EXPECT_EQ(Bytes(saved_description->begin(), saved_description->begin() + 48), want);

    // No refused record lies readable in the files.
    for (const char* ext : {".ndt", ".ndr"}) {
      auto bytes = os::ReadWholeFile(problem + ext);
      ASSERT_TRUE(bytes.ok()) << ext;
      for (int i = 5; i <= 12; ++i) {
        const Bytes rec = Rec(i);
        const Bytes code(rec.begin(), rec.begin() + 8);
        EXPECT_FALSE(Contains(*bytes, code)) << ext << " holds record " << i;
      }
    }

    // Guarded by the source's passwords; with them the refused records read.
    EXPECT_EQ(table::OpenTableByName(cx(), problem, "", "", 0).code(), Code::kAccessDenied);
    auto h = table::OpenTableByName(cx(), problem, kRead, kWrite, 0);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    std::vector<Bytes> records;
    for (uint32_t r = 1;; ++r) {
      Bytes rec(10);
      if (!record::ReadRecord(cx(), *h, r, nullptr, rec).ok()) break;
      records.push_back(rec);
    }
    std::vector<Bytes> refused;
    for (int i = 5; i <= 12; ++i) refused.push_back(Rec(i));
    EXPECT_EQ(records, refused);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
}

}  // namespace
}  // namespace nx::query
