// The table update and packing: renumbering, an empty log, indexes rebuilt
// during or after the update, crash safety (a child killed at seeded points
// of the file layer always leaves a table that opens, is consistent, and
// holds all the records of before or of after), progress reports, the
// disk-space check, and results made obsolete.
#include "engine/log/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/update_test_util.h"
#include "engine/os/file.h"
#include "engine/os/path.h"
#include "engine/query/index/space_check.h"
#include "engine/query/search/sab.h"
#include "engine/query/search/searches.h"
#include "engine/record/record_store.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::log {
namespace {

using update_testing::AddCopy;
using update_testing::Elements;
using update_testing::Rec;
using update_testing::UpdateTest;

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
  std::string pristine = dir().MakeSubdir("pristine") + "/crash";
  ASSERT_NO_FATAL_FAILURE(MakeTable(pristine));
  // The contents every outcome must hold.
  auto h = table::OpenTableByName(cx(), pristine, "", "", 0);
  ASSERT_TRUE(h.ok());
  auto expected = Records(*h);
  uint32_t old_const = (*table::TableRegistry::Find(cx(), *h))->const_count;
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  std::sort(expected.begin(), expected.end());

  int old_state = 0, runs = 0;
  int killed = KillRounds(
      pristine, 60,
      [&](const std::string& name) { return UpdateTable(cx(), name, "", "", true, false); },
      [&](const std::string& name) {
        ++runs;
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
        EXPECT_NO_FATAL_FAILURE(CheckConsistent(*opened));
        ASSERT_TRUE(table::CloseTable(cx(), *opened).ok());
      });
  std::printf("update kill runs: %d killed (%d left the old state)\n", killed, old_state);
  EXPECT_GE(killed, 50);
  EXPECT_GT(old_state, 0);
  EXPECT_LT(old_state, runs);
}

// Both index modes of packing: deleted records go, the others are renumbered
// in order, and the indexes are valid and agree with the records.
TEST_F(UpdateTest, PackingInEitherIndexModeLeavesValidIndexes) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    std::string name = dir().MakeSubdir("pack" + std::to_string(mode)) + "/packed";
    ASSERT_NO_FATAL_FAILURE(MakeTable(name));
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    auto expected = Records(*h);  // in record-number order
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    ASSERT_TRUE(PackTable(cx(), name, "", "", false, mode).ok());
    h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    OpenTable* t = *table::TableRegistry::Find(cx(), *h);
    EXPECT_EQ(t->log.entries(), 0u);
    EXPECT_EQ(t->const_count, expected.size());
    EXPECT_EQ(Records(*h), expected);
    ASSERT_NO_FATAL_FAILURE(CheckConsistent(*h));
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
}

// What the host callbacks heard.
struct Heard {
  std::vector<std::string> starts;  // "name total kind"
  int64_t stepped = 0;
  int steps = 0;
  int done = 0;
  std::vector<std::vector<int32_t>> infos;  // message, c, b
};
Heard g_heard;

int32_t OnStart(const char* name, int32_t total, int32_t kind) {
  g_heard.starts.push_back(std::string(name) + " " + std::to_string(total) + " " +
                           std::to_string(kind));
  return 0;
}
int32_t OnStep(int32_t amount) {
  g_heard.stepped += amount;
  ++g_heard.steps;
  return 0;
}
int32_t OnDone() {
  ++g_heard.done;
  return 0;
}
int32_t OnInfo(intptr_t, int32_t b, int32_t c, int32_t message) {
  g_heard.infos.push_back({message, c, b});
  return 0;
}

class UpdateReportTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    g_heard = Heard{};
    CallbackFields f;
    f.progress_start = &OnStart;
    f.progress_step = &OnStep;
    f.progress_done = &OnDone;
    f.info = &OnInfo;
    cx().callbacks().Set(f);
  }
  void TearDown() override {
    query::SetDiskProbe(nullptr);
    UpdateTest::TearDown();
  }
};

TEST_F(UpdateReportTest, ProgressCountsTheRecordBytesOfTheNewConstantPart) {
  std::string name = dir().Join("progress");
  // 120 records of 2,000 bytes that do not pack small: several 64 KiB chunks.
  std::vector<table::CallerElement> els{table::El("Text", 0, 0, 2000, 0)};
  auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
  ASSERT_TRUE(h.ok());
  std::vector<uint8_t> row(2000);
  for (int i = 0; i < 120; ++i) {
    for (size_t j = 0; j < row.size(); ++j)
      row[j] = static_cast<uint8_t>('a' + (i * 7 + j * 13) % 26);
    ASSERT_TRUE(record::AddRecord(cx(), *h, row).ok());
  }
  ASSERT_TRUE(record::DeleteRecord(cx(), *h, 7).ok());
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  g_heard = Heard{};
  ASSERT_TRUE(UpdateTable(cx(), name, "", "", false, false).ok());
  ASSERT_EQ(g_heard.starts.size(), 1u);
  EXPECT_EQ(g_heard.starts[0], "progress " + std::to_string(2000 * 119) + " 12");
  EXPECT_EQ(g_heard.stepped, 2000 * 119);
  EXPECT_GE(g_heard.steps, 4);  // one step per chunk written
  EXPECT_EQ(g_heard.done, 1);
}

