// Cluster tables: a join stored as a table of record references and turned
// back into the same join.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/query/backup/backup_fixture.h"

namespace nx::backup_testing {
namespace {

// Builds joins over fixture tables, stores them as cluster tables and compares the rows that come
// back.
class ClusterTest : public BackupTest {
 protected:
  using RowRefs = std::vector<uint32_t>;

  // Reads each join item as |tables| 32-bit references and stops at the first item that fails to
  // read.
  static std::vector<RowRefs> Rows(TSAB* join, int tables) {
    std::vector<RowRefs> out;
    for (int32_t i = 0; i < join->ItemCount; ++i) {
      RowRefs row(static_cast<size_t>(tables));
      if (NXGETRESULTSITEM(join, i, row.data()) < 0) break;
      out.push_back(row);
    }
    return out;
  }

  // Returns the search result record for table h; the caller must clear it with NXCLEARRESULTS.
  static TSAB All(int16_t h) {
    TSAB set;
    std::memset(&set, 0, sizeof set);
    uint8_t zero[3] = {0, 0, 0};
    EXPECT_EQ(NXSEARCH(nullptr, &set, h, 0, GREAT, zero, nullptr), &set);
    return set;
  }

  // Returns -1 when stat fails, such as for a missing file.
  long FileSize(const std::string& file) {
    struct stat st;
    return ::stat(dir_.Join(file).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
};

// A three-table join (A.Num = B.Num linked with C.Num = B.Num) stored as a
// cluster table and read back.
TEST_F(ClusterTest, ThreeTableJoinConvertsBackToTheSameRows) {
  int16_t ha = CreateTable("ta", "", "", "", true), hb = CreateTable("tb", "", "", "", true),
          hc = CreateTable("tc", "", "", "", true);
  AddRows(ha, 1, 6);
  AddRows(hb, 2, 6);
  AddRows(hb, 3, 4);  // B holds 3 and 4 twice
  AddRows(hc, 3, 7);
  TSAB sa = All(ha), sb = All(hb), sc = All(hc);
  TSAB j1, j2, linked;
  std::memset(&j1, 0, sizeof j1);
  std::memset(&j2, 0, sizeof j2);
  std::memset(&linked, 0, sizeof linked);
  // j1 joins A with B and j2 joins C with B; linking them over B gives a three-table join.
  ASSERT_EQ(NXTABLESJOIN(&j1, &sa, 1, EQUAL, &sb, 1, nullptr, 0, 0), &j1) << j1.Code;
  ASSERT_EQ(NXTABLESJOIN(&j2, &sc, 1, EQUAL, &sb, 1, nullptr, 0, 0), &j2) << j2.Code;
  ASSERT_EQ(NXTABLESLINK(&linked, &j1, &j2, 0, 0), &linked) << linked.Code;
  int16_t order[3];
  // The handles in join order; they fix the cluster's field order and serve as the handles
  // argument when converting back.
  ASSERT_EQ(NXTELLJOINORDER(&linked, order), 3);
  const auto rows = Rows(&linked, 3);
  // Num 3..6 in all three tables, 3 and 4 twice in B.
  ASSERT_EQ(rows.size(), 6u);

  // One pass without a crypto key and one with. The second pass replaces the cl table that the
  // first pass closed at its end.
  for (const char* crypto : {"", "key"}) {
    SCOPED_TRACE(crypto);
    ASSERT_EQ(NXCREATECLUSTERTABLE(&linked, Name("cl").c_str(), crypto, "", "", 1), 0);
    // Three tables give 15-byte records, so 6 rows make 32 + 90 = 122 bytes, in both passes alike.
    EXPECT_EQ(FileSize("cl.ndt"), 32 + 6 * 15);
    int16_t hcl = -1;
    ASSERT_EQ(NXTABLEOPEN(Name("cl").c_str(), "", "", 0, &hcl), 0);
    for (uint16_t i = 1; i <= 3; ++i) {
      TNxElement el;
      std::memset(&el, 0, sizeof el);
      ASSERT_GE(NXTABLEELEMENT(hcl, i, &el, 1), 0);
      EXPECT_EQ(el.Type, 7);
      EXPECT_EQ(el.Width, 4);
      // The low two flag bits equal 1 for a key with duplicates, matching kKeyWithDuplicates in
      // the creator.
      EXPECT_EQ(el.Flags & 3, 1);
      const char* want = order[i - 1] == ha ? "ta" : order[i - 1] == hb ? "tb" : "tc";
      EXPECT_STRCASEEQ(el.Name, want);
    }
    TNxElement el4;
    // There are exactly three fields, one per joined table.
    EXPECT_LT(NXTABLEELEMENT(hcl, 4, &el4, 1), 0);

    TSAB set = All(hcl), back;
    std::memset(&back, 0, sizeof back);
    // The whole cluster table converted back must give a join of kind 4 with the same order and
    // the same rows.
    ASSERT_EQ(NXCLUSTERRECSTOLINK(&back, &set, order), &back) << back.Code;
    EXPECT_EQ(back.Kind & 7, 4);
    int16_t back_order[3];
    ASSERT_EQ(NXTELLJOINORDER(&back, back_order), 3);
    EXPECT_EQ(std::vector<int16_t>(back_order, back_order + 3),
              std::vector<int16_t>(order, order + 3));
    EXPECT_EQ(Rows(&back, 3), rows);
    // The key of each field finds the rows of its record.
    int32_t ref = static_cast<int32_t>(rows[2][0]);
    TSAB by_key;
    std::memset(&by_key, 0, sizeof by_key);
    ASSERT_EQ(NXSEARCH(nullptr, &by_key, hcl, 1, EQUAL, &ref, nullptr), &by_key) << by_key.Code;
    int want = 0;
    for (const auto& r : rows) want += r[0] == rows[2][0];
    EXPECT_EQ(by_key.ItemCount, want);

    TSAB one;
    // Record handle 2 gives exactly the join's second row, since record n holds row n.
    ASSERT_EQ(NXCLUSTERITEMTOLINK(&one, hcl, 2, order), &one) << one.Code;
    EXPECT_EQ(one.ItemCount, 1);
    EXPECT_EQ(Rows(&one, 3), std::vector<RowRefs>{rows[1]});
    NXCLEARRESULTS(&one);
    // Record handle 0 and a null handle array each give -5.
    EXPECT_EQ(NXCLUSTERITEMTOLINK(&one, hcl, 0, order), nullptr);
    EXPECT_EQ(one.Code, -5);
    EXPECT_EQ(NXCLUSTERITEMTOLINK(&one, hcl, 1, nullptr), nullptr);
    EXPECT_EQ(one.Code, -5);
    // A join as source is neither a record set nor a record list, so it gives -6.
    EXPECT_EQ(NXCLUSTERRECSTOLINK(&one, &linked, order), nullptr);
    EXPECT_EQ(one.Code, -6);
    // A table that is no cluster table.
    EXPECT_EQ(NXCLUSTERITEMTOLINK(&one, ha, 1, order), nullptr);
    EXPECT_EQ(one.Code, -6);

    NXCLEARRESULTS(&by_key);
    NXCLEARRESULTS(&one);
    NXCLEARRESULTS(&back);
    NXCLEARRESULTS(&set);
    // Creating it again while it is open here is refused.
    EXPECT_EQ(NXCREATECLUSTERTABLE(&linked, Name("cl").c_str(), crypto, "", "", 1), -56);
    ASSERT_EQ(NXTABLECLOSE(hcl), 0);
  }
  // A record set is no join, so the create gives -6 and writes no files under the new name.
  EXPECT_EQ(NXCREATECLUSTERTABLE(&sa, Name("c2").c_str(), "", "", "", 1), -6);
  EXPECT_FALSE(FileThere("c2.nxb"));

  // An empty join gives an empty cluster table.
  TSAB none, empty;
  std::memset(&empty, 0, sizeof empty);
  int32_t v = 100;
  std::memset(&none, 0, sizeof none);
  // The search is expected to find nothing, so the join below has no rows.
  ASSERT_EQ(NXSEARCH(nullptr, &none, ha, 1, EQUAL, &v, nullptr), &none);
  ASSERT_EQ(NXTABLESJOIN(&empty, &none, 1, EQUAL, &sb, 1, nullptr, 0, 0), &empty) << empty.Code;
  ASSERT_EQ(empty.ItemCount, 0);
  // A join with no rows gives a cluster table with no records.
  ASSERT_EQ(NXCREATECLUSTERTABLE(&empty, Name("c3").c_str(), "", "", "", 1), 0);
  EXPECT_EQ(NumsOf("c3"), std::vector<int32_t>{});

  for (TSAB* s : {&sa, &sb, &sc, &j1, &j2, &linked, &none, &empty}) NXCLEARRESULTS(s);
  for (int16_t h : {ha, hb, hc}) EXPECT_EQ(NXTABLECLOSE(h), 0);
}

}  // namespace
}  // namespace nx::backup_testing
