// Crash safety of the pure bulk changes: a child process doing a pure add or
// a pure modify is killed at seeded points of the file layer (before a write,
// a flush or a truncate, or with the unflushed writes lost as in a power
// failure). Whoever opens the table next finds all of the change or none of
// it: the records of before (with the log header, the counted part of both
// log files and the other files byte for byte as before) or the records of
// after. A kill can leave bytes past the log header's counted lengths; the
// next open for change cuts them, so the files are then exactly as long as
// before (or exactly as long as the log of after counts).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/os/fault_injection.h"
#include "engine/query/bulk/add_records.h"
#include "engine/query/bulk/load_records.h"
#include "engine/query/bulk/bulk_test_util.h"
#include "engine/query/bulk/modify_records.h"
#include "engine/query/bulk/results_to_table.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/search/searches.h"
#include "engine/table/data_files.h"
#include "engine/testing/run_in_child.h"

namespace nx::query {
namespace {

using bulk_testing::AllRecords;
using bulk_testing::Bytes;
using bulk_testing::Files;
using bulk_testing::kOffQty;
using bulk_testing::Rec;
using bulk_testing::Records;
using bulk_testing::VectorSupply;

constexpr int kBefore = 40;
constexpr int kAdded = 9000;  // several batches

// Adds 1000 to Qty.
int32_t RaiseQty(int32_t, void* record, void*) {
  uint8_t* q = static_cast<uint8_t*>(record) + kOffQty;
  StoreLe16(q, static_cast<uint16_t>(LoadLeI16(q) + 1000));
  return 1;
}

void ExpectExactLog(std::map<std::string, Bytes>& files);

class BulkKillTest : public bulk_testing::BulkTest {
 protected:
  // The pristine table: kBefore records, updated into the constant part with
  // its indexes, then a few changes in the log.
  void MakePristine() {
    pristine_ = dir().MakeSubdir("pristine") + "/kill";
    name_ = pristine_;
    auto els = bulk_testing::Elements();
    auto h = table::CreateTable(cx(), pristine_, els, "", "", "", 0);
    ASSERT_TRUE(h.ok());
    for (int i = 1; i <= kBefore; ++i) {
      Bytes r = Rec(i);
      ASSERT_TRUE(record::AddRecord(cx(), *h, r).ok());
    }
    Bytes changed = Rec(3, 33);
    ASSERT_TRUE(record::ModifyRecord(cx(), *h, 3, changed).ok());
    ASSERT_TRUE(record::DeleteRecord(cx(), *h, 4).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }

  std::string CopyPristine(const std::string& sub) {
    std::string d = dir().MakeSubdir(sub);
    for (const auto& [ext, bytes] : Files(pristine_))
      EXPECT_TRUE(os::ReplaceFileContents(d + "/kill" + ext, bytes).ok()) << ext;
    return d + "/kill";
  }

  // Runs |op| on fresh copies: once counting the file operations, then
  // |rounds| times in a child killed at a seeded point. check(name) looks
  // at the table after each run.
  // |min_writes| and |min_syncs|: what the operation must at least do.
  // Without |open_first| op gets -1 and finds the table's name in op_name_.
  int KillRounds(int rounds, const std::function<Status(int handle)>& op,
                 const std::function<void(const std::string&)>& check, uint32_t min_writes = 3,
                 uint32_t min_syncs = 3, bool open_first = true) {
    uint32_t seed = std::random_device{}();
    if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
    std::printf("kill seed %u (set NX_TEST_SEED to repeat)\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto run = [&](const std::string& name) -> Status {
      if (!open_first) {
        op_name_ = name;
        return op(-1);
      }
      auto h = table::OpenTableByName(cx(), name, "", "", 0);
      if (!h.ok()) return h.status();
      Status s = op(*h);
      Status c = table::CloseTable(cx(), *h);
      return s.ok() ? c : s;
    };
    const os::FaultOp kOps[] = {os::FaultOp::kWrite, os::FaultOp::kFlush, os::FaultOp::kTruncate};
    uint32_t counts[3];
    {
      std::string dry = CopyPristine("dry");
      os::ScopedFaultInjection guard;
      os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
      EXPECT_TRUE(run(dry).ok());
      for (int i = 0; i < 3; ++i) counts[i] = os::FaultInjector::Count(kOps[i]);
    }
    EXPECT_GE(counts[0], min_writes);
    EXPECT_GE(counts[1], min_syncs);
    int killed = 0;
    for (int r = 0; r < rounds && !::testing::Test::HasFatalFailure(); ++r) {
      // Writes and flushes; every fourth run a power loss at a sync point.
      int which = static_cast<int>(rng() % 2);
      bool power = r % 4 == 3;
      uint32_t n = 1 + rng() % counts[power ? 1 : which];
      SCOPED_TRACE("run " + std::to_string(r) + (power ? " power loss" : " op ") +
                   std::to_string(which) + " n " + std::to_string(n));
      std::string name = CopyPristine("run" + std::to_string(r));
      auto child = nx::testing::RunInChild([&] {
        if (power) {
          os::FaultInjector::ForgetUnflushed(true);
          os::FaultInjector::PowerLossAtNth(os::FaultOp::kFlush, n, 77);
        } else {
          os::FaultInjector::ExitAtNth(kOps[which], n, 77);
        }
        return run(name).ok() ? 0 : 1;
      });
      EXPECT_TRUE(child.exited);
      EXPECT_TRUE(child.exit_code == 77 || child.exit_code == 0) << child.exit_code;
      if (child.exit_code == 77) ++killed;
      check(name);
    }
    return killed;
  }

  // The table at |name| holds the records of before (and then its files are
  // those of before, up to the log's counted lengths) or those of |after|.
  // Gives true for before.
  bool BeforeOrAfter(const std::string& name, const std::map<uint32_t, Bytes>& before,
                     const std::map<uint32_t, Bytes>& after) {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    if (!h.ok()) return false;
    auto got = Records(cx(), *h);
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    bool old = got == before;
    EXPECT_TRUE(old || got == after) << got.size() << " records";
    auto now = Files(name);
    if (old) {
      // Byte for byte and length for length: the open cut whatever the
      // killed change left past the log's counts.
      auto was = Files(pristine_);
      for (const char* e : {".nxb", ".nas", ".ndt", ".ndn", ".ndr"}) {
        EXPECT_EQ(now[e].size(), was[e].size()) << e;
        EXPECT_TRUE(now[e] == was[e]) << e;
      }
    } else {
      ExpectExactLog(now);
    }
    return old;
  }

  std::string pristine_;
  std::string op_name_;
};

// The log files are exactly as long as their header counts.
void ExpectExactLog(std::map<std::string, Bytes>& files) {
  const Bytes& ndn = files[".ndn"];
  const Bytes& ndr = files[".ndr"];
  ASSERT_GE(ndn.size(), 32u);
  ASSERT_GE(ndr.size(), 32u);
  uint64_t added = LoadLe24(ndn.data() + 17), deleted = LoadLe24(ndn.data() + 20),
           modified = LoadLe24(ndn.data() + 23);
  EXPECT_EQ(ndn.size(), 32 + 6 * (added + deleted + modified));
  EXPECT_EQ(ndr.size(), 32 + LoadLe16(ndr.data() + 10) * (added + modified));
}

TEST_F(BulkKillTest, AKilledPureAddLeavesAllOrNothing) {
  ASSERT_NO_FATAL_FAILURE(MakePristine());
  auto h = table::OpenTableByName(cx(), pristine_, "", "", 0);
  ASSERT_TRUE(h.ok());
  auto before = Records(cx(), *h);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  std::vector<Bytes> adds;
  for (int i = kBefore + 1; i <= kBefore + kAdded; ++i) adds.push_back(Rec(i, 7));
  std::map<uint32_t, Bytes> after = before;
  for (int i = kBefore + 1; i <= kBefore + kAdded; ++i) {
    Bytes r = Rec(i, 7);
    StoreLe32(r.data() + bulk_testing::kOffNum, static_cast<uint32_t>(i));
    StoreLe32(r.data() + bulk_testing::kOffId, static_cast<uint32_t>(i));
    after[static_cast<uint32_t>(i)] = r;
  }
  int old = 0;
  int killed = KillRounds(
      36,
      [&](int handle) -> Status {
        VectorSupply supply(adds);
        return AddRecordsExport(cx(), static_cast<int16_t>(handle), kAdded, &supply, nullptr,
                                nullptr, false, true, nullptr)
            .status();
      },
      [&](const std::string& name) { old += BeforeOrAfter(name, before, after) ? 1 : 0; });
  std::printf("pure add kill runs: %d killed, %d left the state before\n", killed, old);
  EXPECT_GE(killed, 30);
  EXPECT_GT(old, 0);
}

TEST_F(BulkKillTest, AKilledPureModifyLeavesAllOrNothing) {
  ASSERT_NO_FATAL_FAILURE(MakePristine());
  auto h = table::OpenTableByName(cx(), pristine_, "", "", 0);
  ASSERT_TRUE(h.ok());
  auto before = Records(cx(), *h);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  std::map<uint32_t, Bytes> after = before;
  for (auto& [r, rec] : after)
    StoreLe16(rec.data() + kOffQty, static_cast<uint16_t>(LoadLeI16(rec.data() + kOffQty) + 1000));
  int old = 0;
  int killed = KillRounds(
      36,
      [&](int handle) -> Status {
        TSAB all;
        NX_RETURN_IF_ERROR(AllRecords(cx(), handle, &all));
        auto s = ModifyRecords(cx(), &all, RaiseQty, nullptr, nullptr, false, true, nullptr);
        ClearResult(cx(), &all);
        return s.status();
      },
      [&](const std::string& name) { old += BeforeOrAfter(name, before, after) ? 1 : 0; });
  std::printf("pure modify kill runs: %d killed, %d left the state before\n", killed, old);
  EXPECT_GE(killed, 30);
  EXPECT_GT(old, 0);
}

TEST_F(BulkKillTest, AKilledSetDeletionLeavesAllOrNothing) {
  ASSERT_NO_FATAL_FAILURE(MakePristine());
  auto h = table::OpenTableByName(cx(), pristine_, "", "", 0);
  ASSERT_TRUE(h.ok());
  auto before = Records(cx(), *h);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  std::map<uint32_t, Bytes> after = before;
  for (uint32_t r = 11; r <= kBefore; ++r) after.erase(r);
  int old = 0;
  // The deleted-record entries and then the header: two writes, two syncs.
  int killed = KillRounds(
      24,
      [&](int handle) -> Status {
        TSAB set{};
        static const uint32_t kTen = 10;
        NX_RETURN_IF_ERROR(
            SearchRecords(cx(), nullptr, &set, handle, 0, 3 /* GREAT */, &kTen, nullptr, false));
        auto s = DeleteRecords(cx(), &set);
        ClearResult(cx(), &set);
        return s.status();
      },
      [&](const std::string& name) { old += BeforeOrAfter(name, before, after) ? 1 : 0; }, 2, 2);
  std::printf("set deletion kill runs: %d killed, %d left the state before\n", killed, old);
  EXPECT_GE(killed, 20);
  EXPECT_GT(old, 0);
}

// The rows of another table's record set copied in as one unit (check mode
// 2: all or nothing), fresh counted and surrogate values.
TEST_F(BulkKillTest, AKilledCopyOfResultsLeavesAllOrNothing) {
  ASSERT_NO_FATAL_FAILURE(MakePristine());
  constexpr int kCopied = 8000;  // several batches
  const std::string source = dir().MakeSubdir("source") + "/src";
  {
    auto els = bulk_testing::Elements();
    auto s = table::CreateTable(cx(), source, els, "", "", "", 0);
    ASSERT_TRUE(s.ok());
    std::vector<Bytes> recs;
    for (int i = 1; i <= kCopied; ++i) {
      Bytes r = Rec(i, 5);
      r[0] = 's';  // "s<i>": no code of the target's
      recs.push_back(r);
    }
    VectorSupply supply(recs);
    ASSERT_TRUE(AddRecordsExport(cx(), static_cast<int16_t>(*s), kCopied, &supply, nullptr,
                                 nullptr, false, true, nullptr)
                    .ok());
    ASSERT_TRUE(table::CloseTable(cx(), *s).ok());
  }
  auto h = table::OpenTableByName(cx(), pristine_, "", "", 0);
  ASSERT_TRUE(h.ok());
  auto before = Records(cx(), *h);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  std::map<uint32_t, Bytes> after = before;
  for (int i = 1; i <= kCopied; ++i) {
    Bytes r = Rec(i, 5);
    r[0] = 's';
    uint32_t n = static_cast<uint32_t>(kBefore + i);
    StoreLe32(r.data() + bulk_testing::kOffNum, n);
    StoreLe32(r.data() + bulk_testing::kOffId, n);
    after[n] = r;
  }
  int old = 0;
  int killed = KillRounds(
      36,
      [&](int handle) -> Status {
        NX_ASSIGN_OR_RETURN(int src, table::OpenTableByName(cx(), source, "", "",
                                                            open_flags::kReadOnly));
        TSAB set{};
        Status s = AllRecords(cx(), src, &set);
        if (s.ok()) {
          s = ResultsToTable(cx(), &set, handle, nullptr, nullptr, nullptr, nullptr, 0, 2, 1,
                             nullptr)
                  .status();
        }
        ClearResult(cx(), &set);
        Status c = table::CloseTable(cx(), src);
        return s.ok() ? c : s;
      },
      [&](const std::string& name) { old += BeforeOrAfter(name, before, after) ? 1 : 0; });
  std::printf("results copy kill runs: %d killed, %d left the state before\n", killed, old);
  EXPECT_GE(killed, 30);
  EXPECT_GT(old, 0);
}

// A load into the constant part (the log folded first, as a load needs):
// the new record address table is a new index file, the records go past the
// end of the data file, and the file switch is the commit point.
TEST_F(BulkKillTest, AKilledLoadLeavesAllOrNothing) {
  ASSERT_NO_FATAL_FAILURE(MakePristine());
  ASSERT_TRUE(log::UpdateTable(cx(), pristine_, "", "", true, false).ok());
  auto h = table::OpenTableByName(cx(), pristine_, "", "", 0);
  ASSERT_TRUE(h.ok());
  auto before = Records(cx(), *h);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  ASSERT_EQ(before.size(), static_cast<size_t>(kBefore - 1));
  std::vector<Bytes> loads;
  for (int i = kBefore + 1; i <= kBefore + kAdded; ++i) loads.push_back(Rec(i, 7));
  std::map<uint32_t, Bytes> after = before;
  for (int i = kBefore + 1; i <= kBefore + kAdded; ++i) {
    Bytes r = Rec(i, 7);
    StoreLe32(r.data() + bulk_testing::kOffNum, static_cast<uint32_t>(i));
    StoreLe32(r.data() + bulk_testing::kOffId, static_cast<uint32_t>(i));
    after[static_cast<uint32_t>(i - 1)] = r;  // numbered on from the 39 of the constant part
  }
  int old = 0;
  int killed = KillRounds(
      36,
      [&](int) -> Status {
        VectorSupply supply(loads);
        return LoadRecords(cx(), op_name_, "", "", kAdded, &supply, nullptr, nullptr, false)
            .status();
      },
      [&](const std::string& name) {
        old += BeforeOrAfter(name, before, after) ? 1 : 0;
        for (const char* e : {".la$", ".ni$", ".nu$", ".LA$", ".NI$", ".NU$"})
          EXPECT_FALSE(os::ReadWholeFile(name + e).ok()) << e << " left behind";
      },
      3, 3, /*open_first=*/false);
  std::printf("load kill runs: %d killed, %d left the state before\n", killed, old);
  EXPECT_GE(killed, 30);
  EXPECT_GT(old, 0);
}

}  // namespace
}  // namespace nx::query