// Faked disks: |work| and |temp| bytes free, the table's and the temporary
// files' directories on one disk or on two.
class FakeDisks : public query::DiskProbe {
 public:
  std::string temp_dir;
  uint64_t work = 0, temp = 0;
  bool one_disk = true;

  StatusOr<query::DiskFacts> Facts(const std::string& dir) override {
    return query::DiskFacts{IsTemp(dir) && !one_disk ? temp : work, 4096};
  }
  bool SameDisk(const std::string&, const std::string&) override { return one_disk; }

 private:
  bool IsTemp(const std::string& dir) const {
    return os::EqualsIgnoreCase(dir.substr(0, temp_dir.size()), temp_dir);
  }
};
FakeDisks g_disks;

TEST_F(UpdateReportTest, ShortSpaceIsToldAndNothingIsWritten) {
  std::string d = dir().MakeSubdir("space");
  std::string name = d + "/tight";
  ASSERT_NO_FATAL_FAILURE(MakeTable(name));
  auto files_before = os::FindFiles(d, "*");
  ASSERT_TRUE(files_before.ok());
  auto ndt_before = os::ReadWholeFile(name + ".ndt");
  g_disks.temp_dir = tmp_dir();
  query::SetDiskProbe(&g_disks);

  struct Case {
    bool one_disk;
    uint64_t work, temp;
    int32_t message;  // 0: enough room
  };
  const Case kCases[] = {
      {true, 4096, 0, 13},           // one disk, far too small
      {false, 4096, 1u << 30, 14},   // two disks, the table's too small
      {true, 1u << 30, 0, 0},        // one disk with room
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    g_disks.one_disk = c.one_disk;
    g_disks.work = c.work;
    g_disks.temp = c.temp;
    g_heard = Heard{};
    Status s = UpdateTable(cx(), name, "", "", true, true);
    if (c.message == 0) {
      EXPECT_TRUE(s.ok()) << static_cast<int>(s.code());
      EXPECT_TRUE(g_heard.infos.empty());
      continue;
    }
    EXPECT_EQ(s.code(), Code::kNoDiskSpace);
    ASSERT_EQ(g_heard.infos.size(), 1u);
    EXPECT_EQ(g_heard.infos[0][0], c.message);
    // The table's need in KB: at least its new constant part (about 370
    // records of 13 bytes), rounded to 4 KiB units.
    EXPECT_GE(g_heard.infos[0][1], 8);
    EXPECT_EQ(g_heard.infos[0][1] % 4, 0);
    if (c.message == 14) {
      EXPECT_EQ(g_heard.infos[0][2], 0);  // the sort fits in memory
    }
    EXPECT_TRUE(g_heard.starts.empty());                     // refused before writing
    // Nothing was written: the same files, the same constant part.
    auto files = os::FindFiles(d, "*");
    ASSERT_TRUE(files.ok());
    EXPECT_EQ(files->size(), files_before->size());
    EXPECT_EQ(*os::ReadWholeFile(name + ".ndt"), *ndt_before);
  }
}

// Results taken before an update, a pack or a key change are obsolete after it
// (-42), even where the counters would match again.
TEST_F(UpdateTest, ResultsTakenBeforeAreObsoleteAfterEveryKindOfUpdate) {
  struct Op {
    const char* what;
    std::function<Status(const std::string&)> run;
  };
  const Op kOps[] = {
      {"update", [&](const std::string& n) { return UpdateTable(cx(), n, "", "", true, false); }},
      {"pack", [&](const std::string& n) { return PackTable(cx(), n, "", "", false, 0); }},
      {"pack after", [&](const std::string& n) { return PackTable(cx(), n, "", "", false, 1); }},
      {"key change",
       [&](const std::string& n) { return ChangeCryptoKey(cx(), n, "", "", "", "new", false); }},
  };
  int i = 0;
  for (const Op& op : kOps) {
    SCOPED_TRACE(op.what);
    std::string name = dir().Join("stamp" + std::to_string(i++));
    auto els = Elements();
    auto h = table::CreateTable(cx(), name, els, "", "", "", 0);
    ASSERT_TRUE(h.ok());
    for (int r = 1; r <= 3; ++r) ASSERT_TRUE(AddCopy(cx(), *h, Rec(r, 1)).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    ASSERT_TRUE(UpdateTable(cx(), name, "", "", true, false).ok());
    // A result of the updated table whose log is empty: an update with an
    // empty log changes nothing, so only the key change applies here; add
    // and delete one record for the others, which leaves the counters of a
    // table of three records again after the fold.
    h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(AddCopy(cx(), *h, Rec(9, 1)).ok());
    ASSERT_TRUE(record::DeleteRecord(cx(), *h, 4).ok());
    uint8_t stamp[query::kSabSize] = {};
    uint16_t one = 1;
    ASSERT_TRUE(query::SearchRecords(cx(), nullptr, stamp, *h, 2, 2, &one, nullptr, false).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    ASSERT_TRUE(op.run(name).ok());
    h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok());
    uint8_t again[query::kSabSize] = {};
    EXPECT_EQ(query::SearchRecords(cx(), stamp, again, *h, 2, 2, &one, nullptr, false).code(),
              Code::kObsoleteOperand);
    query::ClearSab(stamp);
    query::ClearSab(again);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
}

}  // namespace
}  // namespace nx::log
