// Transactions: start, commit and rollback over two tables, another user's
// transaction, expiry, start-up clean-up, and kills at chosen file writes.
#include "engine/trans/transactions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/lock/holds.h"
#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"

namespace nx::trans {
namespace {

using table::El;

constexpr uint32_t kRecordLength = 8;  // dword "Amount", dword "N"

std::vector<uint8_t> Row(uint32_t amount, uint32_t n) {
  std::vector<uint8_t> r(kRecordLength, 0);
  StoreLe32(r.data(), amount);
  StoreLe32(r.data() + 4, n);
  return r;
}

std::vector<uint8_t> ReadHeader(const std::string& table) {
  auto bytes = os::ReadWholeFile(table + ".ndn");
  if (!bytes.ok() || bytes->size() < 32) return {};
  return std::vector<uint8_t>(bytes->begin(), bytes->begin() + 32);
}
bool HeaderMarked(const std::string& table) {
  auto h = ReadHeader(table);
  for (size_t i = 26; i < 32 && i < h.size(); ++i)
    if (h[i] != 0) return true;
  return false;
}

class TransTest : public nx::testing::EngineTest {
 protected:
  InitRecord InitRecordFor() const override {
    InitRecord r = EngineTest::InitRecordFor();
    r.net_name = "alpha";
    r.trans_mode = 1;
    r.trans_tout = 60;
    return r;
  }
  void TearDown() override {
    if (Context* c = CurrentContext()) {
      if (auto part = c->take_part(PartId::kTransactions)) {
        EXPECT_TRUE(part->Shutdown(*c).ok());
      }
    }
    EngineTest::TearDown();
  }
  std::string Name(const char* base) const { return dir().Join(base); }
  // A network table of one row (amount, 0).
  void MakeTable(const char* base, uint32_t amount) {
    std::vector<table::CallerElement> els{El("Amount", 0, 8, 0, 0), El("N", 0, 8, 0, 0)};
    auto h = table::CreateTable(cx(), Name(base), els, "", "", "", table::create_flags::kNetwork);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    auto row = Row(amount, 0);
    ASSERT_TRUE(record::AddRecord(cx(), *h, row).ok());
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
  int Open(const char* base) {
    auto h = table::OpenTableByName(cx(), Name(base), "", "", open_flags::kNetwork);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  uint32_t Amount(int h, uint32_t r = 1) {
    std::vector<uint8_t> row(kRecordLength);
    EXPECT_TRUE(record::ReadRecord(cx(), h, r, nullptr, row).ok());
    return LoadLe32(row.data());
  }
  uint32_t Records(int h) {
    auto t = table::TableRegistry::Find(cx(), h);
    table::RefreshLogHeader(cx(), **t).IgnoreError();
    return (*t)->log.highest;
  }
};

TEST_F(TransTest, StartCommitAndRollbackOverTwoTables) {
  MakeTable("acct_a", 1000);
  MakeTable("acct_b", 0);
  int a = Open("acct_a"), b = Open("acct_b");
  std::vector<int16_t> both{static_cast<int16_t>(b), static_cast<int16_t>(a)};
  EXPECT_EQ(StartTransaction(cx(), {}).code(), Code::kInvalidOperand);
  std::vector<int16_t> many(97, static_cast<int16_t>(a));
  EXPECT_EQ(StartTransaction(cx(), many).code(), Code::kInvalidOperand);
  std::vector<int16_t> twice{static_cast<int16_t>(a), static_cast<int16_t>(a)};
  EXPECT_EQ(StartTransaction(cx(), twice).code(), Code::kInvalidTableHandle);
  std::vector<int16_t> unknown{static_cast<int16_t>(a), 77};
  EXPECT_EQ(StartTransaction(cx(), unknown).code(), Code::kInvalidTableHandle);

  // Rollback: the counters go back, the bytes stay in the log files.
  auto mark = StartTransaction(cx(), both);
  ASSERT_TRUE(mark.ok()) << static_cast<int>(mark.code());
  EXPECT_TRUE(HeaderMarked(Name("acct_a")));
  EXPECT_TRUE(*IsTransactionalTable(cx(), a));
  EXPECT_EQ(StartTransaction(cx(), std::vector<int16_t>{static_cast<int16_t>(a)}).code(),
            Code::kTableInOtherTrans);
  auto row = Row(900, 1);
  EXPECT_EQ(Amount(a), 1000u);
  EXPECT_EQ(Amount(b), 0u);
  ASSERT_TRUE(record::ModifyRecord(cx(), a, 1, row).ok());  // no hold needed inside
  row = Row(100, 1);
  ASSERT_TRUE(record::ModifyRecord(cx(), b, 1, row).ok());
  ASSERT_TRUE(record::AddRecord(cx(), b, row).ok());
  EXPECT_EQ(table::CloseTable(cx(), a).code(), Code::kTableInOtherTrans);
  ASSERT_TRUE(RollbackTransaction(cx(), *mark).ok());
  EXPECT_FALSE(*IsTransactionalTable(cx(), a));
  EXPECT_FALSE(HeaderMarked(Name("acct_a")));
  EXPECT_EQ(Amount(a), 1000u);
  EXPECT_EQ(Amount(b), 0u);
  EXPECT_EQ(Records(b), 1u);
  // Outside a transaction the hold is needed again.
  row = Row(5, 5);
  EXPECT_EQ(record::ModifyRecord(cx(), a, 1, row).code(), Code::kRecordMustBeLocked);

  // Commit: the changes stay and the marks go.
  mark = StartTransaction(cx(), both);
  ASSERT_TRUE(mark.ok());
  row = Row(700, 1);
  EXPECT_EQ(Amount(a), 1000u);
  EXPECT_EQ(Amount(b), 0u);
  ASSERT_TRUE(record::ModifyRecord(cx(), a, 1, row).ok());
  row = Row(300, 1);
  ASSERT_TRUE(record::ModifyRecord(cx(), b, 1, row).ok());
  EXPECT_EQ(CommitTransaction(cx(), Mark{}).code(), Code::kInvalidOperand);
  Mark other = *mark;
  other.bytes[0] ^= 1;
  EXPECT_EQ(CommitTransaction(cx(), other).code(), Code::kTransMustAbort);
  ASSERT_TRUE(CommitTransaction(cx(), *mark).ok());
  EXPECT_FALSE(HeaderMarked(Name("acct_a")));
  EXPECT_FALSE(HeaderMarked(Name("acct_b")));
  EXPECT_EQ(Amount(a), 700u);
  EXPECT_EQ(Amount(b), 300u);
  EXPECT_EQ(CommitTransaction(cx(), *mark).code(), Code::kTransMustAbort);
  ASSERT_TRUE(table::CloseTable(cx(), a).ok());
  ASSERT_TRUE(table::CloseTable(cx(), b).ok());
}

TEST_F(TransTest, NotAvailableWithoutTheSystem) {
  MakeTable("acct_a", 1);
  int a = Open("acct_a");
  auto part = cx().take_part(PartId::kTransactions);
  ASSERT_TRUE(part->Shutdown(cx()).ok());
  EXPECT_EQ(StartTransaction(cx(), std::vector<int16_t>{static_cast<int16_t>(a)}).code(),
            Code::kTransNotAvailable);
  Mark m = Mark::Make(2026, 1, 1, 0, 0, 0, 0, 5, 1);
  EXPECT_EQ(RollbackTransaction(cx(), m).code(), Code::kTransNotAvailable);
  ASSERT_TRUE(table::CloseTable(cx(), a).ok());
}

// A transaction entry holds a full table name of at most 137 characters;
// longer names (tables allow 140) cannot join a transaction. The names are
// built to the exact lengths under the canonical temporary directory.
TEST_F(TransTest, FullNameTooLongForAnEntry) {
  const std::string canonical = std::filesystem::canonical(dir().path()).string() + "/";
  const std::string base = "longname";
  struct Case {
    size_t length;
    Code code;
  } cases[] = {{137, Code::kOk}, {138, Code::kFileNameTooLong}, {140, Code::kFileNameTooLong}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // full name = canonical + sub + "/" + base
    ASSERT_GT(c.length, canonical.size() + 1 + base.size())
        << "the temporary directory " << canonical << " is too long for this test";
    std::string sub(c.length - canonical.size() - 1 - base.size(), 'd');
    ASSERT_EQ(std::filesystem::create_directory(canonical + sub), true);
    std::string name = canonical + sub + "/" + base;
    ASSERT_EQ(name.size(), c.length);
    std::vector<table::CallerElement> els{El("Amount", 0, 8, 0, 0), El("N", 0, 8, 0, 0)};
    auto h = table::CreateTable(cx(), name, els, "", "", "", table::create_flags::kNetwork);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    auto mark = StartTransaction(cx(), std::vector<int16_t>{static_cast<int16_t>(*h)});
    EXPECT_EQ(mark.code(), c.code);
    if (mark.ok()) {
      EXPECT_TRUE(CommitTransaction(cx(), *mark).ok());
    }
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }
}

// Runs |body| in a child as another user ("beta") whose transaction system
// starts (and cleans up) as the first context of its process.
InitRecord Beta(const InitRecord& base, uint16_t trans_tout) {
  InitRecord r = base;
  r.net_name = "beta";
  r.trans_tout = trans_tout;
  return r;
}

TEST_F(TransTest, ALiveTransactionOfAnotherProcessSurvivesAStartUp) {
  MakeTable("acct_a", 1000);
  std::string name = Name("acct_a");
  InitRecord beta = Beta(InitRecordFor(), 60);
  nx::testing::BackgroundChild owner([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    if (!StartTransaction(c, std::vector<int16_t>{static_cast<int16_t>(*t)}).ok()) return 12;
    auto row = Row(1, 1);
    if (!record::ReadRecord(c, *t, 1, nullptr, row).ok()) return 14;
    return record::ModifyRecord(c, *t, 1, row).ok() ? 0 : 13;
  });
  ASSERT_TRUE(owner.ready());
  ASSERT_TRUE(HeaderMarked(name));
  // Another process starts its engine: its start-up clean-up leaves the live
  // transaction alone, and its tables stay in it.
  InitRecord gamma = Beta(InitRecordFor(), 60);
  gamma.net_name = "gamma";
  auto other = nx::testing::RunInChild([&]() -> int {
    if (!StartContext(gamma).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    if (StartTransaction(c, std::vector<int16_t>{static_cast<int16_t>(*t)}).code() !=
        Code::kTableInOtherTrans)
      return 12;
    if (!table::CloseTable(c, *t).ok()) return 13;
    return ShutContext(c, nullptr).ok() ? 0 : 14;
  });
  ASSERT_TRUE(other.exited);
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_TRUE(HeaderMarked(name));
  // The owner dies: the next start of a transaction rolls its work back.
  owner.Kill();
  int a = Open("acct_a");
  auto mark = StartTransaction(cx(), std::vector<int16_t>{static_cast<int16_t>(a)});
  ASSERT_TRUE(mark.ok()) << static_cast<int>(mark.code());
  EXPECT_EQ(Amount(a), 1000u);
  ASSERT_TRUE(CommitTransaction(cx(), *mark).ok());
  ASSERT_TRUE(table::CloseTable(cx(), a).ok());
}

TEST_F(TransTest, AnExpiredTransactionIsRolledBackByTheNextWriter) {
  MakeTable("acct_a", 1000);
  std::string name = Name("acct_a");
  InitRecord beta = Beta(InitRecordFor(), 1);
  nx::testing::BackgroundChild owner([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    if (!StartTransaction(c, std::vector<int16_t>{static_cast<int16_t>(*t)}).ok()) return 12;
    auto row = Row(1, 1);
    if (!record::ReadRecord(c, *t, 1, nullptr, row).ok()) return 14;
    return record::ModifyRecord(c, *t, 1, row).ok() ? 0 : 13;
  });
  ASSERT_TRUE(owner.ready());
  int a = Open("acct_a");
  ASSERT_TRUE(lock::HoldRecord(cx(), a, 1).ok());
  // The writer waits for the owner's transaction until it expires (1 s),
  // then rolls it back and makes its own change.
  auto row = Row(999, 0);
  Amount(a);  // readers see the log as it stands
  ASSERT_TRUE(record::ModifyRecord(cx(), a, 1, row).ok());
  EXPECT_FALSE(HeaderMarked(name));
  EXPECT_EQ(Amount(a), 999u);
  owner.Kill();
  ASSERT_TRUE(table::CloseTable(cx(), a).ok());
}

// One round of the crash test, in a child: the start-up clean-up runs, the
// tables are checked and the result written to |check|; then, with a kill
// point armed, transactions move amounts between the two tables, each commit
// reported in |reported|.
int CrashRound(const InitRecord& init, const std::string& a_name, const std::string& b_name,
               const std::string& check, const std::string& reported, uint32_t seed) {
  if (!StartContext(init).ok()) return 10;
  Context& c = *CurrentContext();
  auto a = table::OpenTableByName(c, a_name, "", "", open_flags::kNetwork);
  auto b = table::OpenTableByName(c, b_name, "", "", open_flags::kNetwork);
  if (!a.ok() || !b.ok()) return 11;
  std::vector<uint8_t> ra(kRecordLength), rb(kRecordLength);
  if (!record::ReadRecord(c, *a, 1, nullptr, ra).ok()) return 12;
  if (!record::ReadRecord(c, *b, 1, nullptr, rb).ok()) return 13;
  uint32_t n = LoadLe32(ra.data() + 4);
  std::string line = std::to_string(LoadLe32(ra.data()) + LoadLe32(rb.data())) + " " +
                     std::to_string(n);
  auto f = os::File::Create(check, os::CreateMode::kTruncate);
  if (!f.ok()) return 14;
  if (!f->WriteAt(0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()),
                                             line.size()))
           .ok())
    return 15;
  f->Close().IgnoreError();

  // The report is one write of a fixed width at offset 0, so a kill leaves
  // the previous report whole.
  auto report = os::File::Open(reported, os::Access::kReadWrite);
  if (!report.ok()) report = os::File::Create(reported, os::CreateMode::kTruncate);
  if (!report.ok()) return 16;
  std::mt19937 rng(seed);
  bool flush_kill = rng() % 4 == 0;
  os::FaultInjector::ExitAtNth(flush_kill ? os::FaultOp::kFlush : os::FaultOp::kWrite,
                               1 + rng() % (flush_kill ? 12 : 40), 77);
  std::vector<int16_t> both{static_cast<int16_t>(*a), static_cast<int16_t>(*b)};
  for (int i = 0; i < 4; ++i) {
    auto mark = StartTransaction(c, both);
    if (!mark.ok()) return 20;
    if (!record::ReadRecord(c, *a, 1, nullptr, ra).ok()) return 21;
    if (!record::ReadRecord(c, *b, 1, nullptr, rb).ok()) return 22;
    uint32_t x = 1 + rng() % 9;
    uint32_t amount_a = LoadLe32(ra.data()), amount_b = LoadLe32(rb.data());
    if (amount_a >= x) {
      amount_a -= x;
      amount_b += x;
    } else {
      amount_a += x;
      amount_b -= x;
    }
    ++n;
    auto new_a = Row(amount_a, n), new_b = Row(amount_b, n);
    if (!record::ModifyRecord(c, *a, 1, new_a).ok()) return 23;
    if (!record::ModifyRecord(c, *b, 1, new_b).ok()) return 24;
    if (!CommitTransaction(c, *mark).ok()) return 25;
    char text[11];
    std::snprintf(text, sizeof text, "%010u", n);
    if (!report->WriteAt(0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), 10))
             .ok())
      return 26;
  }
  return 0;
}

TEST_F(TransTest, KilledTransactionsLeaveTheTotalAndTheLastCommit) {
  MakeTable("acct_a", 1000);
  MakeTable("acct_b", 0);
  std::string a = Name("acct_a"), b = Name("acct_b");
  std::string check = dir().Join("check"), reported = dir().Join("reported");
  InitRecord beta = Beta(InitRecordFor(), 60);
  int last_reported = 0;
  int kills = 0;
  constexpr int kRounds = 200;
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    auto child = nx::testing::RunInChild(
        [&]() -> int { return CrashRound(beta, a, b, check, reported, 1000u + round); }, 30000);
    ASSERT_TRUE(child.exited);
    ASSERT_TRUE(child.exit_code == 0 || child.exit_code == 77) << child.exit_code;
    if (child.exit_code == 77) ++kills;
    std::string seen = dir().ReadFile("check");
    size_t space = seen.find(' ');
    ASSERT_NE(space, std::string::npos) << seen;
    EXPECT_EQ(std::stoi(seen.substr(0, space)), 1000);
    int counter = std::stoi(seen.substr(space + 1));
    EXPECT_TRUE(counter == last_reported || counter == last_reported + 1)
        << counter << " after report " << last_reported;
    // What the previous round reported is what this round found (or one past).
    std::string text = dir().ReadFile("reported");
    last_reported = text.empty() ? 0 : std::stoi(text);
    if (counter > last_reported) last_reported = counter;
  }
  EXPECT_GT(kills, kRounds / 2);
}

