// Backups, restores and copies: what a backup holds, what a restore and a copy
// give, the names they refuse, damaged backups, another process adding
// records meanwhile, and restores and copies killed part-way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "engine/base/byte_order.h"
#include "engine/os/fault_injection.h"
#include "engine/query/backup/backup_fixture.h"

namespace nx::backup_testing {
namespace {

class BackupTableTest : public BackupTest {
 protected:
  // Table |base| holding Num = first..last in the constant part (updated),
  // with records |deleted| deleted in the log and |logged| more added there.
  void MakeTable(const std::string& base, int32_t first, int32_t last,
                 std::vector<int32_t> deleted = {}, int32_t logged = 0, const char* crypto = "") {
    int16_t h = CreateTable(base, crypto, "", "", true);
    AddRows(h, first, last);
    ASSERT_EQ(NXTABLECLOSE(h), 0);
    ASSERT_EQ(NXUPDATETABLE(Name(base).c_str(), "", "", 1, 0), 0);
    ASSERT_EQ(NXTABLEOPEN(Name(base).c_str(), "", "", 0, &h), 0);
    for (int32_t r : deleted) ASSERT_EQ(NXRECORDDELETE(h, r), 0);
    if (logged > 0) AddRows(h, last + 1, last + logged);
    ASSERT_EQ(NXTABLECLOSE(h), 0);
  }

  // A second process that keeps adding records Num = first, first + 1, ...
  // to table |name| (opened as a network table) until it is killed.
  std::unique_ptr<nx::testing::BackgroundChild> StartWriter(const std::string& name,
                                                            int32_t first) {
    TNxInitRec rec = rec_;
    return std::make_unique<nx::testing::BackgroundChild>([rec, name, first]() -> int {
      std::thread([rec, name, first]() mutable {
        if (NXINIT(&rec, sizeof rec) != 0) _exit(20);
        int16_t h = -1;
        if (NXTABLEOPEN(name.c_str(), "", "", 0x0001, &h) != 0) _exit(21);
        for (int32_t n = first; n < first + 100000; ++n) {
          auto r = Row(n, "child");
          if (NXRECORDADD(h, r.data()) <= 0) _exit(22);
          usleep(200);
        }
      }).detach();
      return 0;
    });
  }

  // Waits (boundedly) until the open table |h| holds more than |past| records.
  static bool Grown(int16_t h, size_t past) {
    for (int i = 0; i < 20000; ++i) {
      if (Nums(h).size() > past) return true;
      usleep(500);
    }
    return false;
  }

