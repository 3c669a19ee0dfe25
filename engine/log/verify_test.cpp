// Verification of a table: findings in nxvrfy.log, one case per kind of
// damage, and the refusals of unusable files.
#include "engine/log/verify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/update.h"
#include "engine/os/file.h"
#include "engine/query/search/index_key_search.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "nxcore.h"

namespace nx::log {
namespace {

// N char 6 NULL allowed | U dword unique key | A dword autoincrement key.
// Constant part records 1..5 (N "n1".."n5", U 101..105, A 1..5), packed to
// 14 bytes each; log images of records 6 and 7 (17 bytes each).
uint64_t ConstAt(uint32_t r) { return 32 + 14ull * (r - 1); }
// Slot s of the .ndr file starts at 32 + 17 * (s - 1), so ImageAt(2) is 49. Slot 1 holds the image
// of record 6, and slot 2 holds record 7.
uint64_t ImageAt(uint32_t slot) { return 32 + 17ull * (slot - 1); }

// Each test needs index key search and update recovery installed before it builds or verifies a
// table.
class VerifyTest : public nx::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    query::InstallIndexKeySearch();
    InstallUpdateRecovery();
  }

  // Records 1 to 5 are added and UpdateTable runs on the closed table. Records 6 and 7 are added
  // after the table is reopened, so they exist only as log images.
  void MakeTable(const std::string& name) {
    std::vector<table::CallerElement> els{table::El("N", 0, 0, 6, 0x80),
                                          table::El("U", 0, 8, 0, 0x02),
                                          table::El("A", 0, 8, 0, 0x03)};
    auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
    ASSERT_TRUE(h.ok());
    auto add = [&](uint32_t i) {
      // Bytes 0 to 5 hold N and bytes 6 to 9 hold U as little-endian; for i = 3 that is "n3" and
      // 103. Bytes 10 to 13 stay blank.
      std::vector<uint8_t> rec(14, ' ');
      rec[0] = 'n';
      rec[1] = static_cast<uint8_t>('0' + i);
      StoreLe32(rec.data() + 6, 100 + i);
      ASSERT_TRUE(record::AddRecord(cx(), *h, rec).ok());
    };
    // A failed ASSERT inside the lambda returns only from the lambda, so ASSERT_NO_FATAL_FAILURE
    // stops MakeTable as well.
    for (uint32_t i = 1; i <= 5; ++i) ASSERT_NO_FATAL_FAILURE(add(i));
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    ASSERT_TRUE(UpdateTable(cx(), name, "", "", true, false).ok());
    h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    for (uint32_t i = 6; i <= 7; ++i) ASSERT_NO_FATAL_FAILURE(add(i));
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
};

// This matches the log's "off=%08x" field; for example, ConstAt(3) = 60 gives "0000003c".
std::string Hex8(uint64_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(v));
  return b;
}

