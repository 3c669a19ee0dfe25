// Photos as stamp sources, group photos, and value lists re-targeted onto
// another table's key.
#include <gtest/gtest.h>

#include "engine/query/backup/backup_fixture.h"

namespace nx::backup_testing {
namespace {

class PhotoTest : public BackupTest {
 protected:
  int16_t OpenNetwork(const std::string& base) {
    int16_t h = -1;
    EXPECT_EQ(NXTABLEOPEN(Name(base).c_str(), "", "", 0x0001, &h), 0);
    return h;
  }
  // How many records have Num == v as of |stamp|.
  static int CountAsOf(TSAB* stamp, int16_t h, int32_t v) {
    TSAB set;
    std::memset(&set, 0, sizeof set);
    if (NXSEARCH(stamp, &set, h, 1, EQUAL, &v, nullptr) == nullptr) return set.Code;
    int n = set.ItemCount;
    NXCLEARRESULTS(&set);
    return n;
  }
  // The items of a value list of 4-byte values, in order (read through its cursor).
  static std::vector<int32_t> Items(TSAB* list) {
    std::vector<int32_t> out(static_cast<size_t>(std::max(0, list->ItemCount)) + 1);
    if (NXOPENRESULTS(list, 0, nullptr, 0) != 0) return {-1};
    int32_t got = NXREADRESULTS(list, out.data(), static_cast<uint32_t>(out.size() * 4));
    NXCLOSERESULTS(list);
    out.resize(got > 0 ? static_cast<size_t>(got) / 4 : 0);
    return out;
  }
  // The value list of key 1 of every record of table |h|.
  static void ValuesOf(int16_t h, TSAB* list) {
    TSAB all;
    std::memset(&all, 0, sizeof all);
    uint8_t zero[3] = {0, 0, 0};
    ASSERT_EQ(NXSEARCH(nullptr, &all, h, 0, GREAT, zero, nullptr), &all);
    std::memset(list, 0, sizeof *list);
    ASSERT_EQ(NXVALUESOFKEY(list, 1, &all), list) << list->Code;
    NXCLEARRESULTS(&all);
  }
};

// A photo taken before another process adds records hides them from the
// searches that use it, and is then obsolete.
TEST_F(PhotoTest, PhotoHidesRecordsAddedLaterByAnotherProcess) {
  CreateTable("t");
  int16_t h = OpenNetwork("t");
  AddRows(h, 1, 5);
  TSAB photo;
  std::memset(&photo, 0x5A, sizeof photo);
  ASSERT_EQ(NXMAKEPHOTO(&photo, h), &photo);
  EXPECT_EQ(photo.ItemCount, 0);
  EXPECT_EQ(photo.Table, h);
  EXPECT_EQ(photo.Kind & 7, 5);  // a record list
  EXPECT_EQ(NXISRESULTOBSOLETE(&photo), 0);

  std::string name = Name("t");
  TNxInitRec rec = rec_;
  auto child = nx::testing::RunInChild([&]() -> int {
    if (NXINIT(&rec, sizeof rec) != 0) return 10;
    int16_t ch = -1;
    if (NXTABLEOPEN(name.c_str(), "", "", 0x0001, &ch) != 0) return 11;
    for (int32_t n = 6; n <= 8; ++n) {
      auto r = Row(n, "child");
      if (NXRECORDADD(ch, r.data()) != n) return 12;
    }
    return 0;
  });
  ASSERT_TRUE(child.exited);
  ASSERT_EQ(child.exit_code, 0);

  EXPECT_EQ(Nums(h, &photo), Range(1, 5));
  EXPECT_EQ(Nums(h), Range(1, 8));
  EXPECT_EQ(CountAsOf(&photo, h, 3), 1);
  EXPECT_EQ(CountAsOf(&photo, h, 7), 0);
  EXPECT_EQ(CountAsOf(nullptr, h, 7), 1);
  EXPECT_EQ(NXISRESULTOBSOLETE(&photo), 1);
  NXCLEARRESULTS(&photo);
  EXPECT_EQ(NXTABLECLOSE(h), 0);
}

// A photo taken, the table updated and reopened in another slot: a search
// given the photo fails with -37 and the photo is obsolete.
TEST_F(PhotoTest, PhotoOfAnUpdatedAndReopenedTableIsRefused) {
  CreateTable("t");
  CreateTable("u");
  int16_t h = OpenNetwork("t");
  AddRows(h, 1, 3);
  TSAB photo;
  ASSERT_EQ(NXMAKEPHOTO(&photo, h), &photo);
  ASSERT_EQ(NXTABLECLOSE(h), 0);
  ASSERT_EQ(NXUPDATETABLE(Name("t").c_str(), "", "", 1, 0), 0);
  int16_t other = OpenNetwork("u");  // takes the slot t had
  int16_t again = OpenNetwork("t");
  TSAB set;
  std::memset(&set, 0, sizeof set);
  int32_t v = 2;
  EXPECT_EQ(NXSEARCH(&photo, &set, again, 1, EQUAL, &v, nullptr), nullptr);
  EXPECT_EQ(set.Code, -37);
  EXPECT_EQ(NXISRESULTOBSOLETE(&photo), 1);
  EXPECT_EQ(NXTABLECLOSE(again), 0);
  EXPECT_EQ(NXTABLECLOSE(other), 0);
}

TEST_F(PhotoTest, PhotoOfNothingGivesNothing) {
  EXPECT_EQ(NXMAKEPHOTO(nullptr, 0), nullptr);
  TSAB photo;
  std::memset(&photo, 0x5A, sizeof photo);
  EXPECT_EQ(NXMAKEPHOTO(&photo, 200), nullptr);
  EXPECT_EQ(photo.Code, -7);
  EXPECT_EQ(photo.ItemCount, 0);
}

// A group photo checks every handle before it writes anything.
TEST_F(PhotoTest, GroupPhotoTakesEveryTableOrNothing) {
  CreateTable("t");
  CreateTable("u");
  int16_t ht = OpenNetwork("t"), hu = OpenNetwork("u");
  AddRows(ht, 1, 3);
  AddRows(hu, 1, 2);
  std::vector<TSAB> outs(97);
  std::memset(outs.data(), 0xAB, outs.size() * sizeof(TSAB));
  const std::vector<uint8_t> untouched(reinterpret_cast<uint8_t*>(outs.data()),
                                       reinterpret_cast<uint8_t*>(outs.data() + 97));
  auto same = [&] { return std::memcmp(outs.data(), untouched.data(), untouched.size()) == 0; };
  std::vector<int16_t> many(97, ht);
  EXPECT_EQ(NXMAKEGROUPPHOTO(outs.data(), many.data(), 97), -5);
  EXPECT_TRUE(same());
  EXPECT_EQ(NXMAKEGROUPPHOTO(outs.data(), nullptr, 2), -5);
  int16_t bad[] = {ht, 200};
  EXPECT_EQ(NXMAKEGROUPPHOTO(outs.data(), bad, 2), -7);
  EXPECT_TRUE(same());

  int16_t two[] = {ht, hu};
  ASSERT_EQ(NXMAKEGROUPPHOTO(outs.data(), two, 2), 0);
  EXPECT_EQ(outs[0].Table, ht);
  EXPECT_EQ(outs[1].Table, hu);
  EXPECT_EQ(NXISRESULTOBSOLETE(&outs[0]), 0);
  EXPECT_EQ(NXISRESULTOBSOLETE(&outs[1]), 0);
  AddRows(ht, 4, 4);
  EXPECT_EQ(NXISRESULTOBSOLETE(&outs[0]), 1);
  EXPECT_EQ(NXISRESULTOBSOLETE(&outs[1]), 0);
  EXPECT_EQ(Nums(ht, &outs[0]), Range(1, 3));
  EXPECT_EQ(Nums(hu, &outs[1]), Range(1, 2));
  EXPECT_EQ(NXTABLECLOSE(ht), 0);
  EXPECT_EQ(NXTABLECLOSE(hu), 0);
}

// With transactions running, a group photo holds the transaction-file lock
// only while it reads its tables: another process's change and this
// context's own go on afterwards.
TEST_F(PhotoTest, GroupPhotoUnderTransactionsReleasesTheTransactionFile) {
  NXSHUT();
  rec_.TransMode = 1;
  rec_.TransTout = 60;
  rec_.NetName = "alpha";
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  CreateTable("t");
  CreateTable("u");
  int16_t ht = OpenNetwork("t"), hu = OpenNetwork("u");
  AddRows(ht, 1, 2);
  AddRows(hu, 1, 2);
  TSAB outs[2];
  int16_t two[] = {ht, hu};
  uint8_t mark[6] = {};
  ASSERT_EQ(NXSTARTTRANSACTION(two, 2, mark), 0);  // transactions do run here
  ASSERT_EQ(NXCOMMITTRANSACTION(mark), 0);
  ASSERT_EQ(NXMAKEGROUPPHOTO(outs, two, 2), 0);

  std::string name = Name("t");
  TNxInitRec rec = rec_;
  rec.NetName = "beta";
  auto child = nx::testing::RunInChild([&]() -> int {
    if (NXINIT(&rec, sizeof rec) != 0) return 10;
    int16_t ch = -1;
    if (NXTABLEOPEN(name.c_str(), "", "", 0x0001, &ch) != 0) return 11;
    auto r = Row(3, "child");
    return NXRECORDADD(ch, r.data()) == 3 ? 0 : 12;
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 0);
  AddRows(hu, 3, 3);
  EXPECT_EQ(Nums(ht, &outs[0]), Range(1, 2));
  EXPECT_EQ(Nums(hu, &outs[1]), Range(1, 2));
  EXPECT_EQ(Nums(ht), Range(1, 3));
  EXPECT_EQ(NXISRESULTOBSOLETE(&outs[0]), 1);
  EXPECT_EQ(NXISRESULTOBSOLETE(&outs[1]), 1);
  EXPECT_EQ(NXTABLECLOSE(ht), 0);
  EXPECT_EQ(NXTABLECLOSE(hu), 0);
}

// A value list moves onto another table's key of the same length: a search
// by it finds that table's records, as of the table's state or a photo.
TEST_F(PhotoTest, ValueListMovesOntoAnotherTablesKey) {
  CreateTable("t");
  CreateTable("u");
  int16_t ht = OpenNetwork("t"), hu = OpenNetwork("u");
  AddRows(ht, 1, 5);
  AddRows(hu, 3, 8);
  TSAB photo;
  ASSERT_EQ(NXMAKEPHOTO(&photo, hu), &photo);
  auto r = Row(4, "later");
  ASSERT_EQ(NXRECORDADD(hu, r.data()), 7);  // a second 4, after the photo

  struct Case {
    const char* what;
    bool by_photo;
    int found;  // u's records with Num in 1..5
  } cases[] = {{"table", false, 4}, {"photo", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSAB list, found;
    ValuesOf(ht, &list);
    TSAB* moved =
        c.by_photo ? NXTRANSFERTOPHOTO(&list, &photo, 1) : NXTRANSFERTOTABLE(&list, hu, 1);
    ASSERT_EQ(moved, &list) << list.Code;
    EXPECT_EQ(list.Table, hu);
    EXPECT_EQ(Items(&list), Range(1, 5));
    std::memset(&found, 0, sizeof found);
    ASSERT_EQ(NXRECORDSBYKEY(&found, &list), &found) << found.Code;
    EXPECT_EQ(found.ItemCount, c.found);
    NXCLEARRESULTS(&found);
    NXCLEARRESULTS(&list);
  }

  TSAB list, set;
  ValuesOf(ht, &list);
  EXPECT_EQ(NXTRANSFERTOTABLE(&list, hu, 2), nullptr);  // char 8 against long
  EXPECT_EQ(list.Code, -14);
  EXPECT_EQ(list.Table, ht);
  std::memset(&set, 0, sizeof set);
  uint8_t zero[3] = {0, 0, 0};
  ASSERT_EQ(NXSEARCH(nullptr, &set, ht, 0, GREAT, zero, nullptr), &set);
  EXPECT_EQ(NXTRANSFERTOTABLE(&set, hu, 1), nullptr);
  EXPECT_EQ(set.Code, -6);
  TSAB no_photo;
  std::memset(&no_photo, 0, sizeof no_photo);
  no_photo.Table = hu;
  EXPECT_EQ(NXTRANSFERTOPHOTO(&list, &no_photo, 1), nullptr);
  EXPECT_EQ(list.Code, -4);
  NXCLEARRESULTS(&set);
  NXCLEARRESULTS(&list);
  NXCLEARRESULTS(&photo);
  EXPECT_EQ(NXTABLECLOSE(ht), 0);
  EXPECT_EQ(NXTABLECLOSE(hu), 0);
}

// Values of a key of another type are put in the target key's order.
TEST_F(PhotoTest, TransferSortsByTheTargetKeysOrder) {
  CreateTable("t");
  TNxElement e[1] = {Field("D", 8, 0, 0x01)};  // dword key
  int16_t hd = -1;
  ASSERT_EQ(NXTABLECREATE(Name("d").c_str(), e, 1, "", "", "", 0, &hd), 0);
  int16_t ht = OpenNetwork("t");
  for (int32_t v : {-2, 1, 3}) {
    auto r = Row(v, "x");
    ASSERT_GT(NXRECORDADD(ht, r.data()), 0);
  }
  TSAB list;
  ValuesOf(ht, &list);
  ASSERT_EQ(Items(&list), (std::vector<int32_t>{-2, 1, 3}));
  ASSERT_EQ(NXTRANSFERTOTABLE(&list, hd, 1), &list) << list.Code;
  EXPECT_EQ(Items(&list), (std::vector<int32_t>{1, 3, -2}));  // 0xFFFFFFFE is the largest
  NXCLEARRESULTS(&list);
  EXPECT_EQ(NXTABLECLOSE(ht), 0);
  EXPECT_EQ(NXTABLECLOSE(hd), 0);
}

}  // namespace
}  // namespace nx::backup_testing
