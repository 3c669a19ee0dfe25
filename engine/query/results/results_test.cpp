// Result sets: reading after a search, cursors and seeking, item bounds,
// stamps and obsolescence, copies, files and spilling, statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "engine/query/results/cursor.h"
#include "engine/query/results/result_record.h"
#include "engine/query/results/results_test_util.h"
#include "nxcore.h"

namespace nx::query {
namespace {

using testing::ResultsTest;

// 120 records become the constant part through the update. The 30 added after it stay in the log,
// and record 5 is deleted, so the search must cover both parts and skip a deleted record.
TEST_F(ResultsTest, ReadingASearchGivesTheSearchedRecordsInOrder) {
  int h = Create("t");
  std::mt19937 rng(7);
  AddRandom(h, 120, rng);
  h = Update("t", h);
  AddRandom(h, 30, rng);  // some records live in the log
  ASSERT_EQ(record::DeleteRecord(cx(), h, 5).code(), Code::kOk);
  // Every record whose byte field (element 3) holds 2.
  uint8_t two = 2;
  TSAB sab{};
  // NXSEARCH returns its result record's address on success. Element numbers count from 1, so
  // element 3 is fields[2] below.
  ASSERT_EQ(NXSEARCH(nullptr, &sab, static_cast<int16_t>(h), 3, EQUAL, &two, nullptr), &sab);
  std::vector<uint32_t> expected;
  const auto& s = Schema(h);
  std::vector<uint8_t> rec(s.record_length);
  // The expectation comes from reading each record directly. ReadRecord fails for the deleted
  // record 5, so it is skipped.
  for (uint32_t r = 1; r <= 150; ++r) {
    if (!record::ReadRecord(cx(), h, r, nullptr, rec).ok()) continue;
    if (rec[s.fields[2].offset] == 2) expected.push_back(r);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(sab.ItemCount, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(Members(&sab), expected);
  // Whole rows: the record number, then every field as stored.
  ASSERT_EQ(NXOPENRESULTS(&sab, 0, nullptr, 0), 0);
  uint32_t row_length = 0;
  ASSERT_EQ(NXRESULTSITEMLEN(&sab, &row_length), 0);
  // Opened with no element list, a row is the 4-byte record number followed by the whole stored
  // record.
  EXPECT_EQ(row_length, 4 + s.record_length);
  EXPECT_EQ(NXRESULTSITEMCNT(&sab), 13);
  std::vector<uint8_t> buf(row_length * expected.size());
  // Reads give whole rows only: a buffer one byte short of a row reads nothing and returns 0.
  EXPECT_EQ(NXREADRESULTS(&sab, buf.data(), row_length - 1), 0);  // shorter than a row
  ASSERT_EQ(NXREADRESULTS(&sab, buf.data(), static_cast<uint32_t>(buf.size())),
            static_cast<int32_t>(buf.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(record::ReadRecord(cx(), h, expected[i], nullptr, rec).ok());
    EXPECT_EQ(LoadLe32(buf.data() + i * row_length), expected[i]);
    EXPECT_EQ(0, std::memcmp(buf.data() + i * row_length + 4, rec.data(), rec.size()));
  }
  // Once every row has been read, a further read returns 0.
  EXPECT_EQ(NXREADRESULTS(&sab, buf.data(), static_cast<uint32_t>(buf.size())), 0);
  NXCLEARRESULTS(&sab);
  Close(h);
}

TEST_F(ResultsTest, ASearchRestrictedByAMadeSetKeepsOnlyItsMembers) {
  int h = Create("t");
  std::mt19937 rng(8);
  AddRandom(h, 60, rng);
  h = Update("t", h);
  TSAB set{}, out{};
  std::vector<uint32_t> some;
  for (uint32_t r = 1; r <= 60; r += 3) some.push_back(r);
  // The made set holds every third record, 1, 4, ..., 58. The expected hits are only those members
  // that hold 2.
  MakeSet(&set, h, some);
  uint8_t two = 2;
  ASSERT_EQ(NXSUBSEARCH(&set, &out, static_cast<int16_t>(h), 3, EQUAL, &two, nullptr), &out);
  const auto& s = Schema(h);
  std::vector<uint8_t> rec(s.record_length);
  std::vector<uint32_t> expected;
  for (uint32_t r : some) {
    ASSERT_TRUE(record::ReadRecord(cx(), h, r, nullptr, rec).ok());
    if (rec[s.fields[2].offset] == 2) expected.push_back(r);
  }
  EXPECT_EQ(Members(&out), expected);
  NXCLEARRESULTS(&set);
  NXCLEARRESULTS(&out);
  Close(h);
}

TEST_F(ResultsTest, HistogramsAndDuplicateHandles) {
  int h = Create("t");
  std::mt19937 rng(9);
  AddRandom(h, 3, rng);
  int other = Create("u");
  // Duplicate gives a second handle on the same open table. NXREPLACERESULTSTABLE must accept it,
  // but it must reject a handle of table "u" with -37.
  auto dup = table::TableRegistry::Of(cx()).Duplicate(cx(), h);
  ASSERT_TRUE(dup.ok());
  TSAB hist{};
  // Type 2 makes a histogram on key 5. Each item here is 6 bytes, as the items array is laid out.
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &hist, static_cast<int16_t>(h), 5, 2), &hist);  // word key
  EXPECT_EQ(NXRESULTSTYPE(&hist), 2);
  uint8_t items[2 * 6] = {1, 0, 3, 0, 0, 0, 7, 0, 1, 0, 0, 0};
  // Passing 3 bytes beyond the two items must leave a count of 2, so the partial item is dropped.
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&hist, 0, items, sizeof items + 3), 0);  // cut to whole items
  EXPECT_EQ(hist.ItemCount, 2);
  int16_t key = 0;
  EXPECT_EQ(NXRESULTSELEMENT(&hist, &key), 0);
  EXPECT_EQ(key, 5);
  ASSERT_EQ(NXOPENRESULTS(&hist, 0, nullptr, 0), 0);
  uint8_t back[12];
  ASSERT_EQ(NXREADRESULTS(&hist, back, sizeof back), 12);
  EXPECT_EQ(0, std::memcmp(back, items, sizeof items));
  EXPECT_EQ(NXREPLACERESULTSTABLE(&hist, static_cast<int16_t>(*dup), 0), 0);
  int16_t table = -1;
  EXPECT_EQ(NXRESULTSTABLE(&hist, &table), 0);
  EXPECT_EQ(table, *dup);
  EXPECT_EQ(NXREPLACERESULTSTABLE(&hist, static_cast<int16_t>(other), 0), -37);
  NXCLEARRESULTS(&hist);  // a record is cleared before it is reused
  // The test expects key 13 to lie outside the table's keys (-20), and type 3 is not among the
  // types 0, 1, 2 and 4 that can be created (-6).
  EXPECT_EQ(NXCREATEEMPTYSAB(nullptr, &hist, static_cast<int16_t>(h), 13, 0), nullptr);
  EXPECT_EQ(hist.Code, -20);
  EXPECT_EQ(NXCREATEEMPTYSAB(nullptr, &hist, static_cast<int16_t>(h), 1, 3), nullptr);
  EXPECT_EQ(hist.Code, -6);
  Close(*dup);
  Close(h);
  Close(other);
}

TEST_F(ResultsTest, SeekingARecordSet) {
  int h = Create("t");
  std::mt19937 rng(1);
  AddRandom(h, 12, rng);
  TSAB sab{};
  // The set {3, 5, 9} lies in a 12-record table.
  MakeSet(&sab, h, {3, 5, 9});
  ASSERT_EQ(NXOPENRESULTS(&sab, 0, nullptr, 0), 0);
  struct Case {
    int32_t offset, mode, expect;
  } cases[] = {
      {0, RSEEK_SET, 3}, {0, RSEEK_END, 9}, {1, RSEEK_SET, 5}, {2, RSEEK_SET, 9},
      {7, RSEEK_SET, 9}, {-1, RSEEK_END, 5}, {-9, RSEEK_END, 3}, {4, RSEEK_REC, 5},
      {1, RSEEK_CUR, 9}, {6, RSEEK_REC, 9}, {100, RSEEK_REC, 9}, {0, RSEEK_END | 128, 12},
  };
  // The cases run in order, and each seek moves the cursor for the next one. RSEEK_SET counts from
  // the first member and stops at the last (7 gives 9). RSEEK_END counts back from the last and
  // stops at the first (-9 gives 3). RSEEK_REC goes to the given record or the next member after
  // it (4 gives 5, 6 gives 9, 100 stops at 9). RSEEK_CUR moves from the current place (from 5, +1
  // gives 9).
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(NXSEEKRESULTS(&sab, c.offset, c.mode), c.expect);
  }
  EXPECT_EQ(NXSEEKRESULTS(&sab, 4, RSEEK_REC), 5);
  // The row buffer assumes the test table's records are at most 64 bytes long.
  uint8_t row[4 + 64];
  uint32_t len = 0;
  ASSERT_EQ(NXRESULTSITEMLEN(&sab, &len), 0);
  ASSERT_EQ(NXREADRESULTS(&sab, row, len), static_cast<int32_t>(len));
  // The read starts at the place the seek left, record 5.
  EXPECT_EQ(LoadLe32(row), 5u);
  NXCLEARRESULTS(&sab);
  Close(h);
}

