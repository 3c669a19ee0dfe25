// The exports of tables and records, called as a host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/env/context_table.h"
#include "engine/query/results/content.h"
#include "engine/query/results/result_record.h"
#include "engine/testing/nx_field.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace {

using nx::testing::ScopedEnv;
using nx::testing::ScopedIniFile;
using nx::testing::TempDir;

using ::nx::testing::Field;

// Each test gets its own temporary directory with net and tmp subdirectories, an INI file whose
// paths point there, and an engine started by SetUp and shut down by TearDown.
class TableExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeSubdir("net");
    dir_.MakeSubdir("tmp");
    // The net directory also serves as the transaction path. The short lock timeout and poll delay
    // keep waits in the tests brief.
    ini_ = std::make_unique<ScopedIniFile>(
        dir_.path(),
        "[Limits]\nTablesCnt=8\nLockTout=1\nPollDelay=1\n[Paths]\nNetPath=" + dir_.Join("net") +
            "\nTmpPath=" + dir_.Join("tmp") + "\nTrtPath=" + dir_.Join("net") + "\n");
    // Zeroing the whole record first leaves every field that is not set below at zero.
    std::memset(&rec_, 0, sizeof rec_);
    // The main heap is 1 << 20, that is 1048576 bytes.
    rec_.MainHeapSize = 1 << 20;
    ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  }
  void TearDown() override { NXSHUT(); }

  std::string Name(const char* base) { return dir_.Join(base); }

  // Clients: char 12 "Name" (key with duplicates), dword autoincrement "Id",
  // date "Born" (NULL allowed): record length 18.
  int16_t CreateClients(uint16_t flags = 0) {
    // Widths given as 0 are filled in by the engine, as the checks below show: Id becomes 4 bytes
    // at offset 12 and Born sits at offset 16, which leaves 2 bytes for a record of 18.
    TNxElement e[3] = {Field("Name", 0, 12, 0x01), Field("Id", 8, 0, 0x03),
                       Field("Born", 5, 0, 0x80)};
    int16_t h = -1;
    EXPECT_EQ(NXTABLECREATE(Name("klient").c_str(), e, 3, "", "", "", flags, &h), 0);
    EXPECT_EQ(e[1].Offset, 12);
    EXPECT_EQ(e[1].Width, 4);
    EXPECT_EQ(e[2].Offset, 16);
    return h;
  }

  // Builds an 18-byte Clients record with Id left at 0. Born is stored low byte first at offsets
  // 16 and 17.
  static std::vector<uint8_t> Client(const char* name, uint16_t born) {
    std::vector<uint8_t> r(18, 0);
    NXSTRINGTOCHARS(reinterpret_cast<char*>(r.data()), name, 12);
    r[16] = static_cast<uint8_t>(born);
    r[17] = static_cast<uint8_t>(born >> 8);
    return r;
  }

  // Members are destroyed in reverse order, after TearDown's NXSHUT, so the INI file goes before
  // the directory that holds it.
  TempDir dir_{"nxtbl"};
  ScopedEnv name_{"NXNAME", std::nullopt};
  std::unique_ptr<ScopedIniFile> ini_;
  TNxInitRec rec_;
};

TEST_F(TableExportTest, WithoutAContextCallsGiveNoContext) {
  // With the engine shut down, every export tested here reports -87 (no context).
  NXSHUT();
  int16_t h = 0;
  EXPECT_EQ(NXTABLEOPEN("x", "", "", 0, &h), -87);
  EXPECT_EQ(NXRECORDADD(0, nullptr), -87);
  EXPECT_EQ(NXCLOSEALLTABLES(), -87);
  // Starting the engine again gives TearDown's NXSHUT a context to close.
  EXPECT_EQ(NXINIT(&rec_, sizeof rec_), 0);
}

