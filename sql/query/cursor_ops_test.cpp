// The cursor family: set algebra between cursors' results, copies, orders,
// histograms and value lists, filters, moved result-set records, key
// aggregates, raw reading and the query description. Expected values are
// computed here from the table's rows, never taken from the library.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "engine/base/byte_order.h"
#include "sql/query/query_test_env.h"

namespace nx::sql::testing {
namespace {

using Rows = std::vector<std::string>;

struct Part {
  int id;  // also the record number
  const char* kind;
  int qty;
};
const Part kParts[] = {{1, "bolt", 40}, {2, "nut", 7},   {3, "pin", 12},
                       {4, "nut", 3},   {5, "bolt", 25}, {6, "cap", 12}};
// Elements of the table: 1 id, 2 kind, 3 qty.
constexpr int16_t kId = 1, kKind = 2, kQty = 3;

template <typename Pred>
std::set<int> Ids(Pred pred) {
  std::set<int> out;
  for (const Part& p : kParts) {
    if (pred(p)) out.insert(p.id);
  }
  return out;
}

Rows AsRows(const std::set<int>& ids) {
  Rows out;
  for (int id : ids) out.push_back(std::to_string(id));
  return out;
}

class CursorOpsTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    std::vector<std::vector<Cell>> rows;
    for (const Part& p : kParts) rows.push_back({p.id, p.kind, p.qty});
    MakeTable("part", {{"id", 7, 0, 2}, {"kind", 0, 4, 1}, {"qty", 3, 0, 1}}, rows);
  }

  // A new cursor holding the results of the query.
  int32_t CursorWith(const std::string& text) {
    int32_t c = SQLCURSOROPEN();
    EXPECT_GT(c, 0);
    EXPECT_EQ(SQLEVAL(c, text.c_str()), 0) << text;
    return c;
  }

  // The raw items of a cursor's result set read with the engine open mode.
  std::vector<std::vector<uint8_t>> RawItems(int32_t cursor, int32_t mode, int32_t* type_out) {
    int32_t length = 0, type = -1;
    EXPECT_EQ(SQLCURSOROPENRESULTS(cursor, mode, &length, &type), 0);
    if (type_out) *type_out = type;
    std::vector<std::vector<uint8_t>> out;
    if (length <= 0) return out;
    std::vector<uint8_t> buffer(static_cast<size_t>(length) * 3);
    for (;;) {
      int32_t got = SQLCURSORREADRESULTS(cursor, buffer.data(), static_cast<int32_t>(buffer.size()));
      EXPECT_GE(got, 0);
      if (got <= 0) break;
      for (int32_t at = 0; at + length <= got; at += length) {
        out.emplace_back(buffer.begin() + at, buffer.begin() + at + length);
      }
    }
    EXPECT_EQ(SQLCURSORCLOSERESULTS(cursor), 0);
    return out;
  }

  // The record numbers of a record-based result, in its order.
  std::vector<int> RecordNumbers(int32_t cursor) {
    std::vector<int> out;
    for (const auto& item : RawItems(cursor, 0, nullptr)) out.push_back(LoadLeI32(item.data()));
    return out;
  }

  int32_t Count(int32_t cursor) {
    int32_t n = -1;
    EXPECT_EQ(SQLCURSORLASTRECCOUNT(cursor, &n), 0);
    return n;
  }
};

