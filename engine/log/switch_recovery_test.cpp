// Recovery of an interrupted file switch when several users open the table at
// once: it runs only under the table's exclusive share lock, so two network
// opens after a crash never both finish (or undo) the switch, and a user that
// finds another one mid-open waits for it and then opens the finished table.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/log/repair.h"
#include "engine/log/update_test_util.h"
#include "engine/log/verify.h"
#include "engine/os/locks.h"

namespace nx::log::update_testing {
namespace {

using RecordList = std::vector<std::vector<uint8_t>>;

// Every current record of an open table, in record-number order.
StatusOr<RecordList> RecordsOf(Context& c, int h) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(c, h));
  RecordList out;
  for (uint32_t r = 1; r <= t->log.highest; ++r) {
    std::vector<uint8_t> rec(10);
    Status s = record::ReadRecord(c, h, r, nullptr, rec);
    if (s.code() == Code::kRecordDeleted) continue;
    NX_RETURN_IF_ERROR(s);
    out.push_back(rec);
  }
  return out;
}

bool Exists(const std::string& path) { return os::ReadWholeFile(path).ok(); }

const char* const kSwitchFiles[] = {".nd$", ".na$", ".$dn", ".$dr", ".nu$", ".ni$"};
const char* const kTableFiles[] = {".nxb", ".nas", ".ndt", ".ndn", ".ndr"};

class SwitchRecoveryTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    pristine_ = dir().MakeSubdir("pristine") + "/t";
    MakeTable(pristine_);
    auto h = table::OpenTableByName(cx(), pristine_, "", "", 0);
    ASSERT_TRUE(h.ok());
    want_ = Records(*h);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  }

  // A copy of the pristine table in a fresh directory; gives its name.
  std::string FreshCopy() {
    std::string d = dir().MakeSubdir("copy" + std::to_string(++copies_));
    for (const char* e : kTableFiles) {
      auto bytes = os::ReadWholeFile(pristine_ + e);
      EXPECT_TRUE(bytes.ok()) << e;
      if (bytes.ok()) {
        // Not synced: these tests lose no power, and syncs would only slow them.
        auto f = os::File::Create(d + "/t" + e, os::CreateMode::kTruncate);
        EXPECT_TRUE(f.ok() && f->WriteAt(0, *bytes).ok() && f->Close().ok()) << e;
      }
    }
    return d + "/t";
  }

  // How many operations of each kind |op| makes on a copy of the table.
  std::array<uint32_t, 2> CountOps(const std::function<Status(const std::string&)>& op) {
    std::string name = FreshCopy();
    os::ScopedFaultInjection guard;
    os::FaultInjector::ExitAtNth(os::FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
    EXPECT_TRUE(op(name).ok());
    return {os::FaultInjector::Count(os::FaultOp::kFlush),
            os::FaultInjector::Count(os::FaultOp::kRename)};
  }

  // Runs |op| on a fresh copy in a child killed just before its n-th |kind|
  // operation; gives the copy's name.
  std::string Crash(const std::function<Status(const std::string&)>& op, os::FaultOp kind,
                    uint32_t n) {
    std::string name = FreshCopy();
    auto child = nx::testing::RunInChild([&] {
      os::FaultInjector::ExitAtNth(kind, n, 77);
      return op(name).ok() ? 0 : 1;
    });
    EXPECT_TRUE(child.exited && child.exit_code == 77) << child.exit_code;
    return name;
  }

  // A user of its own (network name |who|) in this child process opens the
  // table shared and reads it. 0 when it finds exactly the records of the
  // table; otherwise a code telling what failed.
  int OpenAsOtherUser(const std::string& name, const char* who) {
    InitRecord init = InitRecordFor();
    init.net_name = who;
    if (!StartContext(init).ok()) return 10;
    Context& c = *CurrentContext();
    auto h = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!h.ok()) return 100 - static_cast<int>(h.code());
    auto got = RecordsOf(c, *h);
    if (!got.ok()) return 11;
    if (*got != want_) return 12;
    return table::CloseTable(c, *h).ok() ? 0 : 13;
  }

  // The table opens with exactly its records, sound indexes, verifies, and no
  // file of a switch is left.
  void ExpectWhole(const std::string& name) {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
    EXPECT_EQ(Records(*h), want_);
    CheckConsistent(*h);
    ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
    EXPECT_TRUE(VerifyTable(cx(), name, "", "", kVerifyOffsets | kVerifyUniqueKeys).ok());
    for (const char* e : kSwitchFiles) EXPECT_FALSE(Exists(name + e)) << e;
  }

  std::string pristine_;
  RecordList want_;
  int copies_ = 0;
};