TEST_F(TableExportTest, RecordsThroughTheExports) {
  int16_t h = CreateClients();
  int32_t len = 0;
  ASSERT_EQ(NXTABLERECORDLEN(h, &len), 0);
  ASSERT_EQ(len, 18);
  TNxDate born = {29, 2, 2000};
  auto a = Client("Ivanov", static_cast<uint16_t>(NXDATETOWORD(&born)));
  auto b = Client("Petrov", 0xFFFF);  // NULL date
  // Each add returns the new record number: 1 here and 2 for the handle add below.
  EXPECT_EQ(NXRECORDADD(h, a.data()), 1);
  uint32_t handle = 0;
  EXPECT_EQ(NXHANDLEADD(h, b.data(), &handle), 2);
  EXPECT_EQ(handle, 0x1000002u);
  EXPECT_EQ(b[12], 2);  // the autoincrement value came back
  int32_t last = 0;
  ASSERT_EQ(NXLASTSURROGATE(h, &last), 0);
  EXPECT_EQ(last, 2);

  // 4 bytes come before the 18 record bytes, and the lowest of them equals the record number, 2
  // here.
  std::vector<uint8_t> out(22);
  ASSERT_EQ(NXREADRECORDBYHANDLE(h, handle, out.data()), 0);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.end()), b);
  // Type 5 and width 2 describe Born, which starts 16 bytes into the record that begins at out +
  // 4.
  EXPECT_EQ(NXISFIELDNULL(5, 2, out.data() + 4 + 16), 1);

  auto c = Client("Sidorov", 1);
  EXPECT_GT(NXRECORDMODIFY(h, 1, c.data()), 0);
  uint32_t latest = 0;
  // After the modification, record 1 has a handle that differs from record 2's and still maps back
  // to record number 1.
  ASSERT_EQ(NXHANDLEFROMRECNO(nullptr, h, 1, &latest), 0);
  EXPECT_EQ(latest, 0x1000003u);
  EXPECT_EQ(NXRECNOFROMHANDLE(h, latest), 1);
  EXPECT_EQ(NXRECORDDELETE(h, 2), 0);
  // A second delete of the same record gives -45 (record deleted).
  EXPECT_EQ(NXRECORDDELETE(h, 2), -45);
  // Record 3 was never added, so the number is invalid (-44) rather than deleted.
  EXPECT_EQ(NXREADRECORD(nullptr, h, 3, out.data()), -44);
  ASSERT_EQ(NXFLUSHTABLE(h), 0);

  uint8_t state[16];
  ASSERT_EQ(NXTABLESTATE(h, state), 0);
  EXPECT_EQ(state[4], 2);   // added
  EXPECT_EQ(state[8], 1);   // modified
  EXPECT_EQ(state[12], 1);  // deleted
  ASSERT_EQ(NXTABLECLOSE(h), 0);

  // The table created under a lower-case name is found under the upper-case name, with null
  // passwords.
  ASSERT_EQ(NXTABLEOPEN(Name("KLIENT").c_str(), nullptr, nullptr, 0, &h), 0);
  std::vector<uint8_t> rec(18);
  ASSERT_EQ(NXREADRECORD(nullptr, h, 1, rec.data()), 0);
  // The modification supplied Id 0, but the stored autoincrement value 1 is kept, so the expected
  // bytes are set to match.
  c[12] = 1;  // the stored autoincrement value stays
  EXPECT_EQ(rec, c);
  EXPECT_EQ(NXREADRECORD(nullptr, h, 2, rec.data()), -45);
  EXPECT_EQ(NXCLOSEALLTABLES(), 0);
}

