// The crypto key change: a wrong old key changes nothing (-9); the right one
// rescrambles every record and remasks every index with the new key's token,
// also when the log is empty, and the description holds the new token; a
// child killed at seeded points leaves all the old or all the new files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "engine/log/update.h"
#include "engine/log/update_test_util.h"
#include "engine/os/file.h"
#include "engine/record/record_store.h"
#include "engine/table/password_token.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "nxcore.h"

namespace nx::log {
namespace {

using update_testing::UpdateTest;

class CryptoKeyTest : public UpdateTest {
 protected:
  // The token the description file holds (bytes 18 to 25).
  static table::PasswordToken StoredToken(const std::string& name) {
    table::PasswordToken t{};
    auto bytes = os::ReadWholeFile(name + ".nxb");
    EXPECT_TRUE(bytes.ok());
    if (bytes.ok() && bytes->size() >= 26)
      std::copy(bytes->begin() + 18, bytes->begin() + 26, t.begin());
    return t;
  }
  // The current records, sorted (record numbers change with every update).
  std::vector<std::vector<uint8_t>> Sorted(const std::string& name) {
    auto h = table::OpenTableByName(cx(), name, "", "", 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    if (!h.ok()) return {};
    auto recs = Records(*h);
    CheckConsistent(*h);
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    std::sort(recs.begin(), recs.end());
    return recs;
  }
  static std::map<std::string, std::vector<uint8_t>> Files(const std::string& name) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const char* e : {".nxb", ".nas", ".ndt", ".ndn", ".ndr"}) {
      auto b = os::ReadWholeFile(name + e);
      if (b.ok()) out[e] = *b;
    }
    return out;
  }
};

TEST_F(CryptoKeyTest, WrongOldKeyChangesNothingAndTheRightOneKeepsEveryRecord) {
  std::string name = dir().Join("secret");
  ASSERT_NO_FATAL_FAILURE(MakeTable(name, "alpha"));
  const auto expected = Sorted(name);
  ASSERT_EQ(expected.size(), 370u);
  const auto files = Files(name);
  for (const char* wrong : {"", "alph", "alpha2", "beta"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(ChangeCryptoKey(cx(), name, "", "", wrong, "beta", false).code(),
              Code::kAccessDenied);
    EXPECT_EQ(Files(name), files);
  }
  // The export, as a host calls it.
  EXPECT_EQ(NXCHANGECRYPTOKEY(name.c_str(), "", "", "wrong", "beta", 0), -9);
  EXPECT_EQ(NXCHANGECRYPTOKEY(nullptr, "", "", "alpha", "beta", 0), -5);
  EXPECT_EQ(Files(name), files);

  // Each step: from the key that holds to the next, the records unchanged.
  // The second and third steps start from an empty log.
  struct Step {
    const char* from;
    const char* to;
  };
  for (Step s : {Step{"alpha", "beta"}, Step{"beta", ""}, Step{"", "gamma"}}) {
    SCOPED_TRACE(std::string(s.from) + " -> " + s.to);
    auto ndt_before = os::ReadWholeFile(name + ".ndt");
    ASSERT_TRUE(ChangeCryptoKey(cx(), name, "", "", s.from, s.to, true).ok());
    EXPECT_EQ(StoredToken(name), table::MakeToken(s.to));
    EXPECT_NE(*os::ReadWholeFile(name + ".ndt"), *ndt_before);  // rescrambled
    EXPECT_EQ(Sorted(name), expected);
    // The old key no longer fits.
    EXPECT_EQ(ChangeCryptoKey(cx(), name, "", "", s.from, "other", false).code(),
              Code::kAccessDenied);
  }
  // A log again, then the key changes once more: log and constant part fold.
  auto h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(update_testing::AddCopy(cx(), *h, update_testing::Rec(5000, 5)).ok());
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  auto more = expected;
  more.push_back(update_testing::Rec(5000, 5));
  std::sort(more.begin(), more.end());
  ASSERT_TRUE(ChangeCryptoKey(cx(), name, "", "", "gamma", "delta", false).ok());
  EXPECT_EQ(Sorted(name), more);
  EXPECT_EQ(StoredToken(name), table::MakeToken("delta"));
}

// A table whose records are all deleted: the update empties constant part and
// log; a key change of an empty table stores the new token all the same.
TEST_F(CryptoKeyTest, EmptyTablesKeepTheirNewToken) {
  std::string name = dir().Join("empty");
  auto els = update_testing::Elements();
  auto h = table::CreateTable(cx(), name, els, "alpha", "", "", 0);
  ASSERT_TRUE(h.ok());
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(update_testing::AddCopy(cx(), *h, update_testing::Rec(i, 1)).ok());
  for (uint32_t r = 1; r <= 3; ++r) ASSERT_TRUE(record::DeleteRecord(cx(), *h, r).ok());
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
  ASSERT_TRUE(UpdateTable(cx(), name, "", "", true, false).ok());
  ASSERT_TRUE(ChangeCryptoKey(cx(), name, "", "", "alpha", "beta", false).ok());
  EXPECT_EQ(StoredToken(name), table::MakeToken("beta"));
  h = table::OpenTableByName(cx(), name, "", "", 0);
  ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
  OpenTable* t = *table::TableRegistry::Find(cx(), *h);
  EXPECT_EQ(t->const_count, 0u);
  EXPECT_EQ(t->log.entries(), 0u);
  EXPECT_EQ(t->crypto_token, table::MakeToken("beta"));
  EXPECT_TRUE(t->indexes_valid);
  // The emptied table takes records again.
  ASSERT_TRUE(update_testing::AddCopy(cx(), *h, update_testing::Rec(7, 7)).ok());
  EXPECT_EQ(Records(*h), (std::vector<std::vector<uint8_t>>{update_testing::Rec(7, 7)}));
  ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
}

TEST_F(CryptoKeyTest, AKilledKeyChangeLeavesAllOldOrAllNew) {
  std::string pristine = dir().MakeSubdir("pristine") + "/crash";
  ASSERT_NO_FATAL_FAILURE(MakeTable(pristine, "alpha"));
  const auto expected = Sorted(pristine);
  const table::PasswordToken old_token = table::MakeToken("alpha");
  const table::PasswordToken new_token = table::MakeToken("beta");
  int old_state = 0, runs = 0;
  int killed = KillRounds(
      pristine, 40,
      [&](const std::string& name) {
        return ChangeCryptoKey(cx(), name, "", "", "alpha", "beta", false);
      },
      [&](const std::string& name) {
        ++runs;
        auto h = table::OpenTableByName(cx(), name, "", "", 0);
        ASSERT_TRUE(h.ok()) << static_cast<int>(h.code());
        OpenTable* t = *table::TableRegistry::Find(cx(), *h);
        bool is_old = t->crypto_token == old_token;
        EXPECT_TRUE(is_old || t->crypto_token == new_token);
        EXPECT_EQ(StoredToken(name), t->crypto_token);
        if (is_old) {
          ++old_state;
          EXPECT_NE(t->log.entries(), 0u);  // the log is still there
        } else {
          EXPECT_EQ(t->log.entries(), 0u);
          EXPECT_EQ(t->const_count, expected.size());
        }
        ASSERT_TRUE(table::CloseTable(cx(), *h).ok());
        EXPECT_EQ(Sorted(name), expected);
      });
  std::printf("key change kill runs: %d killed (%d left the old state)\n", killed, old_state);
  EXPECT_GE(killed, 30);
  EXPECT_GT(old_state, 0);
  EXPECT_LT(old_state, runs);
}

}  // namespace
}  // namespace nx::log
