#pragma once
// The test fixture of the hold tests: the network table "stock" of records
// (char 4 "T", dword "N") in a fresh directory, opened by the user "alpha";
// other users are child processes with their own network names.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/os/file.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"

namespace nx::lock {

inline constexpr uint32_t kRecordLength = 8;  // char 4 "T", dword "N"

inline std::vector<uint8_t> Rec(uint32_t n) {
  std::vector<uint8_t> r(kRecordLength, 0);
  std::memcpy(r.data(), "rec", 3);
  StoreLe32(r.data() + 4, n);
  return r;
}

class LockTableTest : public nx::testing::EngineTest {
 protected:
  std::string IniContents() const override {
    return EngineTest::IniContents() + "NetName=alpha\n";
  }
  std::string Name() const { return dir().Join("stock"); }

  // Creates "stock" with |records| records (N = 0) and closes it.
  void MakeTable(uint32_t records, uint16_t create_flags = table::create_flags::kNetwork) {
    std::vector<table::CallerElement> els{table::El("T", 0, 0, 4, 0x80),
                                          table::El("N", 0, 8, 0, 0)};
    auto h = table::CreateTable(cx(), Name(), els, "", "", "", create_flags);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    std::vector<uint8_t> rec = Rec(0);
    for (uint32_t i = 0; i < records; ++i) ASSERT_TRUE(record::AddRecord(cx(), *h, rec).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  int Open(uint16_t flags = open_flags::kNetwork) {
    auto h = table::OpenTableByName(cx(), Name(), "", "", flags);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  // A second user in a child process: its own network name, the same files.
  InitRecord OtherUser(const char* net_name) const {
    InitRecord r = InitRecordFor();
    r.net_name = net_name;
    return r;
  }
  // The record bits of the shared lock file (after its 32-byte header).
  std::vector<uint8_t> SharedBitmap() {
    auto bytes = os::ReadWholeFile(Name() + ".nlk");
    if (!bytes.ok() || bytes->size() < 32) return {};
    return std::vector<uint8_t>(bytes->begin() + 32, bytes->end());
  }
};

}  // namespace nx::lock