TEST_F(CursorOpsTest, SetAlgebraCombinesTwoCursorsResults) {
  auto big = [](const Part& p) { return p.qty > 10; };
  auto low = [](const Part& p) { return p.id <= 3; };
  struct Case {
    const char* name;
    int32_t (*op)(int32_t, int32_t);
    std::set<int> expected;
  } cases[] = {
      {"and", SQLCURSORAND, Ids([&](const Part& p) { return big(p) && low(p); })},
      {"or", SQLCURSOROR, Ids([&](const Part& p) { return big(p) || low(p); })},
      {"xor", SQLCURSORXOR, Ids([&](const Part& p) { return big(p) != low(p); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Exec("select id from part where qty > 10;"), 0);
    int32_t other = CursorWith("select id from part where id <= 3;");
    ASSERT_EQ(c.op(0, other), 0);
    EXPECT_EQ(Count(0), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(SQLLASTRECCOUNT(), static_cast<int32_t>(c.expected.size()));
    // The target keeps its select items: its rows read as before.
    EXPECT_EQ(RowsOf(0), AsRows(c.expected));
    // The other cursor is untouched.
    EXPECT_EQ(RowsOf(other), AsRows(Ids(low)));
    EXPECT_EQ(SQLCURSORCLOSE(other), 0);
  }
}

TEST_F(CursorOpsTest, NotGivesTheComplement) {
  ASSERT_EQ(Exec("select id, qty from part where qty > 10;"), 0);
  ASSERT_EQ(SQLCURSORNOT(0), 0);
  std::set<int> expected = Ids([](const Part& p) { return p.qty <= 10; });
  EXPECT_EQ(Count(0), static_cast<int32_t>(expected.size()));
  Rows rows;
  for (int id : expected) rows.push_back(std::to_string(id) + "|" + std::to_string(kParts[id - 1].qty));
  EXPECT_EQ(RowsOf(0), rows);
}

TEST_F(CursorOpsTest, OrderSortsIntoTheTargetOrItself) {
  std::vector<Part> sorted(std::begin(kParts), std::end(kParts));
  std::sort(sorted.begin(), sorted.end(), [](const Part& a, const Part& b) {
    return a.qty != b.qty ? a.qty > b.qty : a.id < b.id;
  });
  ASSERT_EQ(Exec("select id, qty from part;"), 0);
  // Into an empty cursor: the bare record list, read raw.
  int32_t target = SQLCURSOROPEN();
  const int16_t keys[] = {-kQty, kId};
  ASSERT_EQ(SQLCURSORORDER(target, 0, 2, keys), 0);
  EXPECT_EQ(Count(target), 6);
  int32_t items = -1;
  EXPECT_EQ(SQLCOLUMNCOUNT(target, &items), 0);
  EXPECT_EQ(items, 0);
  int32_t type = -1;
  std::vector<std::vector<uint8_t>> raw = RawItems(target, 0, &type);
  EXPECT_EQ(type, 4);  // record list
  std::vector<int> expected;
  for (const Part& p : sorted) expected.push_back(p.id);
  std::vector<int> got;
  for (const auto& item : raw) got.push_back(LoadLeI32(item.data()));
  EXPECT_EQ(got, expected);
  // Into itself: the cursor keeps its items and reads in the new order.
  ASSERT_EQ(SQLCURSORORDER(0, 0, 2, keys), 0);
  Rows rows;
  for (const Part& p : sorted) rows.push_back(std::to_string(p.id) + "|" + std::to_string(p.qty));
  EXPECT_EQ(RowsOf(0), rows);
  EXPECT_EQ(SQLCURSORORDER(0, 0, 1, nullptr), -44);
}

TEST_F(CursorOpsTest, HistogramsAndValueListsOfAKey) {
  ASSERT_EQ(Exec("select * from part;"), 0);
  std::map<std::string, int> counts;
  for (const Part& p : kParts) {
    std::string k = p.kind;
    k.resize(4, ' ');
    ++counts[k];
  }
  int32_t target = SQLCURSOROPEN();
  for (int32_t maximum : {0, 2}) {
    SCOPED_TRACE(maximum);
    ASSERT_EQ(SQLCURSORHISTOGRAM(target, 0, kKind, 2, maximum), 0);
    std::map<std::string, int> expected;
    for (const auto& [k, n] : counts) {
      if (maximum == 0 || (n >= 2 && n <= maximum)) expected[k] = n;
    }
    EXPECT_EQ(Count(target), static_cast<int32_t>(expected.size()));
    int32_t type = -1;
    std::vector<std::pair<std::string, int>> got;
    for (const auto& item : RawItems(target, 0, &type)) {
      ASSERT_EQ(item.size(), 8u);
      got.emplace_back(std::string(item.begin(), item.begin() + 4), LoadLeI32(item.data() + 4));
    }
    EXPECT_EQ(type, 2);
    std::vector<std::pair<std::string, int>> want(expected.begin(), expected.end());
    EXPECT_EQ(got, want);
  }
  ASSERT_EQ(SQLCURSORVALUESOFKEY(target, 0, kQty), 0);
  std::set<int> values;
  for (const Part& p : kParts) values.insert(p.qty);
  int32_t type = -1;
  std::vector<int> got;
  for (const auto& item : RawItems(target, 0, &type)) {
    ASSERT_EQ(item.size(), 2u);
    got.push_back(static_cast<int16_t>(LoadLe16(item.data())));
  }
  EXPECT_EQ(type, 1);
  EXPECT_EQ(got, std::vector<int>(values.begin(), values.end()));
}

TEST_F(CursorOpsTest, AHistogramFailureIsTheEngineCodeWithoutSqlError) {
  ASSERT_EQ(Exec("select * from part;"), 0);
  int32_t target = SQLCURSOROPEN();
  int32_t rc = SQLCURSORHISTOGRAM(target, 0, 99, 0, 0);
  EXPECT_LT(rc, 0);
  EXPECT_GT(rc, -200);  // an engine code, not a SQL error
  EXPECT_EQ(SQLLASTERROR(), 0);
  EXPECT_EQ(SQLNXERROR(), rc);
  EXPECT_EQ(SQLCURSOROPENRESULTS(target, 0, nullptr, nullptr), -44);
}

TEST_F(CursorOpsTest, KeyAggregatesOverACursorsRecords) {
  ASSERT_EQ(Exec("select id from part where qty > 10;"), 0);
  int16_t max = 0, min = 0;
  int32_t sum = 0, avg = 0;
  int expected_max = -1, expected_min = 1 << 30, expected_sum = 0, n = 0;
  for (const Part& p : kParts) {
    if (p.qty <= 10) continue;
    expected_max = std::max(expected_max, p.qty);
    expected_min = std::min(expected_min, p.qty);
    expected_sum += p.qty;
    ++n;
  }
  ASSERT_EQ(SQLCURSORMAXVALUE(0, kQty, &max), 0);
  ASSERT_EQ(SQLCURSORMINVALUE(0, kQty, &min), 0);
  ASSERT_EQ(SQLCURSORSUMVALUE(0, kQty, &sum), 0);
  ASSERT_EQ(SQLCURSORAVGVALUE(0, kQty, &avg), 0);
  EXPECT_EQ(max, expected_max);
  EXPECT_EQ(min, expected_min);
  EXPECT_EQ(sum, expected_sum);
  EXPECT_EQ(avg, expected_sum / n);  // signed integer division for int keys
  // A text key has no sum: the engine's failure is reported as 2030.
  EXPECT_EQ(SQLCURSORSUMVALUE(0, kKind, &sum), -2030);
  EXPECT_LT(SQLNXERROR(), 0);
  EXPECT_EQ(SQLCURSORMAXVALUE(42, kQty, &max), -44);
}

int32_t TakeOddQty(int32_t, const void* row, void* user) {
  ++*static_cast<int*>(user);
  int16_t qty = 0;
  std::memcpy(&qty, row, 2);  // the row holds the listed element, qty
  return qty % 2 != 0 ? 1 : 0;
}

TEST_F(CursorOpsTest, FilterKeepsTheRecordsTheCallbackTakes) {
  ASSERT_EQ(Exec("select id from part where id >= 2;"), 0);
  int32_t target = CursorWith("select id from part where id = 1;");
  int calls = 0;
  const uint16_t elements[] = {static_cast<uint16_t>(kQty)};
  ASSERT_EQ(SQLFILTERRECORDS(target, 0, 1, elements, TakeOddQty, &calls), 0);
  std::set<int> expected = Ids([](const Part& p) { return p.id >= 2 && p.qty % 2 != 0; });
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(Count(target), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(SQLLASTRECCOUNT(), static_cast<int32_t>(expected.size()));
  // A record set of the same table: the target's own items read it.
  EXPECT_EQ(RowsOf(target), AsRows(expected));
}

TEST_F(CursorOpsTest, CopyAndTouchKeepTheSourceRecords) {
  ASSERT_EQ(Exec("select id from part where qty >= 12;"), 0);
  std::set<int> expected = Ids([](const Part& p) { return p.qty >= 12; });
  int32_t copy = SQLCURSOROPEN();
  ASSERT_EQ(SQLCURSORCOPY(copy, 0), 0);
  EXPECT_EQ(Count(copy), static_cast<int32_t>(expected.size()));
  std::vector<int> numbers = RecordNumbers(copy);
  EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()), expected);
  // A record deleted since: touching drops it, and the cursor still reads
  // its rows through its items (the desk's way after a post).
  int32_t other = SQLCURSOROPEN();
  ASSERT_EQ(SQLEVAL(other, "delete from part where id = 3;"), 0);
  ASSERT_EQ(SQLCURSORTOUCH(0, 0), 0);
  expected.erase(3);
  EXPECT_EQ(Count(0), static_cast<int32_t>(expected.size()));
  int32_t length = 0;
  EXPECT_EQ(SQLHIGHOPENRESULTS(0, &length), 0);
  EXPECT_EQ(SQLHIGHCLOSERESULTS(0), 0);
  EXPECT_EQ(RowsOf(0), AsRows(expected));
  // The copy was made before and is its own.
  EXPECT_EQ(Count(copy), static_cast<int32_t>(expected.size()) + 1);
}

TEST_F(CursorOpsTest, AMovedResultSetOutlivesTheHandleItWasMadeWith) {
  int32_t source = CursorWith("select id from part where kind = 'nut';");
  std::set<int> expected = Ids([](const Part& p) { return std::string(p.kind) == "nut"; });
  TSAB* sab = nullptr;
  ASSERT_EQ(SQLSABRESULTS(source, &sab), 0);
  TSAB host{};
  ASSERT_EQ(NXCOPYRESULTS(&host, sab), 0);
  EXPECT_EQ(SQLCURSORSUBSTSAB(77, &host), -7);
  int32_t target = SQLCURSOROPEN();
  ASSERT_EQ(SQLCURSORSUBSTSAB(target, &host), 0);
  TSAB zero{};
  EXPECT_EQ(std::memcmp(&host, &zero, sizeof(TSAB)), 0);
  EXPECT_EQ(Count(target), static_cast<int32_t>(expected.size()));
  // The cursor whose private handle made the set goes away; the moved set
  // still reads its records.
  ASSERT_EQ(SQLCURSORCLOSE(source), 0);
  std::vector<int> numbers = RecordNumbers(target);
  EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()), expected);
  // Moved into a cursor whose query is over the same table, it is read
  // through that query's items.
  ASSERT_EQ(Exec("select id from part;"), 0);
  ASSERT_EQ(SQLSABRESULTS(target, &sab), 0);
  ASSERT_EQ(NXCOPYRESULTS(&host, sab), 0);
  ASSERT_EQ(SQLCURSORSUBSTSAB(0, &host), 0);
  EXPECT_EQ(RowsOf(0), AsRows(expected));
}