  std::vector<uint8_t> Bytes(const std::string& file) {
    std::ifstream in(dir_.Join(file), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void Overwrite(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_.Join(file), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // Every value is found exactly once by a search of the key.
  void ExpectKeysFind(const std::string& base, const std::vector<int32_t>& values) {
    int16_t h = -1;
    ASSERT_EQ(NXTABLEOPEN(Name(base).c_str(), "", "", 0, &h), 0);
    for (int32_t v : values) EXPECT_EQ(CountByKey(h, v), 1) << v;
    EXPECT_EQ(CountByKey(h, -5), 0);
    ASSERT_EQ(NXTABLECLOSE(h), 0);
  }
};

// Records 1, 5 and 9 alive: the backup holds them as records 1, 2 and 3, its
// files laid out as after an update; the restored table has fresh indexes.
TEST_F(BackupTableTest, BackupRenumbersAndRestoreRebuildsIndexes) {
  for (const char* crypto : {"", "key"}) {
    SCOPED_TRACE(crypto);
    MakeTable("t", 1, 9, {2, 3, 4, 6, 7, 8}, 0, crypto);
    int16_t h = -1;
    ASSERT_EQ(NXTABLEOPEN(Name("t").c_str(), "", "", 0, &h), 0);
    ASSERT_EQ(NXBACKUPTABLE(nullptr, h, Name("b.xyz").c_str()), 0);
    ASSERT_EQ(NXTABLECLOSE(h), 0);
    for (const char* f : {"b.nxb", "b.ndt", "b.nas"}) EXPECT_TRUE(FileThere(f)) << f;
    for (const char* f : {"b.ndn", "b.ndr"}) EXPECT_FALSE(FileThere(f)) << f;
    EXPECT_EQ(Bytes("b.nxb"), Bytes("t.nxb"));

    // Data file: 32-byte header with 3 records of 15 stored bytes (Num, and
    // "row" packed to 4 bytes), the records numbered 1, 2, 3.
    auto ndt = Bytes("b.ndt");
    ASSERT_GE(ndt.size(), 32u);
    EXPECT_EQ(LoadLe16(ndt.data() + 10), 15);
    EXPECT_EQ(LoadLe32(ndt.data() + 12), 3u);
    EXPECT_EQ(ndt.size(), 32u + 3 * (3 + 4 + 4));
    auto nas = Bytes("b.nas");
    ASSERT_GE(nas.size(), 44u);
    EXPECT_EQ(LoadLe32(nas.data() + 10), 3u);
    for (uint32_t r = 1; r <= 3; ++r) {
      uint32_t at = LoadLe32(nas.data() + 28 + 4 * r);
      EXPECT_EQ(at, 32 + (r - 1) * 11);
      ASSERT_LT(at + 3, ndt.size());
      EXPECT_EQ(LoadLe24(ndt.data() + at), r);
    }
    EXPECT_EQ(NumsOf("b"), (std::vector<int32_t>{1, 5, 9}));

    EXPECT_EQ(NXRESTORETABLE(Name("b").c_str(), "", "", Name("r").c_str()), 0);
    EXPECT_EQ(NumsOf("r"), (std::vector<int32_t>{1, 5, 9}));
    ExpectKeysFind("r", {1, 5, 9});
    // The restored table goes on numbering after its records.
    ASSERT_EQ(NXTABLEOPEN(Name("r").c_str(), "", "", 0, &h), 0);
    auto row = Row(10, "new");
    EXPECT_EQ(NXRECORDADD(h, row.data()), 4);
    ASSERT_EQ(NXTABLECLOSE(h), 0);
    for (const char* t : {"t", "b", "r"}) ASSERT_EQ(NXDROPTABLE(Name(t).c_str(), "", ""), 0);
  }
}

TEST_F(BackupTableTest, EmptyTableBacksUpAndRestoresEmpty) {
  CreateTable("t");
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(Name("t").c_str(), "", "", 0, &h), 0);
  ASSERT_EQ(NXBACKUPTABLE(nullptr, h, Name("b").c_str()), 0);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  EXPECT_EQ(NumsOf("b"), std::vector<int32_t>{});
  EXPECT_EQ(NXRESTORETABLE(Name("b").c_str(), "", "", Name("r").c_str()), 0);
  EXPECT_EQ(NumsOf("r"), std::vector<int32_t>{});
}

// A backup or copy never replaces a table; a restore onto its own name only
// rebuilds the indexes.
TEST_F(BackupTableTest, NamesThatHoldATableAreRefused) {
  MakeTable("t", 1, 3);
  MakeTable("u", 7, 8);
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(Name("t").c_str(), "", "", 0, &h), 0);
  EXPECT_EQ(NXBACKUPTABLE(nullptr, h, Name("t").c_str()), -55);
  EXPECT_EQ(NXBACKUPTABLE(nullptr, h, Name("T.NXB").c_str()), -55);
  EXPECT_EQ(NXBACKUPTABLE(nullptr, h, Name("u").c_str()), -55);
  EXPECT_EQ(NXBACKUPTABLE(nullptr, 200, Name("v").c_str()), -7);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  EXPECT_EQ(NXTABLECOPY(Name("u").c_str(), Name("t").c_str(), "", 0), -55);
  EXPECT_EQ(NXTABLECOPY(Name("net/t").c_str(), Name("t").c_str(), "", 0), -41);
  EXPECT_EQ(NumsOf("t"), Range(1, 3));
  EXPECT_EQ(NumsOf("u"), Range(7, 8));
  EXPECT_FALSE(FileThere("v.nxb"));
  EXPECT_EQ(NXRESTORETABLE(Name("t").c_str(), "", "", Name("t").c_str()), 0);
  ExpectKeysFind("t", Range(1, 3));
}

// A restore checks the backup whole before it touches the target.
TEST_F(BackupTableTest, MissingOrDamagedBackupLeavesTargetAsItWas) {
  MakeTable("t", 1, 5, {2}, 2);
  const std::vector<int32_t> before = {1, 3, 4, 5, 6, 7};
  ASSERT_EQ(NumsOf("t"), before);
  EXPECT_EQ(NXRESTORETABLE(Name("none").c_str(), "", "", Name("t").c_str()), -31);
  EXPECT_EQ(NumsOf("t"), before);

  MakeTable("src", 20, 29);
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(Name("src").c_str(), "", "", 0, &h), 0);
  ASSERT_EQ(NXBACKUPTABLE(nullptr, h, Name("good").c_str()), 0);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  const auto nxb = Bytes("good.nxb"), ndt = Bytes("good.ndt"), nas = Bytes("good.nas");
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"data file cut",
       [&] {
         Overwrite("b.ndt", {ndt.begin(), ndt.end() - 13});
       }},
      {"data file gone", [&] { std::remove(dir_.Join("b.ndt").c_str()); }},
      {"address past the end",
       [&] {
         auto bad = nas;
         StoreLe32(bad.data() + 28 + 4 * 10, static_cast<uint32_t>(ndt.size() + 100));
         Overwrite("b.nas", bad);
       }},
      {"index file cut",
       [&] {
         Overwrite("b.nas", {nas.begin(), nas.begin() + 40});
       }},
      {"description cut",
       [&] {
         Overwrite("b.nxb", {nxb.begin(), nxb.begin() + 30});
       }},
      {"record count too high",
       [&] {
         auto bad = ndt;
         StoreLe32(bad.data() + 12, 11);
         Overwrite("b.ndt", bad);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Overwrite("b.nxb", nxb);
    Overwrite("b.ndt", ndt);
    Overwrite("b.nas", nas);
    c.damage();
    EXPECT_LT(NXRESTORETABLE(Name("b").c_str(), "", "", Name("t").c_str()), 0);
    EXPECT_EQ(NumsOf("t"), before);
    ExpectKeysFind("t", before);
  }
  // The intact backup restores.
  Overwrite("b.nxb", nxb);
  Overwrite("b.ndt", ndt);
  Overwrite("b.nas", nas);
  EXPECT_EQ(NXRESTORETABLE(Name("b").c_str(), "", "", Name("t").c_str()), 0);
  EXPECT_EQ(NumsOf("t"), Range(20, 29));
}

// A restore replaces a table only with its passwords and while nobody else
// has it open.
TEST_F(BackupTableTest, RestoreRefusesATableInUse) {
  MakeTable("t", 1, 3);
  MakeTable("src", 20, 22);
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(Name("src").c_str(), "", "", 0, &h), 0);
  ASSERT_EQ(NXBACKUPTABLE(nullptr, h, Name("b").c_str()), 0);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  CreateTable("p", "", "r", "w");  // a table with passwords the caller does not give
  EXPECT_EQ(NXRESTORETABLE(Name("b").c_str(), "", "", Name("p").c_str()), -9);
  EXPECT_EQ(NumsOf("p", "r", "w"), std::vector<int32_t>{});
  ASSERT_EQ(NXTABLEOPEN(Name("t").c_str(), "", "", 0, &h), 0);
  EXPECT_EQ(NXRESTORETABLE(Name("b").c_str(), "", "", Name("t").c_str()), -56);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  std::string name = Name("t");
  TNxInitRec rec = rec_;
  {
    nx::testing::BackgroundChild other([&]() -> int {
      if (NXINIT(&rec, sizeof rec) != 0) return 10;
      int16_t ch = -1;
      return NXTABLEOPEN(name.c_str(), "", "", 0x0001, &ch) == 0 ? 0 : 11;
    });
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(NXRESTORETABLE(Name("b").c_str(), "", "", name.c_str()), -57);
  }
  EXPECT_EQ(NumsOf("t"), Range(1, 3));
  EXPECT_EQ(NXRESTORETABLE(Name("b").c_str(), "", "", name.c_str()), 0);
  EXPECT_EQ(NumsOf("t"), Range(20, 22));
}

// Another process keeps adding records while the backup is taken: the
// backup holds exactly the records of its stamp, and restores into a table
// whose key searches find every one of them.
TEST_F(BackupTableTest, BackupWhileAnotherProcessAddsHoldsItsStamp) {
  MakeTable("t", 1, 20);
  std::string name = Name("t");
  auto writer = StartWriter(name, 21);
  ASSERT_TRUE(writer->ready());
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(name.c_str(), "", "", 0x0001, &h), 0);
  auto grown = [&](size_t past) { return Grown(h, past); };
  ASSERT_TRUE(grown(25));
  TSAB photo;
  ASSERT_EQ(NXMAKEPHOTO(&photo, h), &photo);
  ASSERT_EQ(NXBACKUPTABLE(&photo, h, Name("b").c_str()), 0);
  const std::vector<int32_t> at_photo = Nums(h, &photo);
  ASSERT_GT(at_photo.size(), 25u);
  EXPECT_EQ(at_photo, Range(1, static_cast<int32_t>(at_photo.size())));
  // A backup of the current state, taken while the writer goes on, holds a
  // whole prefix of its records.
  ASSERT_EQ(NXBACKUPTABLE(nullptr, h, Name("now").c_str()), 0);
  ASSERT_TRUE(grown(at_photo.size() + 5));  // the writer went on meanwhile
  writer->Kill();
  ASSERT_EQ(NXTABLECLOSE(h), 0);