TEST_F(ResultsTest, ItemOperationsCheckTheirBounds) {
  int h = Create("t");
  std::mt19937 rng(2);
  AddRandom(h, 10, rng);
  TSAB list{};
  // Type 4 makes a record list on key 0. Its items are 4-byte record numbers.
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &list, static_cast<int16_t>(h), 0, 4), &list);
  uint32_t refs[] = {4, 2, 9};
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&list, 0, refs, sizeof refs), 0);
  ASSERT_EQ(list.ItemCount, 3);
  uint32_t item = 0;
  EXPECT_EQ(NXGETRESULTSITEM(&list, 2, &item), 0);
  EXPECT_EQ(item, 9u);
  // Valid item indices are 0..count-1, so index 3 of three items and index -1 both fail with -5.
  EXPECT_EQ(NXGETRESULTSITEM(&list, 3, &item), -5);
  EXPECT_EQ(NXGETRESULTSITEM(&list, -1, &item), -5);
  uint32_t seven = 7, zero = 0;
  EXPECT_EQ(NXREPLACERESULTSITEM(&list, 3, &seven), -5);
  // Record number 0 is refused as a replacement.
  EXPECT_EQ(NXREPLACERESULTSITEM(&list, 1, &zero), -5);
  EXPECT_EQ(NXREPLACERESULTSITEM(&list, 1, &seven), 0);
  // A single item joins an open result only.
  EXPECT_EQ(NXINCLUDERESULTSITEM(&list, 3, &seven), -3);
  // The failed include left the count unchanged.
  EXPECT_EQ(list.ItemCount, 3);
  ASSERT_EQ(NXOPENRESULTS(&list, 0, nullptr, 0), 0);
  // While the list is open, index 3 (equal to the count) appends, and index 4 is refused.
  EXPECT_EQ(NXINCLUDERESULTSITEM(&list, 4, &seven), -5);
  EXPECT_EQ(NXINCLUDERESULTSITEM(&list, 3, &seven), 0);
  NXCLOSERESULTS(&list);
  // After the append the list is 4, 7, 9, 7. The two excludes together drop only the first item,
  // 4.
  EXPECT_EQ(NXEXCLUDERESULTSITEM(&list, 10), 0);
  EXPECT_EQ(NXEXCLUDERESULTSITEM(&list, 0), 0);
  ASSERT_EQ(list.ItemCount, 3);
  std::vector<uint32_t> got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(NXGETRESULTSITEM(&list, i, &item), 0);
    got.push_back(item);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{7, 9, 7}));
  // A record list reads its records in list order.
  ASSERT_EQ(NXOPENRESULTS(&list, 0, nullptr, 0), 0);
  uint32_t len = 0;
  ASSERT_EQ(NXRESULTSITEMLEN(&list, &len), 0);
  std::vector<uint8_t> rows(len * 3);
  ASSERT_EQ(NXREADRESULTS(&list, rows.data(), static_cast<uint32_t>(rows.size())),
            static_cast<int32_t>(rows.size()));
  // Rows follow list order, and the duplicate 7 is read twice.
  EXPECT_EQ(LoadLe32(rows.data()), 7u);
  EXPECT_EQ(LoadLe32(rows.data() + len), 9u);
  NXCLEARRESULTS(&list);

  TSAB set{};
  MakeSet(&set, h, {2});
  // A record set also refuses a single include while closed (-3).
  EXPECT_EQ(NXINCLUDERESULTSITEM(&set, 3, nullptr), -3);
  EXPECT_EQ(set.ItemCount, 1);
  uint16_t numbers[] = {0};
  // The open uses a one-element list: column 0 alone, the record number.
  ASSERT_EQ(NXOPENRESULTS(&set, 0, numbers, 1), 0);
  // In a 10-record table, record numbers 0 and 11 are out of range and fail with -44.
  EXPECT_EQ(NXINCLUDERESULTSITEM(&set, 0, nullptr), -44);
  EXPECT_EQ(NXINCLUDERESULTSITEM(&set, 11, nullptr), -44);
  // Including a record that is already a member succeeds without raising the count.
  EXPECT_EQ(NXINCLUDERESULTSITEM(&set, 2, nullptr), 0);
  EXPECT_EQ(set.ItemCount, 1);
  ASSERT_EQ(record::DeleteRecord(cx(), h, 6).code(), Code::kOk);
  EXPECT_EQ(NXINCLUDERESULTSITEM(&set, 6, nullptr), 0);  // deleted: unchanged
  EXPECT_EQ(set.ItemCount, 1);
  EXPECT_EQ(NXEXCLUDERESULTSITEM(&set, 0), 0);
  // Replacing an item is refused for a record set (-6), unlike a record list.
  EXPECT_EQ(NXREPLACERESULTSITEM(&set, 0, &seven), -6);
  NXCLEARRESULTS(&set);
  Close(h);
}