TEST_F(VerifyTest, EachKindOfDamageIsReportedWithItsCode) {
  // A poke overwrites bytes of one table file at an offset from its start, or truncates the file
  // when bytes is empty.
  struct Poke {
    const char* ext;
    uint64_t at;
    std::vector<uint8_t> bytes;  // empty: cut the file to |at| bytes
  };
  struct Case {
    const char* what;
    std::vector<Poke> pokes;
    uint32_t flags;
    int code;
    std::vector<std::string> lines;  // with %T for 'directory and name'
  };
  // Four 0xFF bytes, written over a four-byte field.
  const std::vector<uint8_t> kFF4{0xFF, 0xFF, 0xFF, 0xFF};
  // Offsets follow the layout above: for example, ConstAt(5) + 6 sets U of record 5 to 104, which
  // is record 4's value, and ConstAt(5) + 12 writes into the high half of A. Flags 7 sets all
  // three flags.
  const std::vector<Case> cases = {
      {"clean", {}, 7, 0, {}},
      {"record 3 carries number 9",
       {{".ndt", ConstAt(3), {9}}},
       0,
       -12,
       {"VrfyConst '%T' : invalid recno 9 (off=" + Hex8(ConstAt(3)) + ")"}},
      {"record 2 holds a NULL text not in its canonical form",
       {{".ndt", ConstAt(2) + 3, {0xFF}}},
       0,
       -93,
       {"VrfyConst '%T' : NULL recno 2 (off=" + Hex8(ConstAt(2)) + ")"}},
      {"record 4 holds the NULL encoding where NULL is not allowed",
       {{".ndt", ConstAt(4) + 6, kFF4}},
       0,
       -92,
       {"VrfyConst '%T' : domain (recno 4, off=" + Hex8(ConstAt(4)) + ")"}},
      {"record 5 holds an autoincrement value never given",
       {{".ndt", ConstAt(5) + 12, {1}}},
       0,
       -94,
       {"VrfyConst '%T' : bad surrogate (recno 5)"}},
      {"the header counts 6 records",
       {{".ndt", 12, {6}}},
       0,
       -12,
       {"VrfyConst '%T' : reccnt != actual cnt (6,5))"}},
      {"image of record 6 holds a NULL text not in its canonical form",
       {{".ndr", ImageAt(1) + 3, {0xFF}}},
       0,
       -96,
       {"VrfyDiff '%T' : NULL 6"}},
      {"image of record 7 outside its domain",
       {{".ndr", ImageAt(2) + 9, kFF4}},
       0,
       -95,
       {"VrfyDiff '%T' : domain 7"}},
      {"image of record 7 holds an autoincrement value never given",
       {{".ndr", ImageAt(2) + 15, {1}}},
       0,
       -97,
       {"VrfyDiff '%T' : bad surrogate 7"}},
      {"the second entry lost its slot",
       {{".ndn", 32 + 6 + 3, {0}}},
       0,
       -80,
       {"VrfyDiff '%T' : NDN is shorter than NDR"}},
      {"an entry names record 9",
       {{".ndn", 32 + 6, {9}}},
       0,
       -80,
       {"VrfyDiff '%T' : too big recno 9"}},
      {"the record file lost its last image",
       {{".ndr", ImageAt(2) + 5, {}}},
       0,
       -80,
       {"VrfyDiff '%T' : broken links N=2 : R=2 || N#=2 : R#=1"}},
      {"offset table names record 2 elsewhere, flag 1",
       {{".nas", 28 + 8, {0x2F}}},
       1,
       -10,
       {"VrfyConst '%T' : invalid recno 2 (off=0000002f)"}},
      {"offset table damage without flag 1", {{".nas", 28 + 8, {0x2F}}}, 6, 0, {}},
      {"two records share a unique value, flag 2",
       {{".ndt", ConstAt(5) + 6, {104}}},
       2,
       -25,
       {"VrfyKey '%T' : doublet 2 (recno 5)"}},
      {"a log image repeats a unique value, flag 2",
       {{".ndr", ImageAt(2) + 9, {101}}},
       2,
       -25,
       {"VrfyKey '%T' : doublet 2 (recno 7)"}},
      {"two faults stop at the first",
       {{".ndt", ConstAt(2) + 3, {0xFF}}, {".ndr", ImageAt(2) + 9, kFF4}},
       0,
       -93,
       {"VrfyConst '%T' : NULL recno 2 (off=" + Hex8(ConstAt(2)) + ")"}},
      {"two faults with flag 4",
       {{".ndt", ConstAt(2) + 3, {0xFF}}, {".ndr", ImageAt(2) + 9, kFF4}},
       4,
       -93,
       {"VrfyConst '%T' : NULL recno 2 (off=" + Hex8(ConstAt(2)) + ")",
        "VrfyDiff '%T' : domain 7"}},
      {"an unusable data file", {{".ndt", 0, {0x55}}}, 7, -12, {}},
      {"an unusable log", {{".ndn", 0, {0x55}}}, 7, -80, {}},
      {"a keyed table without a usable index", {{".nas", 10, {}}}, 7, -33, {}},
  };
  // Each case gets its own directory, so its nxvrfy.log holds only that case's lines.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir_path = dir().MakeSubdir("case" + std::to_string(n++));
    std::string name = dir_path + "/parts";
    ASSERT_NO_FATAL_FAILURE(MakeTable(name));
    for (const Poke& p : c.pokes) {
      auto f = os::File::Open(name + p.ext, os::Access::kReadWrite);
      ASSERT_TRUE(f.ok());
      // An empty byte list means the file is cut to at bytes rather than written.
      if (p.bytes.empty()) {
        ASSERT_TRUE(f->Truncate(p.at).ok());
      } else {
        ASSERT_TRUE(f->WriteAt(p.at, p.bytes).ok());
      }
    }
    Status s = VerifyTable(cx(), name, "", "", c.flags);
    EXPECT_EQ(static_cast<int>(s.code()), c.code);
    std::string want;
    // %T stands for the table's full canonical name, which is the name the log quotes.
    std::string full = table::CanonicalName(name)->Full();
    for (std::string line : c.lines) {
      // Only the first %T in a line is replaced, and each expected line has exactly one.
      line.replace(line.find("%T"), 2, full);
      want += line + "\n";
    }
    // A missing log reads as empty, so cases that expect no lines also show that a refused
    // verification writes nothing.
    auto log = os::ReadWholeFile(dir_path + "/nxvrfy.log");
    EXPECT_EQ(log.ok() ? std::string(log->begin(), log->end()) : std::string(), want);
  }
}

TEST_F(VerifyTest, FindingsAreAppendedAndPasswordsChecked) {
  std::string name = dir().Join("parts");
  ASSERT_NO_FATAL_FAILURE(MakeTable(name));
  // A read password that does not match is refused with kAccessDenied.
  EXPECT_EQ(VerifyTable(cx(), name, "x", "", 0).code(), Code::kAccessDenied);
  // The C entry point returns plain codes: 0 for a clean table, -9 for a wrong password and -5 for
  // a null name.
  EXPECT_EQ(NXTABLEVERIFY(name.c_str(), "", "", 7), 0);
  EXPECT_EQ(NXTABLEVERIFY(name.c_str(), "", "x", 7), -9);
  EXPECT_EQ(NXTABLEVERIFY(nullptr, "", "", 7), -5);
  auto f = os::File::Open(name + ".ndn", os::Access::kReadWrite);
  ASSERT_TRUE(f.ok());
  // Writing 9 here gives the entry that names record 9, as in the "too big recno" case.
  ASSERT_TRUE(f->WriteAt(32 + 6, std::vector<uint8_t>{9}).ok());
  EXPECT_EQ(VerifyTable(cx(), name, "", "", 0).code(), Code::kLogCorrupted);
  // The second run finds the same damage and must append its line instead of replacing the first.
  EXPECT_EQ(VerifyTable(cx(), name, "", "", 0).code(), Code::kLogCorrupted);
  auto log = os::ReadWholeFile(dir().Join("nxvrfy.log"));
  ASSERT_TRUE(log.ok());
  std::string line = "VrfyDiff '" + table::CanonicalName(name)->Full() + "' : too big recno 9\n";
  EXPECT_EQ(std::string(log->begin(), log->end()), line + line);
}

}  // namespace
}  // namespace nx::log