  EXPECT_EQ(NumsOf("b"), at_photo);
  auto now = NumsOf("now");
  EXPECT_GE(now.size(), at_photo.size());
  EXPECT_EQ(now, Range(1, static_cast<int32_t>(now.size())));
  ASSERT_EQ(NXRESTORETABLE(Name("b").c_str(), "", "", Name("r").c_str()), 0);
  EXPECT_EQ(NumsOf("r"), at_photo);
  ExpectKeysFind("r", at_photo);
}

TEST_F(BackupTableTest, GroupBackupTakesEveryTableAtOneMoment) {
  MakeTable("t", 1, 4, {2});
  MakeTable("u", 10, 12, {}, 2);
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(Name("t").c_str(), "", "", 0, &h), 0);  // open here; u is not
  std::string names[] = {Name("t"), Name("u")}, backups[] = {Name("bt"), Name("bu")};
  const char* n[] = {names[0].c_str(), names[1].c_str()};
  const char* b[] = {backups[0].c_str(), backups[1].c_str()};
  EXPECT_EQ(NXBACKUPTABLEGROUP(nullptr, nullptr, nullptr, b, 2), -5);
  EXPECT_EQ(NXBACKUPTABLEGROUP(n, nullptr, nullptr, b, 0), -5);
  ASSERT_EQ(NXBACKUPTABLEGROUP(n, nullptr, nullptr, b, 2), 0);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  EXPECT_EQ(NumsOf("bt"), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(NumsOf("bu"), Range(10, 14));
  // u was opened for the backup and closed again.
  EXPECT_EQ(NXDROPTABLE(Name("u").c_str(), "", ""), 0);
}