TEST_F(ResultsTest, ObsoleteAfterAnyChangeAndAfterAnUpdateWithEqualCounters) {
  int h = Create("t");
  std::mt19937 rng(3);
  AddRandom(h, 8, rng);
  h = Update("t", h);
  TSAB a{};
  MakeSet(&a, h, {1, 2});
  EXPECT_EQ(NXISRESULTOBSOLETE(&a), 0);
  auto rec = RandomRecord(h, rng);
  ASSERT_TRUE(record::ModifyRecord(cx(), h, 3, rec).ok());
  // Any modification after the set was made makes it obsolete.
  EXPECT_EQ(NXISRESULTOBSOLETE(&a), 1);
  TSAB b{};
  MakeSet(&b, h, {1, 3});
  TSAB c{};
  // Set a carries a stamp from before the modification and b one from after, so combining them
  // fails with -42.
  EXPECT_EQ(NXANDRESULTS(&c, &a, &b), nullptr);
  EXPECT_EQ(c.Code, -42);
  // The update folds the change: 8 records, an empty log, the counters of a's
  // stamp again; the generation tells them apart.
  h = Update("t", h);
  EXPECT_EQ(std::memcmp(a.Stamp, a.Stamp, 20), 0);
  EXPECT_EQ(NXISRESULTOBSOLETE(&a), 1);
  TSAB fresh{};
  MakeSet(&fresh, h, {1});
  EXPECT_EQ(std::memcmp(a.Stamp, fresh.Stamp, 20), 0);  // counters match again
  EXPECT_EQ(NXISRESULTOBSOLETE(&fresh), 0);
  // Set a and the fresh set share counters, yet OR still refuses to combine them because SameStamp
  // also compares generations.
  EXPECT_EQ(NXORRESULTS(&c, &a, &fresh), nullptr);
  EXPECT_EQ(c.Code, -42);
  // Deleting a record after the fresh result: synchronising drops it.
  ASSERT_EQ(record::DeleteRecord(cx(), h, 1).code(), Code::kOk);
  EXPECT_EQ(NXISRESULTOBSOLETE(&fresh), 1);
  TSAB synced{};
  // NXTOUCHRESULTS brings fresh up to the table's current state in synced. Its only member, record
  // 1, is deleted, so synced is empty and current.
  ASSERT_EQ(NXTOUCHRESULTS(&synced, &fresh), &synced);
  EXPECT_EQ(synced.ItemCount, 0);
  EXPECT_EQ(NXISRESULTOBSOLETE(&synced), 0);
  EXPECT_EQ(NXSYNCRESULTS(&c, &fresh, &synced), nullptr);  // reference older than source
  EXPECT_EQ(c.Code, -42);
  for (TSAB* t : {&a, &b, &fresh, &synced}) NXCLEARRESULTS(t);
  Close(h);
}

