// Drops by name: what each kind leaves, the checks that refuse a drop, and
// drops killed part-way.
#include <gtest/gtest.h>

#include "engine/os/fault_injection.h"
#include "engine/query/backup/backup_fixture.h"

namespace nx::backup_testing {
namespace {

using DropFn = int32_t (*)(const char*, const char*, const char*);

class DropTest : public BackupTest {
 protected:
  // Table "t": records 1..3 in the constant part, 4..5 in the log.
  void MakeUpdatedTable(const char* rp = "", const char* wp = "") {
    int16_t h = CreateTable("t", "", rp, wp, true);
    AddRows(h, 1, 3);
    ASSERT_EQ(NXTABLECLOSE(h), 0);
    ASSERT_EQ(NXUPDATETABLE(Name("t").c_str(), rp, wp, 1, 0), 0);
    ASSERT_EQ(NXTABLEOPEN(Name("t").c_str(), rp, wp, 0, &h), 0);
    AddRows(h, 4, 5);
    ASSERT_EQ(NXTABLECLOSE(h), 0);
  }
};

TEST_F(DropTest, EachDropLeavesWhatItPromises) {
  struct Case {
    const char* what;
    DropFn drop;
    std::vector<int32_t> after;  // {-1031}: the table no longer opens
  } cases[] = {
      {"table", NXDROPTABLE, {-1000}},
      {"data", NXDROPTABLEDATA, {}},
      {"changes", NXDROPTABLECHANGES, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeUpdatedTable();
    ASSERT_EQ(NumsOf("t"), Range(1, 5));
    EXPECT_EQ(c.drop(Name("t").c_str(), "", ""), 0);
    auto now = NumsOf("t");
    if (c.drop == NXDROPTABLE) {  // gone: the open fails
      EXPECT_LT(now.at(0), -1000);
      for (const char* f : {"t.nxb", "t.nas", "t.ndt", "t.ndn", "t.ndr", "t.nlk"})
        EXPECT_FALSE(FileThere(f)) << f;
    } else {
      EXPECT_EQ(now, c.after);
      // The table goes on working: a new record takes the next number.
      int16_t h = -1;
      ASSERT_EQ(NXTABLEOPEN(Name("t").c_str(), "", "", 0, &h), 0);
      auto r = Row(77, "new");
      EXPECT_EQ(NXRECORDADD(h, r.data()), static_cast<int32_t>(c.after.size()) + 1);
      EXPECT_EQ(CountByKey(h, 77), 1);
      EXPECT_EQ(NXTABLECLOSE(h), 0);
    }
    EXPECT_EQ(NXDROPTABLE(Name("t").c_str(), "", ""), 0);
  }
}

TEST_F(DropTest, RefusalsLeaveTheTableWhole) {
  MakeUpdatedTable("r", "w");
  for (DropFn drop : {NXDROPTABLE, NXDROPTABLEDATA, NXDROPTABLECHANGES}) {
    EXPECT_EQ(drop(Name("t").c_str(), "r", "x"), -9);
    EXPECT_EQ(drop(Name("t").c_str(), "", "w"), -9);
    int16_t h = -1;
    ASSERT_EQ(NXTABLEOPEN(Name("t").c_str(), "r", "w", 0, &h), 0);
    EXPECT_EQ(drop(Name("t").c_str(), "r", "w"), -56);
    EXPECT_EQ(NXTABLECLOSE(h), 0);
  }
  EXPECT_EQ(NumsOf("t", "r", "w"), Range(1, 5));
  EXPECT_EQ(NXDROPTABLE(Name("none").c_str(), "", ""), 0);
  EXPECT_EQ(NXDROPTABLE("", "", ""), -22);
}

// Another process has the table open and keeps adding: no drop touches it.
TEST_F(DropTest, TableOpenInAnotherProcessIsNotDropped) {
  MakeUpdatedTable();
  std::string name = Name("t");
  TNxInitRec rec = rec_;
  nx::testing::BackgroundChild other([&]() -> int {
    if (NXINIT(&rec, sizeof rec) != 0) return 10;
    int16_t h = -1;
    if (NXTABLEOPEN(name.c_str(), "", "", 0x0001, &h) != 0) return 11;
    auto r = Row(6, "child");
    return NXRECORDADD(h, r.data()) == 6 ? 0 : 12;
  });
  ASSERT_TRUE(other.ready());
  for (DropFn drop : {NXDROPTABLE, NXDROPTABLEDATA, NXDROPTABLECHANGES})
    EXPECT_EQ(drop(name.c_str(), "", ""), -57);
  other.Kill();
  EXPECT_EQ(NumsOf("t"), Range(1, 6));
}

// A drop killed before each of its renames and syncs: the table is as before
// or as after, and it opens (or, dropped whole, is gone).
TEST_F(DropTest, KilledDropLeavesTableBeforeOrAfter) {
  struct Case {
    const char* what;
    DropFn drop;
    std::vector<int32_t> after;
  } cases[] = {
      {"table", NXDROPTABLE, {-1000}},
      {"data", NXDROPTABLEDATA, {}},
      {"changes", NXDROPTABLECHANGES, {1, 2, 3}},
  };
  TNxInitRec rec = rec_;
  for (const Case& c : cases) {
    for (os::FaultOp op : {os::FaultOp::kRename, os::FaultOp::kFlush}) {
      for (uint32_t n = 1; n <= 10; ++n) {
        SCOPED_TRACE(std::string(c.what) + " op " + std::to_string(static_cast<int>(op)) +
                     " n " + std::to_string(n));
        MakeUpdatedTable();
        std::string name = Name("t");
        auto child = nx::testing::RunInChild([&]() -> int {
          if (NXINIT(&rec, sizeof rec) != 0) return 10;
          os::FaultInjector::ExitAtNth(op, n, 99);
          return c.drop(name.c_str(), "", "") == 0 ? 0 : 11;
        });
        ASSERT_TRUE(child.exited);
        ASSERT_TRUE(child.exit_code == 0 || child.exit_code == 99) << child.exit_code;
        auto now = NumsOf("t");
        if (c.drop == NXDROPTABLE && now.size() == 1 && now[0] < -1000) now = c.after;  // gone
        EXPECT_TRUE(now == Range(1, 5) || now == c.after);
        if (child.exit_code == 0) {
          EXPECT_EQ(now, c.after);
        }
        EXPECT_EQ(NXDROPTABLE(name.c_str(), "", ""), 0);
        if (child.exit_code == 0) break;
      }
    }
  }
}

}  // namespace
}  // namespace nx::backup_testing