TEST_F(TableExportTest, HandlesElementsAndNames) {
  int16_t h = CreateClients();
  int16_t d = -1, by_name = -1;
  // A duplicated handle compares equal to its source (0), and an unknown handle such as 300 gives
  // -7.
  ASSERT_EQ(NXDUPTABLEHANDLE(h, &d), 0);
  EXPECT_EQ(NXCOMPARETABHANDLES(h, d), 0);
  EXPECT_EQ(NXCOMPARETABHANDLES(h, 300), -7);
  ASSERT_EQ(NXTABLEHANDLEBYNAME(Name("klient").c_str(), &by_name), 0);
  EXPECT_EQ(by_name, h);
  // A name with no open table gives -32 even with a null output pointer.
  EXPECT_EQ(NXTABLEHANDLEBYNAME(Name("nothing").c_str(), nullptr), -32);
  int16_t again = -1;
  // Opening an open table again fails with -56 and leaves the output handle untouched.
  EXPECT_EQ(NXTABLEOPEN(Name("klient").c_str(), "", "", 0, &again), -56);
  EXPECT_EQ(again, -1);
  TNxElement list[3];
  ASSERT_EQ(NXTABLEELEMENTLIST(h, list), 0);
  EXPECT_STREQ(list[2].Name, "Born");
  EXPECT_EQ(list[2].Flags, 0x80);
  TNxElement one;
  // Elements are numbered from 1: element 2 is Id, and element 0 gives -5.
  ASSERT_EQ(NXTABLEELEMENT(h, 2, &one, 1), 0);
  EXPECT_STREQ(one.Name, "Id");
  EXPECT_EQ(NXTABLEELEMENT(h, 0, &one, 1), -5);
  EXPECT_EQ(NXISTRANSACTIONALTABLE(h), 0);
  char canon[141];
  // The canonical name drops the .nxb extension and keeps the directory.
  ASSERT_EQ(NXCANONIZENAME(canon, (Name("klient") + ".nxb").c_str()), 0);
  EXPECT_EQ(std::string(canon), Name("klient"));
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  ASSERT_EQ(NXTABLECLOSE(d), 0);
  // Closing a handle that is already closed gives -7.
  EXPECT_EQ(NXTABLECLOSE(d), -7);
}