// The copy holds the table with its log as it stands.
TEST_F(BackupTableTest, CopyTakesTheLogAsItStands) {
  MakeTable("t", 1, 5, {2, 4}, 3);
  const std::vector<int32_t> want = {1, 3, 5, 6, 7, 8};
  ASSERT_EQ(NumsOf("t"), want);
  ASSERT_EQ(NXTABLECOPY(Name("c").c_str(), Name("t").c_str(), "", 0), 0);
  EXPECT_EQ(NumsOf("c"), want);
  ExpectKeysFind("c", want);
  EXPECT_EQ(NumsOf("t"), want);
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(Name("c").c_str(), "", "", 0, &h), 0);
  auto r = Row(50, "more");
  EXPECT_EQ(NXRECORDADD(h, r.data()), 9);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  EXPECT_EQ(NumsOf("t"), want);  // the source is untouched by the copy's changes
}

// A copy taken while another process keeps adding records holds its log up
// to the lengths of one state: a whole prefix of the records, every one found
// by its key.
TEST_F(BackupTableTest, CopyWhileAnotherProcessAddsHoldsOneState) {
  MakeTable("t", 1, 20, {}, 5);
  std::string name = Name("t");
  auto writer = StartWriter(name, 26);
  ASSERT_TRUE(writer->ready());
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(name.c_str(), "", "", 0x0001, &h), 0);
  ASSERT_TRUE(Grown(h, 30));
  ASSERT_EQ(NXTABLECLOSE(h), 0);  // a table open in the context is not copied (-56)
  EXPECT_EQ(NXTABLECOPY(Name("c").c_str(), name.c_str(), "", 0x0001), 0);
  const size_t copied_at_least = 31;
  ASSERT_EQ(NXTABLEOPEN(name.c_str(), "", "", 0x0001, &h), 0);
  ASSERT_TRUE(Grown(h, NumsOf("c").size()));  // the writer went on meanwhile
  writer->Kill();
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  auto copied = NumsOf("c");
  ASSERT_GE(copied.size(), copied_at_least);
  EXPECT_EQ(copied, Range(1, static_cast<int32_t>(copied.size())));
  ExpectKeysFind("c", copied);
  EXPECT_GT(NumsOf("t").size(), copied.size());
}