TEST_F(CursorOpsTest, RawReadingAndSeeking) {
  ASSERT_EQ(Exec("select id from part where qty > 10;"), 0);
  std::set<int> expected = Ids([](const Part& p) { return p.qty > 10; });
  int32_t with_number = 0, length = 0, type = -1;
  ASSERT_EQ(SQLCURSOROPENRESULTS(0, 0, &with_number, &type), 0);
  ASSERT_EQ(SQLCURSORCLOSERESULTS(0), 0);
  // Mode 2 without a list: the record without the record-number column.
  ASSERT_EQ(SQLCURSOROPENRESULTS(0, 2, &length, &type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(length, with_number - 4);
  EXPECT_EQ(SQLCURSOROPENRESULTS(0, 2, &length, &type), -2008);  // already open
  // RSEEK_SET 1 reaches the second member, whose record number it gives.
  auto second = std::next(expected.begin());
  EXPECT_EQ(SQLCURSORSEEKRESULTS(0, 1, RSEEK_SET), *second);
  std::vector<uint8_t> row(static_cast<size_t>(length));
  EXPECT_EQ(SQLCURSORREADRESULTS(0, row.data(), length), length);
  EXPECT_EQ(SQLCURSORREADRESULTS(0, row.data(), length - 1), 0);  // shorter than a row
  EXPECT_EQ(SQLCURSORCLOSERESULTS(0), 0);
  EXPECT_EQ(SQLCURSORREADRESULTS(0, row.data(), length), -2010);
  EXPECT_EQ(SQLCURSORSEEKRESULTS(0, 0, RSEEK_SET), -2009);
  // Reading the rows for the items still works after raw reading.
  EXPECT_EQ(RowsOf(0), AsRows(expected));
}

TEST_F(CursorOpsTest, InternalInfoWritesWholePartsThatFit) {
  ASSERT_EQ(Exec("select id, qty from part;"), 0);
  // head 6, one table 20, join order 2 + 2, item count 2, two items of 21.
  const int32_t full = 6 + 20 + 4 + 2 + 2 * 21;
  uint8_t buffer[128];
  int32_t length = 0;
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(SQLCURSORINTERNALINFO(0, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(length, full);
  EXPECT_EQ(LoadLe16(buffer), 71);
  EXPECT_EQ(LoadLe16(buffer + 2), 0);
  EXPECT_EQ(LoadLe16(buffer + 4), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 8)), "part");
  EXPECT_EQ(LoadLe16(buffer + 26), 1);  // one table holds the rows
  EXPECT_EQ(LoadLe16(buffer + 30), 2);  // items
  EXPECT_EQ(LoadLe16(buffer + 32 + 21 + 2), kQty);  // the second item shows qty
  EXPECT_EQ(buffer[full], 0xEE);
  // Room for the head and a part of the table entry: the head alone.
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(SQLCURSORINTERNALINFO(0, buffer, 20, &length), 0);
  EXPECT_EQ(length, full);
  EXPECT_EQ(LoadLe16(buffer), 71);
  EXPECT_EQ(buffer[6], 0xEE);
  // A statement that is not a query: the head only.
  ASSERT_EQ(Exec("? 1;"), 0);
  ASSERT_EQ(SQLCURSORINTERNALINFO(0, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(static_cast<int16_t>(LoadLe16(buffer + 2)), -1);
  EXPECT_EQ(SQLCURSORINTERNALINFO(55, buffer, sizeof buffer, &length), -1);
}

TEST_F(CursorOpsTest, MissingCursorsAndResultsAreBadOperands) {
  ASSERT_EQ(Exec("select id from part;"), 0);
  int32_t empty = SQLCURSOROPEN();
  EXPECT_EQ(SQLCURSORAND(0, 99), -44);
  EXPECT_EQ(SQLCURSOROR(99, 0), -44);
  EXPECT_EQ(SQLCURSORXOR(empty, 0), -44);
  EXPECT_EQ(SQLCURSORNOT(empty), -44);
  EXPECT_EQ(SQLCURSORCOPY(0, empty), -44);
  EXPECT_EQ(SQLLASTERROR(), -44);
  // The failed operations left cursor 0 as it was.
  EXPECT_EQ(Count(0), 6);
  EXPECT_EQ(RowsOf(0).size(), 6u);
}

TEST_F(CursorOpsTest, DeleteResultsRemovesTheSelectedRecords) {
  auto nut = [](const Part& p) { return std::strcmp(p.kind, "nut") == 0; };
  auto rest = [&](const Part& p) { return !nut(p); };
  ASSERT_EQ(Exec("select id from part where kind = 'nut';"), 0);
  ASSERT_EQ(SQLCURSORDELETERESULTS(0), 0);
  EXPECT_EQ(SQLNXERROR(), 0);
  const int32_t gone = static_cast<int32_t>(Ids(nut).size());
  EXPECT_EQ(Count(0), gone);
  EXPECT_EQ(SQLLASTRECCOUNT(), gone);
  // The cursor keeps its results: the records as they were selected.
  EXPECT_EQ(RowsOf(0), AsRows(Ids(nut)));
  // The table read again has the other records only.
  int32_t other = CursorWith("select id from part;");
  EXPECT_EQ(RowsOf(other), AsRows(Ids(rest)));
  // The table changed since the results were made: a second delete of the
  // same results is refused and deletes nothing.
  EXPECT_EQ(SQLCURSORDELETERESULTS(0), -2025);
  EXPECT_EQ(SQLNXERROR(), -42);
  EXPECT_EQ(Count(0), gone);
  // The deletion is in the table's files: a new context reads it so.
  session_.reset();
  session_ = std::make_unique<SqlSession>(Record());
  ASSERT_EQ(session_->init_result, 0);
  EXPECT_EQ(Query("select id from part;"), AsRows(Ids(rest)));
}

TEST_F(CursorOpsTest, DeleteResultsNeedsARecordSet) {
  MakeTable("stock", {{"id", 7, 0, 2}, {"place", 0, 4, 0}}, {{1, "a"}, {3, "b"}});
  int32_t empty = SQLCURSOROPEN();
  struct Case {
    const char* name;
    const char* text;  // run on cursor 0 first, when not null
    int32_t cursor;
    int32_t result;
    int32_t engine;  // the last engine code after the call
  } cases[] = {
      {"unknown cursor", nullptr, 99, -44, 0},
      {"no results", nullptr, empty, -44, 0},
      {"join", "select part.id, stock.place from part, stock where part.id = stock.id;", 0,
       -2025, -6},
      {"ordered", "select id from part order by qty;", 0, -2025, -6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text != nullptr) {
      ASSERT_EQ(Exec(c.text), 0);
    }
    SQLNXERROR();
    EXPECT_EQ(SQLCURSORDELETERESULTS(c.cursor), c.result);
    EXPECT_EQ(SQLLASTERROR(), c.result);
    EXPECT_EQ(SQLNXERROR(), c.engine);
  }
  // Nothing was deleted.
  EXPECT_EQ(Query("select id from part;").size(), std::size(kParts));
  EXPECT_EQ(Query("select id from stock;").size(), 2u);
}

// A host function that works on the cursor whose statement calls it.
int32_t g_inner_result = 0;
void NotOfRunningCursor() {
  g_inner_result = SQLCURSORNOT(0);
  SQLRETINT(0);
}

TEST_F(CursorOpsTest, TheRunningCursorIsNotChangedUnderItsStatement) {
  ASSERT_EQ(SQLFUNCBIND("notself", NotOfRunningCursor), 0);
  // The refusal is recorded in the context, so the statement reports it.
  EXPECT_EQ(Exec("select id from part; ? @notself();"), -5);
  EXPECT_EQ(g_inner_result, -5);
  EXPECT_EQ(RowsOf(0).size(), 6u);
}

TEST_F(CursorOpsTest, SlotsAreTakenAndGivenBack) {
  ASSERT_EQ(Exec("select id from part where qty > 10;"), 0);
  int32_t other = CursorWith("select id from part where id <= 3;");
  // Many operations in a row reuse slots: the table of 30 never runs out.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(SQLCURSORXOR(0, other), 0) << i;
  }
  EXPECT_EQ(RowsOf(0), AsRows(Ids([](const Part& p) { return p.qty > 10; })));
}

}  // namespace
}  // namespace nx::sql::testing