TEST_F(TableExportTest, ValuesDatesAndTexts) {
  // 1 January 1900 is day 1. 29 February 1900 is not a date, and 1900 was not a leap year, so it
  // gives 0. 4 June 2079 is 65534, and the days on either side of that range also give 0.
  TNxDate dates[] = {{1, 1, 1900}, {29, 2, 1900}, {4, 6, 2079}, {5, 6, 2079}, {31, 12, 1899}};
  int32_t want[] = {1, 0, 65534, 0, 0};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(NXDATETOWORD(&dates[i]), want[i]) << i;
  TNxDate back;
  // Day 36584 goes back to 29 February 2000, the date stored by RecordsThroughTheExports.
  ASSERT_EQ(NXWORDTODATE(36584, &back), 0);
  EXPECT_EQ(back.Day, 29);
  EXPECT_EQ(back.Month, 2);
  EXPECT_EQ(back.Year, 2000);

  uint8_t f[8];
  // With flag 0x80, a type 11 field is marked NULL through its last byte, f[7], and then tests as
  // NULL. With flags 0, a type 3 field does not.
  ASSERT_EQ(NXNULLFIELD(11, 0x80, 0, f), 0);
  EXPECT_EQ(f[7], 0x80);
  EXPECT_EQ(NXISFIELDNULL(11, 0, f), 1);
  ASSERT_EQ(NXNULLFIELD(3, 0x00, 0, f), 0);
  EXPECT_EQ(NXISFIELDNULL(3, 0, f), 0);
  // Type 12 is refused by both calls with -18 (invalid element type).
  EXPECT_EQ(NXNULLFIELD(12, 0, 1, f), -18);
  EXPECT_EQ(NXISFIELDNULL(12, 1, f), -18);

  char buf[6];
  // Chars form pads to the length with spaces and returns the end of what it wrote.
  EXPECT_EQ(NXSTRINGTOCHARS(buf, "ab", 5), buf + 5);
  EXPECT_EQ(std::string(buf, 5), "ab   ");
  // Array form cuts a longer source at the length and fills the rest with zero bytes after a
  // shorter one, as buf[1] shows.
  EXPECT_EQ(NXSTRINGTOARRAY(buf, "abcdefg", 5), buf + 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  NXSTRINGTOARRAY(buf, "a", 3);
  EXPECT_EQ(buf[1], 0);
}

TEST_F(TableExportTest, RefusedFileIsNamedByExtError) {
  int16_t h = CreateClients();
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  std::string ndn = Name("klient.ndn");
  // Overwriting the first byte of the .ndn file makes the next open fail with -39.
  FILE* f = std::fopen(ndn.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fputc('X', f);
  std::fclose(f);
  EXPECT_EQ(NXTABLEOPEN(Name("klient").c_str(), "", "", 0, &h), -39);
  int16_t code = 0, op = 0;
  char name[300] = {};
  // The extended error names the file that was refused.
  NXEXTERROR(&code, &op, name);
  EXPECT_NE(std::string(name).find("klient.ndn"), std::string::npos) << name;
}

TEST_F(TableExportTest, DescriptionAccess) {
  int16_t h = CreateClients();
  uint32_t secrets = 9;
  // The table was created with empty passwords, so the 9 placed in secrets is replaced by 0.
  ASSERT_EQ(NXTABLEHEADPSWD(Name("klient").c_str(), &secrets), 0);
  EXPECT_EQ(secrets, 0u);
  TNxTableHead head;
  // The description cannot be opened while the table is open (-56), so the table is closed first.
  EXPECT_EQ(NXTABLEHEADOPEN(Name("klient").c_str(), "", "", "", 1, &head), -56);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  ASSERT_EQ(NXTABLEHEADOPEN(Name("klient").c_str(), "", "", "", 1, &head), 0);
  EXPECT_EQ(head.ElementCount, 3u);
  EXPECT_EQ(head.DataState & 7u, 7u);
  TNxElement list[4];
  // There is room for 4 elements, but the call returns the 3 it filled.
  ASSERT_EQ(NXTABLEHEADREAD(&head, list, 4), 3);
  std::strcpy(list[0].Name, "Familia");
  int32_t written = 0;
  // The renamed element list is written back, the table is reopened and element 1 is checked for
  // the new name.
  ASSERT_EQ(NXTABLEHEADWRITE(&head, list, 3, 0, &written), 0);
  EXPECT_EQ(written, 3);
  ASSERT_EQ(NXTABLEHEADCLOSE(&head), 0);
  ASSERT_EQ(NXTABLEOPEN(Name("klient").c_str(), "", "", 0, &h), 0);
  TNxElement one;
  ASSERT_EQ(NXTABLEELEMENT(h, 1, &one, 1), 0);
  EXPECT_STREQ(one.Name, "Familia");
  ASSERT_EQ(NXTABLECLOSE(h), 0);
}

// A result set's stamp makes reads see the table as it was then.
TEST_F(TableExportTest, ReadsAsOfAResultSetStamp) {
  int16_t h = CreateClients();
  auto a = Client("Old", 1);
  ASSERT_EQ(NXRECORDADD(h, a.data()), 1);
  // A result-set record made after that add: kind 1 (record set), stamp with
  // highest record 1, log length 32 + 6, added 1, slot of the table.
  alignas(8) uint8_t sab[128] = {};
  sab[6] = 1;
  uint8_t* stamp = sab + 64;
  stamp[0] = 1;
  stamp[4] = 38;
  stamp[8] = 1;
  stamp[20] = 0;
  auto* result = reinterpret_cast<struct TSAB*>(sab);
  auto b = Client("New", 2);
  // The modification and the add come after the stamp, so reads through the result set should not
  // see them.
  EXPECT_GT(NXRECORDMODIFY(h, 1, b.data()), 0);
  ASSERT_EQ(NXRECORDADD(h, b.data()), 2);
  std::vector<uint8_t> r(18);
  ASSERT_EQ(NXREADRECORD(result, h, 1, r.data()), 0);
  EXPECT_EQ(r[0], 'O');
  // Record 2 lies beyond the stamp's highest record, so it is an invalid number for that view.
  EXPECT_EQ(NXREADRECORD(result, h, 2, r.data()), -44);
  ASSERT_EQ(NXREADRECORD(nullptr, h, 1, r.data()), 0);
  EXPECT_EQ(r[0], 'N');
  // Without its kind the block holds no results, so the read fails with -4.
  sab[6] = 0;  // no content
  EXPECT_EQ(NXREADRECORD(result, h, 1, r.data()), -4);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
}

TEST_F(TableExportTest, OrdinalNumberInARecordSet) {
  alignas(8) uint8_t sab[128] = {};
  nx::query::ResultRecord rec(sab);
  rec.set_kind(nx::query::kKindRecordSet, 0);
  // Record n is bit n % 8 of byte n / 8: 0x2A sets bits 1, 3 and 5 and 0x01 sets bit 0 of the
  // second byte, which is record 8.
  std::vector<uint8_t> bitmap = {0x2A, 0x01};  // records 1, 3, 5 and 8
  ASSERT_TRUE(nx::query::StoreContent(*nx::CurrentContext(), rec, bitmap).ok());
  auto* result = reinterpret_cast<struct TSAB*>(sab);
  // The ordinal counts set bits up to the record: 5 follows 1 and 3, so it is 3rd, and 8 is 4th.
  EXPECT_EQ(NXRECORDORDINALNUMBER(result, 1), 1);
  EXPECT_EQ(NXRECORDORDINALNUMBER(result, 5), 3);
  EXPECT_EQ(NXRECORDORDINALNUMBER(result, 8), 4);
  // A record outside the set, or past the bitmap, gives 0, and a null result set gives -5.
  EXPECT_EQ(NXRECORDORDINALNUMBER(result, 2), 0);
  EXPECT_EQ(NXRECORDORDINALNUMBER(result, 99), 0);
  EXPECT_EQ(NXRECORDORDINALNUMBER(nullptr, 1), -5);
  nx::query::FreeContent(*nx::CurrentContext(), rec);
}

// A network table opened by two processes: each sees the other's changes.
TEST_F(TableExportTest, TwoProcessesShareANetworkTable) {
  int16_t h = CreateClients(0x0001);
  auto a = Client("Ivanov", 10);
  ASSERT_EQ(NXRECORDADD(h, a.data()), 1);
  std::string name = Name("klient");
  // The child starts its own engine from a copy of the start record.
  TNxInitRec rec = rec_;
  // Each failing step returns its own exit code (10 to 15), so a nonzero exit code tells which
  // step failed.
  auto child = nx::testing::RunInChild([&]() -> int {
    if (NXINIT(&rec, sizeof rec) != 0) return 10;
    int16_t t = -1;
    if (NXTABLEOPEN(name.c_str(), "", "", 0x0001, &t) != 0) return 11;
    std::vector<uint8_t> r(18);
    if (NXREADRECORD(nullptr, t, 1, r.data()) != 0 || r[0] != 'I') return 12;
    auto b = Client("Petrov", 20);
    if (NXRECORDADD(t, b.data()) != 2) return 13;
    if (NXTABLECLOSE(t) != 0) return 14;
    return NXSHUT() == 0 ? 0 : 15;
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 0);
  std::vector<uint8_t> r(18);
  // The parent, still open, reads the child's record 2 through its own handle, and the
  // autoincrement continued to 2 across the processes.
  ASSERT_EQ(NXREADRECORD(nullptr, h, 2, r.data()), 0);
  EXPECT_EQ(r[0], 'P');
  EXPECT_EQ(r[12], 2);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
}

}  // namespace