// Rows added outside a transaction without a sync, then a transaction that
// adds more and commits, run in a child that loses every unflushed write at
// each sync point in turn (and once after the commit returned). The table
// must open, every row it counts must read, and after the clean-up it holds
// the rows of before the transaction or all of them; a commit that returned
// is never lost. The transaction file is flushed on every write (mode bit 2),
// the durable configuration.
TEST_F(TransTest, APowerLossAtAnySyncKeepsTheTableWholeAndACommitKept) {
  constexpr int kPowerLost = 77;
  InitRecord beta = Beta(InitRecordFor(), 60);
  beta.trans_mode = 1 | 4;
  bool saw_rolled_back = false;
  for (uint32_t at = 1;; ++at) {
    SCOPED_TRACE("power lost at sync " + std::to_string(at));
    ASSERT_LE(at, 20u) << "the commit never finished";
    const std::string base = "pl" + std::to_string(at);
    MakeTable(base.c_str(), 1);
    const std::string name = Name(base.c_str());
    auto child = nx::testing::RunInChild([&]() -> int {
      if (!StartContext(beta).ok()) return 10;
      Context& c = *CurrentContext();
      auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
      if (!t.ok()) return 11;
      os::FaultInjector::ForgetUnflushed(true);
      os::FaultInjector::PowerLossAtNth(os::FaultOp::kFlush, at, kPowerLost);
      for (uint32_t i = 2; i <= 3; ++i) {
        auto row = Row(i, i);
        if (!record::AddRecord(c, *t, row).ok()) return 12;
      }
      auto mark = StartTransaction(c, std::vector<int16_t>{static_cast<int16_t>(*t)});
      if (!mark.ok()) return 13;
      for (uint32_t i = 4; i <= 5; ++i) {
        auto row = Row(i, i);
        if (!record::AddRecord(c, *t, row).ok()) return 14;
      }
      if (!CommitTransaction(c, *mark).ok()) return 15;
      os::FaultInjector::SimulateCrash();  // the power goes after the commit
      return 0;
    });
    ASSERT_TRUE(child.exited);
    ASSERT_TRUE(child.exit_code == 0 || child.exit_code == kPowerLost) << child.exit_code;

    // Past its commit point (the commit-in-progress mark reached the disk)
    // the transaction is committed: the clean-up rolls it forward.
    auto trt = os::ReadWholeFile(cx().trt_path());
    ASSERT_TRUE(trt.ok() && trt->size() > 18);
    const bool committed = std::any_of(trt->begin() + 12, trt->begin() + 18,
                                       [](uint8_t b) { return b != 0; });
    int h = Open(base.c_str());
    ASSERT_GE(h, 0);
    // A transaction of this user runs the clean-up of the dead one first.
    auto mine = StartTransaction(cx(), std::vector<int16_t>{static_cast<int16_t>(h)});
    ASSERT_TRUE(mine.ok()) << static_cast<int>(mine.code());
    ASSERT_TRUE(RollbackTransaction(cx(), *mine).ok());
    const uint32_t rows = Records(h);
    for (uint32_t r = 1; r <= rows; ++r) EXPECT_EQ(Amount(h, r), r);
    ASSERT_TRUE(table::CloseTable(cx(), h).ok());
    if (child.exit_code == kPowerLost) {
      EXPECT_TRUE(rows == 1 || rows == 3 || rows == 5) << rows;
      if (committed) {
        EXPECT_EQ(rows, 5u);
      }
      saw_rolled_back = saw_rolled_back || rows == 3;
      continue;
    }
    EXPECT_EQ(rows, 5u);
    break;
  }
  EXPECT_TRUE(saw_rolled_back);
}

}  // namespace
}  // namespace nx::trans