TEST_F(ResultsTest, StatisticsAndChangeLists) {
  int h = Create("t");
  std::mt19937 rng(4);
  AddRandom(h, 5, rng);
  h = Update("t", h);
  TSAB a{};
  MakeSet(&a, h, {1});
  // Set a is made right after the update, so its stamp's log length marks where later changes
  // begin.
  EXPECT_EQ(NXGETDIFFLENGTH(&a), 32);
  AddRandom(h, 2, rng);
  ASSERT_EQ(record::DeleteRecord(cx(), h, 2).code(), Code::kOk);
  uint8_t buf[8 * 4];
  uint32_t end = 0;
  // Two adds and one delete give three 8-byte entries, fewer than the 4 allowed. The end reports
  // where reading stopped, which equals b's diff length below.
  ASSERT_EQ(NXREADSABCHANGES(&a, buf, 4, &end), 3);
  EXPECT_EQ(end, 32u + 18u);
  // The first entry is record 6, the first added after records 1..5. Its second word carries the
  // diff mark. The third entry, at byte 16, is the delete of record 2.
  EXPECT_EQ(LoadLe32(buf), 6u);
  EXPECT_EQ(LoadLe32(buf + 4) & NXDIFFMARK(), 0x1000000u);
  EXPECT_EQ(LoadLe32(buf + 16), 2u);
  TSAB b{};
  MakeSet(&b, h, {1});
  uint32_t stat[4];
  // The order is constant-part records, added, modified, deleted: 5, 2, 0, 1.
  ASSERT_EQ(NXGETSABSTAT(&b, stat), 0);
  EXPECT_EQ(stat[0], 5u);
  EXPECT_EQ(stat[1], 2u);
  EXPECT_EQ(stat[2], 0u);
  EXPECT_EQ(stat[3], 1u);
  EXPECT_EQ(NXGETDIFFLENGTH(&b), 50);
  EXPECT_EQ(NXDIFFMARK(), 0x1000000);
  NXCLEARRESULTS(&a);
  NXCLEARRESULTS(&b);
  Close(h);
}

TEST_F(ResultsTest, CopiesFilesAndTypes) {
  int h = Create("t");
  std::mt19937 rng(5);
  AddRandom(h, 20, rng);
  TSAB a{};
  MakeSet(&a, h, {2, 4, 19});
  EXPECT_EQ(NXRESULTSTYPE(&a), 0);
  // Copying a record onto itself fails with -5.
  EXPECT_EQ(NXCOPYRESULTS(&a, &a), -5);
  ASSERT_EQ(NXOPENRESULTS(&a, 0, nullptr, 0), 0);
  // An open result cannot move to a file. The call returns -6 and leaves -8 in the record's code.
  EXPECT_EQ(NXRESULTSTOHARD(&a), -6);
  EXPECT_EQ(a.Code, -8);
  EXPECT_EQ(NXSEEKRESULTS(&a, 1, RSEEK_SET), 4);
  TSAB b{};
  ASSERT_EQ(NXCOPYRESULTS(&b, &a), 0);  // open: the copy is open at the same place
  EXPECT_EQ(NXISRESULTOPEN(&b), 1);
  EXPECT_EQ(NXSEEKRESULTS(&b, 0, RSEEK_CUR), 4);
  NXCLOSERESULTS(&a);
  // Once closed, the move succeeds and the storage bits read 2. Moving a set already in a file
  // again still returns 0.
  ASSERT_EQ(NXRESULTSTOHARD(&a), 0);
  EXPECT_EQ((a.Kind >> 3) & 7, 2);
  EXPECT_EQ(NXRESULTSTOHARD(&a), 0);
  EXPECT_EQ(Members(&a), (std::vector<uint32_t>{2, 4, 19}));
  TSAB c{};
  ASSERT_EQ(NXCOPYRESULTS(&c, &a), 0);  // a file copy of its own
  NXCLEARRESULTS(&a);
  // Copy c still reads after a is cleared, so it has a file of its own.
  EXPECT_EQ(Members(&c), (std::vector<uint32_t>{2, 4, 19}));
  EXPECT_EQ(NXRESULTSTYPE(&a), -1);
  int16_t table = -1;
  EXPECT_EQ(NXRESULTSTABLE(&c, &table), 0);
  EXPECT_EQ(table, h);
  int16_t key = 0;
  // A set made by MakeSet reports no key element (-6).
  EXPECT_EQ(NXRESULTSELEMENT(&c, &key), -6);
  for (TSAB* t : {&b, &c}) NXCLEARRESULTS(t);
  // Both calls accept a null record and return 0.
  EXPECT_EQ(NXCLOSERESULTS(nullptr), 0);
  EXPECT_EQ(NXISRESULTOPEN(nullptr), 0);
  Close(h);
}

