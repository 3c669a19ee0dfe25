// Updating a table that a transaction owns: this context's own transaction
// gives -72; another live user's (who keeps the table open) is refused by
// the open; a dead user's transaction is rolled back first, so its changes
// never reach the new constant part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/log/update.h"
#include "engine/os/file.h"
#include "engine/record/record_reader.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/testing/engine_test.h"
#include "engine/testing/run_in_child.h"
#include "engine/trans/transactions.h"

namespace nx::log {
namespace {

using table::El;

std::vector<uint8_t> Row(uint32_t amount) {
  std::vector<uint8_t> r(4, 0);
  StoreLe32(r.data(), amount);
  return r;
}

class UpdateTransTest : public nx::testing::EngineTest {
 protected:
  InitRecord InitRecordFor() const override {
    InitRecord r = EngineTest::InitRecordFor();
    r.net_name = "alpha";
    r.trans_mode = 1;
    r.trans_tout = 60;
    return r;
  }
  void SetUp() override {
    EngineTest::SetUp();
    InstallUpdateRecovery();
  }
  void TearDown() override {
    if (Context* c = CurrentContext()) {
      if (auto part = c->take_part(PartId::kTransactions)) {
        EXPECT_TRUE(part->Shutdown(*c).ok());
      }
    }
    EngineTest::TearDown();
  }
  // A network table of two committed records (amounts 1 and 2), all in the log.
  std::string MakeTable() {
    std::string name = dir().Join("acct");
    std::vector<table::CallerElement> els{El("Amount", 0, 8, 0, 0)};
    auto h = table::CreateTable(cx(), name, els, "", "", "", table::create_flags::kNetwork);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    for (uint32_t a : {1u, 2u}) {
      auto row = Row(a);
      EXPECT_TRUE(record::AddRecord(cx(), *h, row).ok());
    }
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    return name;
  }
  // The amounts of the current records, and the constant part's count.
  std::vector<uint32_t> Amounts(const std::string& name, uint32_t* const_count = nullptr) {
    auto h = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    if (!h.ok()) return {};
    OpenTable* t = *table::TableRegistry::Find(cx(), *h);
    std::vector<uint32_t> out;
    for (uint32_t r = 1; r <= t->log.highest; ++r) {
      std::vector<uint8_t> row(4);
      if (record::ReadRecord(cx(), *h, r, nullptr, row).ok()) out.push_back(LoadLe32(row.data()));
    }
    if (const_count != nullptr) *const_count = t->const_count;
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    return out;
  }
};

// Open here: -56; open here inside a transaction: -72; nothing changes.
TEST_F(UpdateTransTest, OwnTransactionGivesMinus72) {
  std::string name = MakeTable();
  auto h = table::OpenTableByName(cx(), name, "", "", open_flags::kNetwork);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(UpdateTable(cx(), name, "", "", false, false).code(), Code::kTableAlreadyOpened);
  auto mark = trans::StartTransaction(cx(), std::vector<int16_t>{static_cast<int16_t>(*h)});
  ASSERT_TRUE(mark.ok()) << static_cast<int>(mark.code());
  auto row = Row(3);
  ASSERT_TRUE(record::AddRecord(cx(), *h, row).ok());
  auto ndn = os::ReadWholeFile(name + ".ndn");
  EXPECT_EQ(UpdateTable(cx(), name, "", "", false, false).code(), Code::kTableInOtherTrans);
  EXPECT_EQ(PackTable(cx(), name, "", "", false, 0).code(), Code::kTableInOtherTrans);
  EXPECT_EQ(ChangeCryptoKey(cx(), name, "", "", "", "k", false).code(), Code::kTableInOtherTrans);
  EXPECT_EQ(*os::ReadWholeFile(name + ".ndn"), *ndn);
  ASSERT_TRUE(trans::RollbackTransaction(cx(), *mark).ok());
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  uint32_t const_count = 0;
  ASSERT_TRUE(UpdateTable(cx(), name, "", "", false, false).ok());
  EXPECT_EQ(Amounts(name, &const_count), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(const_count, 2u);
}

TEST_F(UpdateTransTest, AnotherUsersTransactionIsRefusedWhileItLivesAndRolledBackOnceDead) {
  std::string name = MakeTable();
  InitRecord beta = InitRecordFor();
  beta.net_name = "beta";
  nx::testing::BackgroundChild owner([&]() -> int {
    if (!StartContext(beta).ok()) return 10;
    Context& c = *CurrentContext();
    auto t = table::OpenTableByName(c, name, "", "", open_flags::kNetwork);
    if (!t.ok()) return 11;
    if (!trans::StartTransaction(c, std::vector<int16_t>{static_cast<int16_t>(*t)}).ok()) return 12;
    auto row = Row(100);
    if (!record::AddRecord(c, *t, row).ok()) return 13;
    return record::DeleteRecord(c, *t, 1).ok() ? 0 : 14;
  });
  ASSERT_TRUE(owner.ready());
  // The owner keeps the table open: the update is refused at once.
  auto ndn = os::ReadWholeFile(name + ".ndn");
  EXPECT_EQ(UpdateTable(cx(), name, "", "", true, false).code(), Code::kTableShared);
  EXPECT_EQ(*os::ReadWholeFile(name + ".ndn"), *ndn);
  // The owner dies inside its transaction: the update rolls it back first.
  owner.Kill();
  uint32_t const_count = 0;
  ASSERT_TRUE(UpdateTable(cx(), name, "", "", true, false).ok());
  EXPECT_EQ(Amounts(name, &const_count), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(const_count, 2u);
}

}  // namespace
}  // namespace nx::log