// Restores and copies killed before each of their renames and syncs leave
// the target whole as before or whole as after.
TEST_F(BackupTableTest, KilledRestoreOrCopyLeavesTargetBeforeOrAfter) {
  MakeTable("src", 20, 24);
  int16_t h = -1;
  ASSERT_EQ(NXTABLEOPEN(Name("src").c_str(), "", "", 0, &h), 0);
  ASSERT_EQ(NXBACKUPTABLE(nullptr, h, Name("b").c_str()), 0);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  const std::vector<int32_t> before = {1, 3, 4, 5}, after = Range(20, 24);
  TNxInitRec rec = rec_;
  std::string b = Name("b"), t = Name("t"), src = Name("src"), c = Name("c");
  int runs = 0;
  for (bool copy : {false, true}) {
    for (os::FaultOp op : {os::FaultOp::kRename, os::FaultOp::kFlush}) {
      for (uint32_t n = 1; n <= 30; ++n) {
        SCOPED_TRACE(std::string(copy ? "copy" : "restore") + " op " +
                     std::to_string(static_cast<int>(op)) + " n " + std::to_string(n));
        if (!copy) MakeTable("t", 1, 4, {2}, 1);
        ++runs;
        auto child = nx::testing::RunInChild([&]() -> int {
          if (NXINIT(&rec, sizeof rec) != 0) return 10;
          os::FaultInjector::ExitAtNth(op, n, 99);
          int rc = copy ? NXTABLECOPY(c.c_str(), src.c_str(), "", 0)
                        : NXRESTORETABLE(b.c_str(), "", "", t.c_str());
          return rc == 0 ? 0 : 11;
        });
        ASSERT_TRUE(child.exited);
        ASSERT_TRUE(child.exit_code == 0 || child.exit_code == 99) << child.exit_code;
        if (copy) {
          auto now = NumsOf("c");
          bool gone = now.size() == 1 && now[0] < -1000;
          EXPECT_TRUE(gone || now == after);
          if (child.exit_code == 0) {
            EXPECT_EQ(now, after);
          }
          if (!gone) ExpectKeysFind("c", after);
          ASSERT_EQ(NXDROPTABLE(c.c_str(), "", ""), 0);
        } else {
          auto now = NumsOf("t");
          EXPECT_TRUE(now == before || now == after);
          if (child.exit_code == 0) {
            EXPECT_EQ(now, after);
          }
          ExpectKeysFind("t", now);
          ASSERT_EQ(NXDROPTABLE(t.c_str(), "", ""), 0);
        }
        if (child.exit_code == 0) break;
      }
    }
  }
  EXPECT_GE(runs, 24);
}

}  // namespace
}  // namespace nx::backup_testing
