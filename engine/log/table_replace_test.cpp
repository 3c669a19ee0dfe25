// A table's files replaced by its newest backup copy: which copy is taken,
// what the table then holds, refusals, and a process killed mid-way.
#include "engine/log/table_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/change_list.h"
#include "engine/log/update.h"
#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::log {
namespace {

namespace fs = std::filesystem;
using table::El;
using Records = std::map<uint32_t, std::string>;  // record number -> Name field

constexpr uint32_t kRecLen = 10;  // Name char 6 (a key), Qty long

std::vector<uint8_t> Rec(const char* name, int32_t qty) {
  std::vector<uint8_t> r(kRecLen, ' ');
  std::copy_n(name, std::min<size_t>(6, std::strlen(name)), r.begin());
  StoreLe32(r.data() + 6, static_cast<uint32_t>(qty));
  return r;
}

class TableReplaceTest : public nx::testing::EngineTest {
 protected:
  // Table |d|/parts with records a1, a2, a3 in its constant part.
  std::string MakeTable(const std::string& d) {
    std::string name = d + "/parts";
    std::vector<table::CallerElement> els{El("Name", 0, 0, 6, 0x01), El("Qty", 0, 7, 0, 0)};
    auto h = table::CreateTable(cx(), name, els, "Key", "rd", "wr", 0);
    EXPECT_TRUE(h.ok());
    Add(*h, {"a1", "a2", "a3"});
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    EXPECT_TRUE(UpdateTable(cx(), name, "rd", "wr", true, false).ok());
    return name;
  }
  void Add(int h, std::initializer_list<const char*> names) {
    for (const char* n : names) {
      auto r = Rec(n, 1);
      EXPECT_TRUE(record::AddRecord(cx(), h, r).ok()) << n;
    }
  }
  // Adds, modifies and deletes through the log of an updated table.
  void Change(const std::string& name, std::initializer_list<const char*> added) {
    auto h = table::OpenTableByName(cx(), name, "rd", "wr", 0);
    ASSERT_TRUE(h.ok());
    Add(*h, added);
    auto r = Rec("z2", 2);
    ASSERT_TRUE(record::ModifyRecord(cx(), *h, 2, r).ok());
    ASSERT_TRUE(record::DeleteRecord(cx(), *h, 1).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  // A backup by the naming: the table's files copied under another base name.
  static void CopyFiles(const std::string& from, const std::string& to,
                        std::initializer_list<const char*> exts = {".nxb", ".ndt", ".nas"}) {
    for (const char* ext : exts)
      fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
  }
  static void SetWritten(const std::string& base, int seconds_ago) {
    auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago);
    for (const char* ext : {".nxb", ".ndt", ".nas", ".ndn", ".ndr"}) {
      if (fs::exists(base + ext)) fs::last_write_time(base + ext, when);
    }
  }
  // The live records; the table opened with its indexes required.
  Records Read(const std::string& name, uint16_t flags = 0) {
    Records out;
    auto h = table::OpenTableByName(cx(), name, "rd", "wr", flags);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    if (!h.ok()) return out;
    for (uint32_t r = 1; r <= 20; ++r) {
      std::vector<uint8_t> rec(kRecLen);
      if (record::ReadRecord(cx(), *h, r, nullptr, rec).ok()) {
        std::string n(rec.begin(), rec.begin() + 6);
        out[r] = n.substr(0, n.find(' '));
      }
    }
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    return out;
  }
  uint32_t LogLength(const std::string& name) {
    auto h = table::OpenTableByName(cx(), name, "rd", "wr", 0);
    EXPECT_TRUE(h.ok());
    uint32_t n = *ChangeListLength(cx(), *h);
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    return n;
  }
};

TEST_F(TableReplaceTest, TheNewestBackupCopyReplacesTheTable) {
  struct Case {
    const char* what;
    int bak1_age, bak2_age;  // seconds ago
    Records want;
  };
  const Case cases[] = {
      {"the first backup newer", 10, 100, {{1, "a1"}, {2, "a2"}, {3, "a3"}}},
      {"the second backup newer", 100, 10, {{1, "z2"}, {2, "a3"}, {3, "b4"}}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string d = dir().MakeSubdir("run" + std::to_string(run++));
    std::string name = MakeTable(d);
    CopyFiles(name, d + "/bak1");
    Change(name, {"b4"});
    ASSERT_TRUE(UpdateTable(cx(), name, "rd", "wr", true, false).ok());
    CopyFiles(name, d + "/bak2");  // z2, a3, b4 renumbered 1..3
    Change(name, {"c5", "c6"});
    // Passed over however new: another table's description, and a copy whose
    // log holds changes.
    {
      std::vector<table::CallerElement> els{El("Other", 0, 7, 0, 0)};
      auto h = table::CreateTable(cx(), d + "/other", els, "Key", "rd", "wr", 0);
      ASSERT_TRUE(h.ok());
      ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    }
    CopyFiles(name, d + "/live", {".nxb", ".ndt", ".nas", ".ndn", ".ndr"});
    // Newer still and passed over too: a sibling table of the same layout
    // whose log an update emptied, and a stray copy of the description.
    {
      std::vector<table::CallerElement> els{El("Name", 0, 0, 6, 0x01), El("Qty", 0, 7, 0, 0)};
      auto h = table::CreateTable(cx(), d + "/sibling", els, "Key", "rd", "wr", 0);
      ASSERT_TRUE(h.ok());
      Add(*h, {"s1", "s2"});
      ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
      ASSERT_TRUE(UpdateTable(cx(), d + "/sibling", "rd", "wr", true, false).ok());
      ASSERT_EQ(LogLength(d + "/sibling"), 0u);
      ASSERT_EQ(*os::ReadWholeFile(d + "/sibling.nxb"), *os::ReadWholeFile(name + ".nxb"));
    }
    CopyFiles(name, d + "/stray", {".nxb"});
    SetWritten(d + "/bak1", c.bak1_age);
    SetWritten(d + "/bak2", c.bak2_age);
    SetWritten(d + "/sibling", 1);
    SetWritten(d + "/stray", 0);
    const Records before = Read(name);
    std::map<std::string, std::vector<uint8_t>> old_files;
    for (const char* ext : {".ndt", ".nas", ".ndn", ".ndr"})
      old_files[ext] = *os::ReadWholeFile(name + ext);

    ASSERT_TRUE(ReplaceTableByBackup(cx(), name, "rd", "wr").ok());
    EXPECT_EQ(Read(name), c.want);  // opened with its indexes required: they were built
    EXPECT_EQ(LogLength(name), 0u);
    // The replaced files are kept under "~" names: putting them back undoes
    // the replacement.
    const std::map<std::string, std::string> kept = {
        {".ndt", ".~dt"}, {".nas", ".~as"}, {".ndn", ".~dn"}, {".ndr", ".~dr"}};
    for (const auto& [ext, tilde] : kept) {
      auto bytes = os::ReadWholeFile(name + tilde);
      ASSERT_TRUE(bytes.ok()) << tilde;
      EXPECT_EQ(*bytes, old_files[ext]) << tilde;
    }
    {
      std::string undone = d + "/undone";
      CopyFiles(name, undone, {".nxb"});
      for (const auto& [ext, tilde] : kept) fs::copy_file(name + tilde, undone + ext);
      EXPECT_EQ(Read(undone), before);
    }
    // The table goes on: a new record follows the backup's.
    auto h = table::OpenTableByName(cx(), name, "rd", "wr", 0);
    ASSERT_TRUE(h.ok());
    auto r = Rec("new", 9);
    auto added = record::AddRecord(cx(), *h, r);
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added->record, 4u);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    // The backups themselves are untouched.
    EXPECT_EQ(Read(d + "/bak1", open_flags::kConstNoIndexes).size(), 3u);
    EXPECT_FALSE(fs::exists(d + "/bak1.ndn"));
  }
}

// A description without data and index files is no backup (a stray copy of
// the description looks just the same): the table keeps its records.
TEST_F(TableReplaceTest, ALoneDescriptionIsNoBackup) {
  std::string name = MakeTable(dir().path());
  CopyFiles(name, dir().Join("empty"), {".nxb"});
  Change(name, {"b4"});
  const Records before = Read(name);
  EXPECT_EQ(ReplaceTableByBackup(cx(), name, "rd", "wr").code(), Code::kFileNotFound);
  EXPECT_EQ(Read(name), before);
  EXPECT_FALSE(fs::exists(name + ".~dt"));
}

TEST_F(TableReplaceTest, RefusalsLeaveTheTableAsItWas) {
  std::string name = MakeTable(dir().path());
  Change(name, {"b4"});
  const Records before = Read(name);
  auto refused = [&](const char* rd, const char* wr) {
    return ReplaceTableByBackup(cx(), name, rd, wr).code();
  };
  EXPECT_EQ(refused("rd", "wr"), Code::kFileNotFound);  // no backup copy
  CopyFiles(name, dir().Join("bak"));
  EXPECT_EQ(refused("rd", "bad"), Code::kAccessDenied);
  EXPECT_EQ(refused("bad", "wr"), Code::kAccessDenied);
  {
    auto h = table::OpenTableByName(cx(), name, "rd", "wr", 0);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(refused("rd", "wr"), Code::kTableAlreadyOpened);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  {
    // Another user's open of the table, or of its newest backup.
    for (const std::string& held : {name, dir().Join("bak")}) {
      SCOPED_TRACE(held);
      auto gate = os::AcquireDestructiveGate(*os::ResolvePath(held + ".nxb"));
      ASSERT_TRUE(gate.ok());
      EXPECT_EQ(refused("rd", "wr"), Code::kTableShared);
    }
  }
  EXPECT_EQ(Read(name), before);
  ASSERT_TRUE(ReplaceTableByBackup(cx(), name, "rd", "wr").ok());
  EXPECT_EQ(Read(name), (Records{{1, "a1"}, {2, "a2"}, {3, "a3"}}));
}

TEST_F(TableReplaceTest, AProcessKilledAtAnyRenameLeavesTheOldOrTheBackupsRecords) {
  const Records backup{{1, "a1"}, {2, "a2"}, {3, "a3"}};
  auto prepare = [&](const std::string& d) {
    std::string name = MakeTable(d);
    CopyFiles(name, d + "/bak");
    Change(name, {"b4"});
    return name;
  };
  uint32_t renames = 0;
  Records old_records;
  {
    std::string name = prepare(dir().MakeSubdir("count"));
    old_records = Read(name);
    os::ScopedFaultInjection guard;
    os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
    ASSERT_TRUE(ReplaceTableByBackup(cx(), name, "rd", "wr").ok());
    renames = os::FaultInjector::Count(os::FaultOp::kRename);
  }
  ASSERT_NE(old_records, backup);
  ASSERT_GE(renames, 4u);
  int old_state = 0;
  for (uint32_t at = 1; at <= renames; ++at) {
    SCOPED_TRACE("killed before rename " + std::to_string(at));
    std::string name = prepare(dir().MakeSubdir("run" + std::to_string(at)));
    auto child = nx::testing::RunInChild([&] {
      os::FaultInjector::ExitAtNth(os::FaultOp::kRename, at, 77);
      return ReplaceTableByBackup(cx(), name, "rd", "wr").ok() ? 0 : 1;
    });
    ASSERT_TRUE(child.exited);
    ASSERT_EQ(child.exit_code, 77);
    // The next open finishes or undoes the switch.
    Records got = Read(name, open_flags::kNoIndexes);
    if (got == old_records) {
      ++old_state;
    } else {
      EXPECT_EQ(got, backup);
    }
  }
  EXPECT_GT(old_state, 0);
  EXPECT_LT(old_state, static_cast<int>(renames));
}

}  // namespace
}  // namespace nx::log
