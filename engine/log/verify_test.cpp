// Verification of a table's log, findings in nxvrfy.log.
#include "engine/log/verify.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/byte_order.h"
#include "engine/os/file.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"

namespace nx::log {
namespace {

class VerifyTest : public nx::testing::EngineTest {
 protected:
  std::string Name() const { return dir().Join("parts"); }
  void MakeTable() {
    std::vector<table::CallerElement> els{table::El("N", 0, 8, 0, 0)};
    auto h = table::CreateTable(cx(), Name(), els, "", "", "", 0);
    ASSERT_TRUE(h.ok());
    for (uint32_t i = 1; i <= 3; ++i) {
      std::vector<uint8_t> rec(4);
      StoreLe32(rec.data(), i);
      ASSERT_TRUE(record::AddRecord(cx(), *h, rec).ok());
    }
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  // Overwrites one byte of a file in place.
  void Poke(const std::string& path, uint64_t at, uint8_t value) {
    auto f = os::File::Open(path, os::Access::kReadWrite);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->WriteAt(at, std::span<const uint8_t>(&value, 1)).ok());
  }
  std::string Log() const {
    auto bytes = os::ReadWholeFile(dir().Join("nxvrfy.log"));
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
};

TEST_F(VerifyTest, FindingsGoToTheVerificationLog) {
  MakeTable();
  EXPECT_TRUE(VerifyTableLog(cx(), Name(), "", "", 0).ok());
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(VerifyTableLog(cx(), Name(), "x", "", 0).code(), Code::kAccessDenied);
  // Image 2 (stored length 7) names record 9; image 3's entry names record 7.
  Poke(Name() + ".ndr", 32 + 7, 9);
  Poke(Name() + ".ndn", 32 + 12, 7);
  EXPECT_EQ(VerifyTableLog(cx(), Name(), "", "", 0).code(), Code::kLogCorrupted);
  std::string name = dir().path();
  EXPECT_EQ(Log(), "VrfyDiff '" + Name() + "' : bad differ <2:2>\n");
  EXPECT_EQ(VerifyTableLog(cx(), Name(), "", "", kVerifyContinue).code(), Code::kLogCorrupted);
  EXPECT_EQ(Log(), "VrfyDiff '" + Name() + "' : bad differ <2:2>\n" +
                       "VrfyDiff '" + Name() + "' : bad differ <2:2>\n" +
                       "VrfyDiff '" + Name() + "' : too big recno 7\n");
  // A record file cut short: the header counts more images than it holds.
  auto f = os::File::Open(Name() + ".ndr", os::Access::kReadWrite);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->Truncate(32 + 7 * 2 + 3).ok());
  EXPECT_EQ(VerifyTableLog(cx(), Name(), "", "", 0).code(), Code::kLogCorrupted);
  EXPECT_NE(Log().find("broken links N=3 : R=3 || N#=3 : R#=2"), std::string::npos);
}

}  // namespace
}  // namespace nx::log