Status UpdateOp(Context& c, const std::string& name) {
  return UpdateTable(c, name, "", "", true, false);
}
Status RepairOp(Context& c, const std::string& name) {
  return RepairTable(c, name, "", "").status();
}

TEST_F(SwitchRecoveryTest, TwoUsersOpeningAfterACrashBothFindTheWholeTable) {
  struct Case {
    const char* what;
    Status (*op)(Context&, const std::string&);
  };
  const Case kCases[] = {{"update", &UpdateOp}, {"repair", &RepairOp}};
  int runs = 0;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    auto op = [&](const std::string& name) { return k.op(cx(), name); };
    auto counts = CountOps(op);
    const os::FaultOp kinds[] = {os::FaultOp::kFlush, os::FaultOp::kRename};
    for (int i = 0; i < 2; ++i) {
      ASSERT_GT(counts[static_cast<size_t>(i)], 0u);
      for (uint32_t n = 1; n <= counts[static_cast<size_t>(i)]; ++n) {
        SCOPED_TRACE((i == 0 ? "flush " : "rename ") + std::to_string(n));
        std::string name = Crash(op, kinds[i], n);
        auto results = nx::testing::RunChildrenAtOnce(
            2, [&](int who) { return OpenAsOtherUser(name, who == 0 ? "one" : "two"); });
        for (const auto& r : results) {
          EXPECT_TRUE(r.exited) << r.signal;
          EXPECT_EQ(r.exit_code, 0);
        }
        ExpectWhole(name);
        ++runs;
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GE(runs, 24);
}

TEST_F(SwitchRecoveryTest, AnOpenWaitsForAnotherUserBeforeFinishingASwitch) {
  // A crash after the commit point: the journal is there, the switch unfinished.
  auto op = [&](const std::string& name) { return UpdateOp(cx(), name); };
  auto counts = CountOps(op);
  std::string name;
  for (uint32_t n = counts[1]; n >= 1 && name.empty(); --n) {
    std::string crashed = Crash(op, os::FaultOp::kRename, n);
    if (Exists(crashed + ".nu$") && Exists(crashed + ".nd$")) name = crashed;
  }
  ASSERT_FALSE(name.empty());
  auto files = [&] {
    std::vector<bool> present;
    for (const char* e : kSwitchFiles) present.push_back(Exists(name + e));
    for (const char* e : kTableFiles) present.push_back(Exists(name + e));
    return present;
  };
  const auto crashed = files();
  {
    // Another user in the middle of its own open holds the shared lock.
    nx::testing::BackgroundChild other([&]() -> int {
      auto f = os::File::Open(name + ".nxb", os::Access::kReadOnly);
      if (!f.ok() || !os::LockShare(*f, os::LockMode::kShared).ok()) return 10;
      static os::File keep;
      keep = std::move(*f);
      return 0;
    });
    ASSERT_TRUE(other.ready());
    auto h = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
    EXPECT_EQ(h.code(), Code::kIoError);  // the wait ran out
    if (h.ok()) {
      EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    }
    EXPECT_EQ(files(), crashed);  // nothing of the switch was touched
  }
  auto h = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
  ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
  EXPECT_EQ(Records(*h), want_);
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  ExpectWhole(name);
}

}  // namespace
}  // namespace nx::log::update_testing