TEST_F(ResultsTest, ProjectionsAndCodePages) {
  int h = Create("t");
  auto rec = std::vector<uint8_t>(Schema(h).record_length, 0);
  ASSERT_TRUE(record::NullRecord(cx(), h, rec).ok());
  rec[0] = 0xE0;  // 1251 small a
  rec[1] = 'b';
  ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  TSAB a{};
  MakeSet(&a, h, {1});
  // The element list is element 1, then element 0, the record-number column.
  uint16_t list[] = {1, 0};
  ASSERT_EQ(NXOPENRESULTS(&a, 64 | 8, list, 2), 0);
  uint32_t len = 0;
  ASSERT_EQ(NXRESULTSITEMLEN(&a, &len), 0);
  // The row is 6 bytes of element 1 followed by a 3-byte record number, which is read back with
  // LoadLe24 at offset 6.
  EXPECT_EQ(len, 6u + 3u);
  uint8_t opel[2 * 14];
  ASSERT_EQ(NXRESULTSITEMPARM(&a, opel), 0);
  EXPECT_EQ(LoadLe16(opel + 2), 1);     // element 1 first, at offset 0
  EXPECT_EQ(LoadLe16(opel + 14), 7);    // then the record-number column
  EXPECT_EQ(LoadLe32(opel + 14 + 8), 6u);
  uint8_t row[9];
  ASSERT_EQ(NXREADRESULTS(&a, row, sizeof row), 9);
  EXPECT_EQ(row[0], 0xA0);  // 866 small a
  EXPECT_EQ(row[1], 'b');
  EXPECT_EQ(LoadLe24(row + 6), 1u);
  NXCLOSERESULTS(&a);
  uint16_t coded[] = {0, 3};
  // Each of these opens fails on its flags or element list, and the set stays closed, so the read
  // below fails with -3.
  EXPECT_EQ(NXOPENRESULTS(&a, 32, coded, 1), -79);
  std::vector<uint16_t> many(4096, 1);
  EXPECT_EQ(NXOPENRESULTS(&a, 0, many.data(), 4096), -64);
  uint16_t beyond[] = {13};
  EXPECT_EQ(NXOPENRESULTS(&a, 0, beyond, 1), -20);
  // A list pointer given with a count of 0 is refused with -5.
  EXPECT_EQ(NXOPENRESULTS(&a, 0, beyond, 0), -5);
  EXPECT_EQ(NXREADRESULTS(&a, row, sizeof row), -3);
  NXCLEARRESULTS(&a);
  Close(h);
}

TEST_F(ResultsTest, AVanishedTemporaryFileFailsWithAnIoError) {
  int h = Create("t");
  std::mt19937 rng(6);
  AddRandom(h, 4, rng);
  TSAB a{};
  MakeSet(&a, h, {1, 3});
  ASSERT_EQ(NXRESULTSTOHARD(&a), 0);
  // With file storage, the where bytes hold the temporary file's name, relative to tmp_dir().
  std::string name(reinterpret_cast<const char*>(a.Where));
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(std::remove((tmp_dir() + "/" + name).c_str()), 0);
  // The open fails with -1, stores -1 in the record's code, and leaves the set closed.
  EXPECT_EQ(NXOPENRESULTS(&a, 0, nullptr, 0), -1);
  EXPECT_EQ(a.Code, -1);
  EXPECT_EQ(NXISRESULTOPEN(&a), 0);
  NXCLEARRESULTS(&a);
  Close(h);
}

// A million 8-byte items: the content does not fit the test's 4 MiB heap, so it
// lives in a temporary file and reads back whole.
TEST_F(ResultsTest, AMillionItemsSpillToAFileAndReadBack) {
  int h = Create("t");
  TSAB list{};
  ASSERT_EQ(NXCREATEEMPTYSAB(nullptr, &list, static_cast<int16_t>(h), 12, 1), &list);  // double key
  constexpr int32_t kItems = 1000000;
  std::vector<uint8_t> block(8 * kItems);
  // Each value is i * 7 + 1, so each item differs and any misordered or lost item would show in
  // the comparison.
  for (int32_t i = 0; i < kItems; ++i) StoreLe64(block.data() + 8 * i, static_cast<uint64_t>(i) * 7 + 1);
  ASSERT_EQ(NXINCLUDERESULTSBLOCK(&list, 0, block.data(), static_cast<int32_t>(block.size())), 0);
  EXPECT_EQ(list.ItemCount, kItems);
  // The storage bits read 2 after the include: the content moved to a file.
  EXPECT_EQ((list.Kind >> 3) & 7, 2);  // file storage
  ASSERT_EQ(NXOPENRESULTS(&list, 0, nullptr, 0), 0);
  std::vector<uint8_t> back;
  std::vector<uint8_t> buf(65536);
  // Reads of up to 64 KiB repeat until one returns 0. A negative return stops the test.
  for (;;) {
    int32_t n = NXREADRESULTS(&list, buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_GE(n, 0);
    if (n == 0) break;
    back.insert(back.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(back, block);
  // For a value list, a seek returns a position: the last is kItems - 1, so one back from the end
  // is kItems - 2.
  EXPECT_EQ(NXSEEKRESULTS(&list, -1, RSEEK_END), kItems - 2);
  NXCLEARRESULTS(&list);
  Close(h);
}

// A record set made by an equality search carries its members' count,
// first and last from the search, and an open cursor copies only the bytes
// between them. Every later use of such a set gives what a scan of the table
// gives: for hits in the constant part and in the log, at both ends of the
// bitmap, for a single hit and for none.
TEST_F(ResultsTest, AnEqualitySearchsSetGivesTheScannedRecordsThroughEveryLaterUse) {
  int h = Create("t");
  std::mt19937 rng(12);
  AddRandom(h, 300, rng);
  const uint32_t off_l = Schema(h).fields[7].offset;  // element 8, a long key
  const uint32_t off_i = Schema(h).fields[3].offset;  // element 4, an int key
  std::vector<uint8_t> rec(Schema(h).record_length);
  // put overwrites the long and int fields of an existing record and keeps its other fields.
  auto put = [&](uint32_t r, int32_t l, int16_t i) {
    ASSERT_TRUE(record::ReadRecord(cx(), h, r, nullptr, rec).ok());
    StoreLe32(rec.data() + off_l, static_cast<uint32_t>(l));
    StoreLe16(rec.data() + off_i, static_cast<uint16_t>(i));
    ASSERT_TRUE(record::ModifyRecord(cx(), h, r, rec).ok());
  };
  auto add = [&](int32_t l, int16_t i) {
    rec = RandomRecord(h, rng);
    StoreLe32(rec.data() + off_l, static_cast<uint32_t>(l));
    StoreLe16(rec.data() + off_i, static_cast<uint16_t>(i));
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  };
  // Random longs are 0..4: 77 is held by the first and the last record and
  // two between them, 88 by one record alone, 99 by none.
  put(1, 77, 40);
  put(120, 77, 10);
  put(121, 77, 30);
  put(300, 77, 20);
  put(299, 88, 0);
  // The update folds these changes into the constant part, so record 1 and record 300 are hits at
  // both ends of the bitmap.
  h = Update("t", h);
  // The log: a constant hit changed away, a record changed to a hit, hits
  // added, and an added hit deleted.
  put(120, 5, 0);
  put(60, 77, 50);
  add(77, 60);
  add(77, 70);
  add(77, 80);
  // The three adds became records 301, 302 and 303, so the hit deleted here is the last one added.
  ASSERT_EQ(record::DeleteRecord(cx(), h, 303).code(), Code::kOk);

  auto scan = [&](int32_t value) {
    std::vector<uint32_t> out;
    // The scan reaches 320 to take in the records added after the first 300.
    for (uint32_t r = 1; r <= 320; ++r)
      if (record::ReadRecord(cx(), h, r, nullptr, rec).ok() &&
          LoadLeI32(rec.data() + off_l) == value)
        out.push_back(r);
    return out;
  };
  auto int_of = [&](uint32_t r) {
    EXPECT_TRUE(record::ReadRecord(cx(), h, r, nullptr, rec).ok());
    return LoadLeI16(rec.data() + off_i);
  };
  // The record-number column of an open set, from where it stands to its end.
  auto read_rest = [](TSAB* sab) {
    std::vector<uint32_t> out;
    uint8_t buf[4 * 16];
    // Reads take 16 four-byte record numbers at a time and stop at the first read that returns 0
    // or less.
    for (int32_t n; (n = NXREADRESULTS(sab, buf, sizeof buf)) > 0;)
      for (int32_t i = 0; i < n; i += 4) out.push_back(LoadLe32(buf + i));
    return out;
  };
  auto sorted_union = [](std::vector<uint32_t> a, std::vector<uint32_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
  };
  const uint16_t recno_column[] = {0};
  const std::vector<uint32_t> others = {2, 290};  // never hits

  struct Use {
    const char* name;
    // What the use gives, and what it must give for the scanned hits.
    std::function<std::vector<uint32_t>(TSAB*)> got;
    std::function<std::vector<uint32_t>(const std::vector<uint32_t>&)> want;
  };
  const Use uses[] = {
      {"read", [&](TSAB* f) { return Members(f); },
       [](const std::vector<uint32_t>& hits) { return hits; }},
      {"sought from either end and by record number",
       [&](TSAB* f) {
         std::vector<uint32_t> out;
         EXPECT_EQ(NXOPENRESULTS(f, 0, recno_column, 1), 0);
         // The expected order is the members forward, then back from the end, then each member
         // again by its own record number.
         for (int32_t k = 0; k < f->ItemCount; ++k)
           out.push_back(static_cast<uint32_t>(NXSEEKRESULTS(f, k, RSEEK_SET)));
         for (int32_t k = 0; k < f->ItemCount; ++k)
           out.push_back(static_cast<uint32_t>(NXSEEKRESULTS(f, -k, RSEEK_END)));
         for (int32_t k = 0; k < f->ItemCount; ++k) {
           uint32_t at = out[static_cast<size_t>(k)];
           out.push_back(static_cast<uint32_t>(NXSEEKRESULTS(f, static_cast<int32_t>(at), RSEEK_REC)));
         }
         NXCLOSERESULTS(f);
         return out;
       },
       [](const std::vector<uint32_t>& hits) {
         std::vector<uint32_t> out = hits;
         out.insert(out.end(), hits.rbegin(), hits.rend());
         out.insert(out.end(), hits.begin(), hits.end());
         return out;
       }},
      {"given members before and after its own while open",
       [&](TSAB* f) {
         EXPECT_EQ(NXOPENRESULTS(f, 0, recno_column, 1), 0);
         for (uint32_t r : others) EXPECT_EQ(NXINCLUDERESULTSITEM(f, static_cast<int32_t>(r), nullptr), 0);
         // The rewind is needed because the includes happened while the cursor was open.
         NXSEEKRESULTS(f, 0, RSEEK_SET);
         std::vector<uint32_t> out = read_rest(f);
         NXCLOSERESULTS(f);
         return out;
       },
       [&](const std::vector<uint32_t>& hits) { return sorted_union(hits, others); }},
      {"given a block of members while closed, one taken away again",
       [&](TSAB* f) {
         uint8_t block[8];
         StoreLe32(block, others[0]);
         StoreLe32(block + 4, others[1]);
         EXPECT_EQ(NXINCLUDERESULTSBLOCK(f, 0, block, sizeof block), 0);
         // For a closed record set, 2 is a record number, so record 2 leaves and 290 stays.
         EXPECT_EQ(NXEXCLUDERESULTSITEM(f, 2), 0);
         return Members(f);
       },
       [&](const std::vector<uint32_t>& hits) { return sorted_union(hits, {290}); }},
      {"and-ed with the odd records",
       [&](TSAB* f) {
         TSAB odd{}, out{};
         std::vector<uint32_t> odds;
         for (uint32_t r = 1; r <= 302; r += 2) odds.push_back(r);
         MakeSet(&odd, h, odds);
         EXPECT_EQ(NXANDRESULTS(&out, f, &odd), &out);
         std::vector<uint32_t> got = Members(&out);
         for (TSAB* t : {&odd, &out}) NXCLEARRESULTS(t);
         return got;
       },
       [](const std::vector<uint32_t>& hits) {
         std::vector<uint32_t> out;
         for (uint32_t r : hits)
           if (r % 2 == 1) out.push_back(r);
         return out;
       }},
      {"or-ed with other records",
       [&](TSAB* f) {
         TSAB more{}, out{};
         MakeSet(&more, h, others);
         EXPECT_EQ(NXORRESULTS(&out, &more, f), &out);
         std::vector<uint32_t> got = Members(&out);
         for (TSAB* t : {&more, &out}) NXCLEARRESULTS(t);
         return got;
       },
       [&](const std::vector<uint32_t>& hits) { return sorted_union(hits, others); }},
      {"sorted by the int field, descending",
       [&](TSAB* f) {
         TSAB out{};
         // The key -4 sorts on element 4, the int field, in descending order, as the expectation
         // below shows.
         const int16_t keys[] = {-4};
         EXPECT_EQ(NXSORTRESULTS(&out, f, keys, 1), 0);
         // An empty sorted result is not read through Members.
         std::vector<uint32_t> got = out.ItemCount > 0 ? Members(&out) : std::vector<uint32_t>{};
         NXCLEARRESULTS(&out);
         return got;
       },
       [&](const std::vector<uint32_t>& hits) {
         std::vector<uint32_t> out = hits;
         std::sort(out.begin(), out.end(),
                   [&](uint32_t a, uint32_t b) { return int_of(a) > int_of(b); });
         return out;
       }},
      {"searched within for an int above 25",
       [&](TSAB* f) {
         TSAB out{};
         const int16_t above = 25;
         // Element 4 is the int field, and GREAT keeps values above 25.
         EXPECT_EQ(NXSUBSEARCH(f, &out, static_cast<int16_t>(h), 4, GREAT, &above, nullptr), &out);
         EXPECT_EQ(out.ItemCount, static_cast<int32_t>(Members(&out).size()));
         std::vector<uint32_t> got = Members(&out);
         NXCLEARRESULTS(&out);
         return got;
       },
       [&](const std::vector<uint32_t>& hits) {
         std::vector<uint32_t> out;
         for (uint32_t r : hits)
           if (int_of(r) > 25) out.push_back(r);
         return out;
       }},
      {"moved to a file", [&](TSAB* f) {
         EXPECT_EQ(NXRESULTSTOHARD(f), 0);
         return Members(f);
       },
       [](const std::vector<uint32_t>& hits) { return hits; }},
      {"copied", [&](TSAB* f) {
         TSAB copy{};
         EXPECT_EQ(NXCOPYRESULTS(&copy, f), 0);
         std::vector<uint32_t> got = Members(&copy);
         NXCLEARRESULTS(&copy);
         return got;
       },
       [](const std::vector<uint32_t>& hits) { return hits; }},
      {"read after the table changed", [&](TSAB* f) {
         // The record is added after the search. The set must still give the hits scanned before
         // it, not the new record.
         add(77, 90);
         return Members(f);
       },
       [](const std::vector<uint32_t>& hits) { return hits; }},
  };
  // Each use gets its own fresh search, and the scan is rerun because earlier uses add records.
  // The value 99 has no hits.
  for (int32_t value : {77, 88, 99}) {
    for (const Use& use : uses) {
      const std::vector<uint32_t> hits = scan(value);
      ASSERT_EQ(hits.empty(), value == 99);
      TSAB found{};
      ASSERT_EQ(NXSEARCH(nullptr, &found, static_cast<int16_t>(h), 8, EQUAL, &value, nullptr),
                &found);
      EXPECT_EQ(found.ItemCount, static_cast<int32_t>(hits.size())) << use.name;
      const std::vector<uint32_t> want = use.want(hits);
      EXPECT_EQ(use.got(&found), want) << use.name << ", value " << value;
      NXCLEARRESULTS(&found);
    }
  }
  Close(h);
}

// Searches of two tables of different sizes in turn, each set cleared before
// the next search: every set holds its own table's hits only (none left over
// from a set made before it) and is as long as its own table needs.
TEST_F(ResultsTest, SearchesOfTablesOfDifferentSizesInTurnHoldOnlyTheirOwnHits) {
  struct Table {
    const char* name;
    uint32_t records;
    int h = -1;
  } tables[] = {{"big", 700}, {"small", 420}};
  std::mt19937 rng(14);
  for (Table& t : tables) {
    t.h = Create(t.name);
    AddRandom(t.h, static_cast<int>(t.records), rng);
    t.h = Update(t.name, t.h);
  }
  // The long field (element 8) is 0..4 at random; hits near either end too.
  const uint32_t off_l = Schema(tables[0].h).fields[7].offset;
  std::vector<uint8_t> rec(Schema(tables[0].h).record_length);
  auto scan = [&](const Table& t, int32_t value) {
    std::vector<uint32_t> out;
    for (uint32_t r = 1; r <= t.records; ++r)
      if (record::ReadRecord(cx(), t.h, r, nullptr, rec).ok() &&
          LoadLeI32(rec.data() + off_l) == value)
        out.push_back(r);
    return out;
  };
  // The rounds alternate big, small. The values run 0, 3, 6, 2, 5, 1, 4, 0, 3, 6, 2, 5.
  for (int round = 0; round < 12; ++round) {
    const Table& t = tables[round % 2];
    const int32_t value = (round * 3) % 7;  // 5 and 6: no hit
    TSAB found{};
    ASSERT_EQ(NXSEARCH(nullptr, &found, static_cast<int16_t>(t.h), 8, EQUAL, &value, nullptr),
              &found);
    const std::vector<uint32_t> hits = scan(t, value);
    // The bitmap has one bit for each record number from 0 through the table's count: 700 records
    // give 88 bytes, and 420 give 53.
    EXPECT_EQ(found.ContentLength, (t.records + 8) / 8) << t.name << " " << value;
    EXPECT_EQ(found.ItemCount, static_cast<int32_t>(hits.size())) << t.name << " " << value;
    EXPECT_EQ(Members(&found), hits) << t.name << " " << value;
    NXCLEARRESULTS(&found);
  }
  for (Table& t : tables) Close(t.h);
}

// The cursor walks a record set's bitmap 64 bits at a time: every place of a
// member in a word, words without members and short tails, against a walk
// bit by bit.
TEST(MemberWalkTest, NextAndPreviousMembersMatchABitByBitWalk) {
  std::mt19937 rng(11);
  for (size_t bytes : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u}) {
    for (int density : {0, 1, 8, 64, 255}) {
      std::vector<uint8_t> bm(bytes, 0);
      // Bit 0 is never set, because record numbers start at 1.
      for (size_t r = 1; r < bytes * 8; ++r)
        if (static_cast<int>(rng() % 256) < density) bm[r / 8] |= static_cast<uint8_t>(1u << (r % 8));
      auto member = [&](int64_t r) { return r > 0 && (bm[static_cast<size_t>(r) / 8] >> (r % 8)) & 1; };
      const int64_t bits = static_cast<int64_t>(bytes * 8);
      for (int64_t r = 0; r < bits + 10; ++r) {
        uint32_t next = 0;
        // The expected NextMember result is the first member at or after r, or 0 when there is
        // none, including for any r past the bitmap.
        for (int64_t q = r; q < bits; ++q)
          if (member(q)) {
            next = static_cast<uint32_t>(q);
            break;
          }
        EXPECT_EQ(NextMember(bm, static_cast<uint64_t>(r)), next) << bytes << " " << r;
      }
      for (int64_t r = -1; r < bits + 10; ++r) {
        uint32_t prev = 0;
        // The expected PrevMember result is the last member at or before r, with r capped at the
        // bitmap's last bit, or 0 when there is none. r starts at -1 to cover a negative start.
        for (int64_t q = std::min(r, bits - 1); q > 0; --q)
          if (member(q)) {
            prev = static_cast<uint32_t>(q);
            break;
          }
        EXPECT_EQ(PrevMember(bm, r), prev) << bytes << " " << r;
      }
    }
  }
}

}  // namespace
}  // namespace nx::query
