// nxsql against SQLite on the same random data: a few hundred seeded random
// queries of the subset both understand (single-table and two-table selects
// with comparisons, ranges, like, and/or/not, equality links, count, sum, min
// and max with and without group by, order by) must give the same rows.
//
// The seed is printed; NXSQL_DIFF_SEED=<n> repeats a run. Rows are compared as
// sorted lists; with order by, the order-by columns (always the first ones
// selected) must also come in the same sequence.
//
// Differences of the dialect, which the generator avoids or the comparison
// allows:
// - No NULL in the data: the dialect's expressions have no NULL, and a NULL
//   stored in a record compares by its encoding.
// - sum, min and max over no rows are NULL in SQLite; any value is accepted.
// - avg is not compared: the dialect averages an integer field as a long.
// - A range whose second bound lies below the first selects nothing in all
//   four forms (between, not between, inrange, outrange): the engine's rule
//   for its two-value searches, where SQL's not between would select all.
// - Predicates are field-op-constant; `inrange a and b` is (x > a and x < b),
//   `outrange a and b` is (x <= a or x >= b), `like` with the engine's * and ?
//   is GLOB, `likecase` is GLOB on upper-cased text; a predicate over two
//   tables is only the equality link.
// - char fields are space padded: the values have no trailing spaces and no
//   character below the space, so padded and unpadded texts sort alike.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "sql/lex/cp866.h"
#include "sql/run/sql_test_env.h"
#include "sql/tests/result_rows.h"
#include "sql/tests/table_fixture.h"

namespace nx::sql::testing {
namespace {

constexpr int kQueries = 400;
constexpr int kRowsA = 300, kRowsAFolded = 240, kRowsB = 80;

struct Field {
  const char* name;
  char kind;  // 'i' integer, 'd' double, 's' text
  bool sortable_text = false;
};

// ta(a long unique, b long key, c char 6 key, d double, k int);
// tb(e long key, f long, g char 4 key).
const Field kFieldsA[] = {{"a", 'i'}, {"b", 'i'}, {"c", 's'}, {"d", 'd'}, {"k", 'i'}};
const Field kFieldsB[] = {{"e", 'i'}, {"f", 'i'}, {"g", 's'}};

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  std::string Text(int min_len, int max_len) {
    std::string s;
    int n = Int(min_len, max_len);
    static const char kLetters[] = "ABCDab";
    for (int i = 0; i < n; ++i) s += kLetters[Int(0, 5)];
    return s;
  }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }

 private:
  std::mt19937 rng_;
};

std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// One generated query in both languages, and how to compare its rows.
struct Query {
  std::string nx, lite;
  int order_columns = 0;  // leading columns whose sequence must agree
  bool aggregate = false;  // SQLite NULLs stand for "no rows"
};

class QueryGen {
 public:
  explicit QueryGen(Gen& g) : g_(g) {}

  // A constant of the field's domain, in both notations.
  std::string Constant(const Field& f, const std::string& table) {
    if (f.kind == 's') return "'" + g_.Text(1, table == "ta" ? 3 : 2) + "'";
    if (f.kind == 'd') return Num(g_.Int(-44, 44) * 0.25);
    if (std::string(f.name) == "a") return std::to_string(g_.Int(-5, kRowsA + 5));
    if (std::string(f.name) == "f") return std::to_string(g_.Int(-5, 105));
    if (std::string(f.name) == "k") return std::to_string(g_.Int(-7, 7));
    return std::to_string(g_.Int(-2, 27));
  }

  // A predicate on one field of `table`; `q` is the qualifier ("" or "ta.").
  void Atom(const std::string& table, const std::string& q, std::string& nx, std::string& lite) {
    const Field& f = table == "ta" ? kFieldsA[g_.Int(0, 4)] : kFieldsB[g_.Int(0, 2)];
    std::string name = q + f.name;
    int form = g_.Int(0, f.kind == 's' ? 12 : 10);
    std::string a = Constant(f, table), b = Constant(f, table);
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    // The engine gives no records for any of the four range forms whose
    // second bound lies below the first.
    bool reversed = Below(f, table, b, a);
    if (form < 6) {
      nx = name + " " + kOps[form] + " " + a;
      lite = name + " " + kOps[form] + " " + a;
    } else if (form == 6) {
      nx = name + " between " + a + " and " + b;
      lite = reversed ? "0" : name + " between " + a + " and " + b;
    } else if (form == 7) {
      nx = name + " not between " + a + " and " + b;
      lite = reversed ? "0" : name + " not between " + a + " and " + b;
    } else if (form == 8) {
      nx = name + " inrange " + a + " and " + b;
      lite = reversed ? "0" : "(" + name + " > " + a + " and " + name + " < " + b + ")";
    } else if (form == 9) {
      nx = name + " outrange " + a + " and " + b;
      lite = reversed ? "0" : "(" + name + " <= " + a + " or " + name + " >= " + b + ")";
    } else if (form == 10) {
      nx = name + " == " + a;
      lite = name + " = " + a;
    } else {
      // like / likecase with one or two alternatives, each ending in *.
      bool nocase = form == 12;
      std::string p1 = g_.Text(0, 2), p2 = g_.Text(1, 2);
      bool two = g_.Chance(30);
      bool question = g_.Chance(30) && !p1.empty();
      if (question) p1[0] = '?';
      std::string shown1 = p1, shown2 = p2;
      nx = name + (nocase ? " likecase '" : " like '") + shown1 + "*" +
           (two ? "|" + shown2 + "*" : "") + "'";
      std::string subject = nocase ? "upper(" + name + ")" : name;
      if (nocase) p1 = Upper(p1), p2 = Upper(p2);
      lite = "(" + subject + " glob '" + p1 + "*'" +
             (two ? " or " + subject + " glob '" + p2 + "*'" : "") + ")";
    }
  }

  // True when constant x lies below constant y in the field's value order
  // (texts compare space padded to the field's width).
  static bool Below(const Field& f, const std::string& table, const std::string& x,
                    const std::string& y) {
    if (f.kind != 's') return std::strtod(x.c_str(), nullptr) < std::strtod(y.c_str(), nullptr);
    size_t width = table == "ta" ? 6 : 4;
    std::string px = x.substr(1, x.size() - 2), py = y.substr(1, y.size() - 2);
    px.resize(width, ' ');
    py.resize(width, ' ');
    return px < py;
  }

  // A condition of and, or and not over atoms. The dialect binds and tighter
  // than or, so an unparenthesised or-condition is wrapped before it becomes
  // an operand of and; `top_or` tells the caller that nx is such a text.
  void Condition(const std::string& table, const std::string& q, int depth, std::string& nx,
                 std::string& lite, bool* top_or = nullptr) {
    if (top_or) *top_or = false;
    int form = depth <= 0 ? 0 : g_.Int(0, 5);
    if (form <= 2) {
      Atom(table, q, nx, lite);
      return;
    }
    std::string n1, l1, n2, l2;
    bool or1 = false, or2 = false;
    Condition(table, q, depth - 1, n1, l1, &or1);
    if (form == 5) {
      nx = "not (" + n1 + ")";
      lite = "not (" + l1 + ")";
      return;
    }
    Condition(table, q, depth - 1, n2, l2, &or2);
    bool is_and = form == 3;
    if (is_and && or1) n1 = "(" + n1 + ")";
    if (is_and && or2) n2 = "(" + n2 + ")";
    bool wrap = g_.Chance(50);
    nx = (wrap ? "(" : "") + n1 + (is_and ? " and " : " or ") + n2 + (wrap ? ")" : "");
    lite = "(" + l1 + (is_and ? " and " : " or ") + l2 + ")";
    if (top_or) *top_or = !is_and && !wrap;
  }

  Query Next() {
    switch (g_.Int(0, 6)) {
      case 0:
      case 1:
        return Single();
      case 2:
        return Aggregate();
      case 3:
        return Grouped();
      case 4:
        return JoinGrouped();
      default:
        return Join();
    }
  }

 private:
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  void Where(const std::string& table, const std::string& q, Query& out) {
    if (!g_.Chance(85)) return;
    std::string n, l;
    Condition(table, q, g_.Int(0, 3), n, l);
    out.nx += " where " + n;
    out.lite += " where " + l;
  }

  Query Single() {
    Query out;
    std::vector<std::string> cols;
    int ordered = g_.Chance(50) ? g_.Int(1, 2) : 0;
    std::vector<std::string> order;
    std::string order_text;
    for (int i = 0; i < ordered; ++i) {
      std::string f = kFieldsA[g_.Int(0, 4)].name;
      if (std::find(order.begin(), order.end(), f) != order.end()) continue;
      order.push_back(f);
      order_text += std::string(order_text.empty() ? "" : ", ") + f + (g_.Chance(40) ? " desc" : "");
    }
    cols = order;
    for (const Field& f : kFieldsA) {
      if (g_.Chance(50) && std::find(cols.begin(), cols.end(), f.name) == cols.end()) cols.push_back(f.name);
    }
    if (cols.empty()) cols.push_back("a");
    std::string list;
    for (const std::string& c : cols) list += (list.empty() ? "" : ", ") + c;
    out.nx = out.lite = "select " + list + " from ta";
    Where("ta", "", out);
    if (!order.empty()) {
      out.nx += " order by " + order_text;
      out.lite += " order by " + order_text;
      out.order_columns = static_cast<int>(order.size());
    }
    out.nx += ";";
    return out;
  }

  Query Aggregate() {
    Query out;
    out.aggregate = true;
    out.nx = out.lite = "select count(*), sum(b), sum(d), min(c), max(d), max(k), min(a) from ta";
    Where("ta", "", out);
    out.nx += ";";
    return out;
  }

  Query Grouped() {
    Query out;
    out.aggregate = true;
    const char* key = g_.Pick(std::vector<const char*>{"b", "c", "k"});
    out.nx = out.lite = std::string("select ") + key + ", count(*), sum(d), min(a), max(c) from ta";
    Where("ta", "", out);
    out.nx += std::string(" group by ") + key;
    out.lite += std::string(" group by ") + key;
    if (g_.Chance(50)) {
      std::string dir = g_.Chance(50) ? " desc" : "";
      out.nx += std::string(" order by ") + key + dir;
      out.lite += std::string(" order by ") + key + dir;
      out.order_columns = 1;
    }
    out.nx += ";";
    return out;
  }

  Query Join() {
    Query out;
    bool ordered = g_.Chance(40);
    std::string order = ordered ? (g_.Chance(50) ? "ta.c desc, tb.g" : "tb.f, ta.a") : "";
    std::string list = ordered ? (order[3] == 'c' ? "ta.c, tb.g, ta.a" : "tb.f, ta.a, ta.d")
                               : "ta.a, ta.c, tb.f, tb.g";
    out.nx = out.lite = "select " + list + " from ta, tb where ";
    bool backwards = g_.Chance(50);
    out.nx += backwards ? "tb.e = ta.b" : "ta.b = tb.e";
    out.lite += "ta.b = tb.e";
    for (const char* t : {"ta", "tb"}) {
      if (!g_.Chance(60)) continue;
      std::string n, l;
      Condition(t, std::string(t) + ".", g_.Int(0, 2), n, l);
      out.nx += " and (" + n + ")";
      out.lite += " and (" + l + ")";
    }
    if (ordered) {
      out.nx += " order by " + order;
      out.lite += " order by " + order;
      out.order_columns = 2;
    }
    out.nx += ";";
    return out;
  }

  // Groups of joined rows by a field of the second table, with aggregates of
  // the first (the columns come from both tables).
  Query JoinGrouped() {
    Query out;
    out.aggregate = true;
    out.nx = out.lite = "select tb.g, count(*), sum(ta.d), max(ta.a) from ta, tb where ta.b = tb.e";
    if (g_.Chance(60)) {
      std::string n, l;
      Condition("ta", "ta.", g_.Int(0, 2), n, l);
      out.nx += " and (" + n + ")";
      out.lite += " and (" + l + ")";
    }
    out.nx += " group by tb.g";
    out.lite += " group by tb.g";
    if (g_.Chance(50)) {
      out.nx += " order by tb.g";
      out.lite += " order by tb.g";
      out.order_columns = 1;
    }
    out.nx += ";";
    return out;
  }

  Gen& g_;
};

// ---- Data in both databases ----------------------------------------------------

struct Data {
  TableSpec ta, tb;
};

Data MakeData(Gen& g) {
  Data d;
  std::string error;
  d.ta.name = "ta";
  for (const char* f : {"a long unique", "b long key", "c char 6 key", "d double", "k int"}) {
    d.ta.fields.push_back(*ParseField(f, error));
  }
  d.ta.fold = true;
  std::vector<int> ids;
  for (int i = 1; i <= kRowsA; ++i) ids.push_back(i);
  for (size_t i = ids.size() - 1; i > 0; --i) {
    std::swap(ids[i], ids[static_cast<size_t>(g.Int(0, static_cast<int>(i)))]);
  }
  for (int i = 0; i < kRowsA; ++i) {
    std::vector<std::optional<std::string>> row = {
        std::to_string(ids[static_cast<size_t>(i)]), std::to_string(g.Int(0, 19)), g.Text(1, 4),
        Num(g.Int(-40, 40) * 0.25), std::to_string(g.Int(-5, 5))};
    (i < kRowsAFolded ? d.ta.rows : d.ta.later_rows).push_back(row);
  }
  d.tb.name = "tb";
  for (const char* f : {"e long key", "f long", "g char 4 key"}) {
    d.tb.fields.push_back(*ParseField(f, error));
  }
  for (int i = 0; i < kRowsB; ++i) {
    d.tb.rows.push_back(
        {std::to_string(g.Int(0, 24)), std::to_string(g.Int(0, 99)), g.Text(1, 2)});
  }
  return d;
}

bool LoadSqlite(sqlite3* db, const TableSpec& t) {
  std::string create = "create table " + t.name + " (";
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const FieldSpec& f = t.fields[i];
    create += (i ? ", " : "") + f.name +
              (f.type == 0 ? " text" : f.type == 11 ? " real" : " integer");
  }
  create += ")";
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  std::string insert = "insert into " + t.name + " values (";
  for (size_t i = 0; i < t.fields.size(); ++i) insert += i ? ", ?" : "?";
  insert += ")";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
  std::vector<std::vector<std::optional<std::string>>> all = t.rows;
  all.insert(all.end(), t.later_rows.begin(), t.later_rows.end());
  bool ok = true;
  for (const auto& row : all) {
    for (size_t i = 0; i < row.size(); ++i) {
      int col = static_cast<int>(i) + 1;
      uint8_t type = t.fields[i].type;
      if (type == 0) {
        sqlite3_bind_text(s, col, row[i]->c_str(), -1, SQLITE_TRANSIENT);
      } else if (type == 11) {
        sqlite3_bind_double(s, col, std::strtod(row[i]->c_str(), nullptr));
      } else {
        sqlite3_bind_int64(s, col, std::strtoll(row[i]->c_str(), nullptr, 10));
      }
    }
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  return ok;
}

const char kNull[] = "\x01NULL";

std::vector<std::vector<std::string>> SqliteRows(sqlite3* db, const std::string& sql,
                                                 std::string& error) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return rows;
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      char b[64];
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER:
          std::snprintf(b, sizeof b, "%lld", static_cast<long long>(sqlite3_column_int64(s, i)));
          row.push_back(b);
          break;
        case SQLITE_FLOAT:
          std::snprintf(b, sizeof b, "%.15g", sqlite3_column_double(s, i));
          row.push_back(b);
          break;
        case SQLITE_NULL:
          row.push_back(kNull);
          break;
        default:
          row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  return rows;
}

bool RowMatches(const std::vector<std::string>& nx, const std::vector<std::string>& lite) {
  if (nx.size() != lite.size()) return false;
  for (size_t i = 0; i < nx.size(); ++i) {
    if (lite[i] != kNull && lite[i] != nx[i]) return false;
  }
  return true;
}

// An empty text when the rows agree, otherwise how they differ.
std::string Compare(const Query& q, std::vector<std::vector<std::string>> nx,
                    std::vector<std::vector<std::string>> lite) {
  auto show = [](const std::vector<std::vector<std::string>>& rows) {
    std::string s;
    size_t n = 0;
    for (const auto& r : rows) {
      std::string line = JoinRow(r);
      for (size_t at; (at = line.find(kNull)) != std::string::npos;) line.replace(at, 5, "NULL");
      s += "    " + line + "\n";
      if (++n == 12 && rows.size() > 14) {
        s += "    ... " + std::to_string(rows.size() - n) + " more\n";
        break;
      }
    }
    return s.empty() ? std::string("    (no rows)\n") : s;
  };
  std::string detail = "  nxsql (" + std::to_string(nx.size()) + " rows):\n" + show(nx) +
                       "  SQLite (" + std::to_string(lite.size()) + " rows):\n" + show(lite);
  if (nx.size() != lite.size()) return "row counts differ\n" + detail;
  if (q.order_columns > 0) {
    for (size_t r = 0; r < nx.size(); ++r) {
      for (int c = 0; c < q.order_columns; ++c) {
        size_t ci = static_cast<size_t>(c);
        if (ci < nx[r].size() && nx[r][ci] != lite[r][ci]) {
          return "order differs at row " + std::to_string(r + 1) + "\n" + detail;
        }
      }
    }
  }
  std::sort(nx.begin(), nx.end());
  std::sort(lite.begin(), lite.end());
  for (size_t r = 0; r < nx.size(); ++r) {
    if (!RowMatches(nx[r], lite[r])) return "rows differ\n" + detail;
  }
  return {};
}

// Engine exports that query execution may still find missing (-10 naming the
// export): such a query is counted, not compared.
bool WaitsForEngine(const std::string& message) {
  return message.find("[-10]") != std::string::npos && message.find("('NX") != std::string::npos;
}

TEST(Differential, RandomQueriesAgreeWithSqlite) {
  uint32_t seed = 20261213;
  if (const char* env = std::getenv("NXSQL_DIFF_SEED")) seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  std::printf("differential seed %u (NXSQL_DIFF_SEED=%u repeats it)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  Gen g(seed);
  Data data = MakeData(g);

  TestDirectory dir;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    SqlSession session;
    ASSERT_EQ(session.init_result, 0);
    ASSERT_EQ(BuildTable(data.ta), "");
    ASSERT_EQ(BuildTable(data.tb), "");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    ASSERT_TRUE(LoadSqlite(db.get(), data.ta));
    ASSERT_TRUE(LoadSqlite(db.get(), data.tb));

    QueryGen gen(g);
    int compared = 0, waiting = 0, faults = 0;
    std::string report;
    for (int i = 0; i < kQueries; ++i) {
      Query q = gen.Next();
      std::string error;
      auto lite = SqliteRows(db.get(), q.lite, error);
      ASSERT_TRUE(error.empty()) << q.lite << ": " << error;
      int32_t rc = SQLEVAL(0, q.nx.c_str());
      std::vector<std::vector<std::string>> nx;
      std::string problem;
      if (rc != 0) {
        char message[256] = {};
        SQLLASTERRORMESSAGE(message);
        std::string text = Cp866ToUtf8(message);
        if (WaitsForEngine(text)) {
          ++waiting;
          continue;
        }
        problem = "error " + std::to_string(rc) + ": " + text + " (engine " +
                  std::to_string(SQLNXERROR()) + ")\n";
      } else {
        ResultTable t;
        problem = ReadResults(0, t);
        nx = t.rows;
        if (problem.empty()) problem = Compare(q, nx, lite);
      }
      ++compared;
      if (!problem.empty()) {
        ++faults;
        if (faults <= 10) {
          report += "query " + std::to_string(i + 1) + ": " + q.nx + "\n  SQLite: " + q.lite +
                    "\n  " + problem + "\n";
        }
      }
    }
    std::printf("differential: %d queries compared, %d waiting for engine exports, %d differ\n",
                compared, waiting, faults);
    EXPECT_EQ(faults, 0) << "seed " << seed << "\n" << report;
    EXPECT_GT(compared, kQueries * 3 / 4) << "too many queries could not run";
  }
  std::filesystem::current_path(old_cwd);
}

}  // namespace
}  // namespace nx::sql::testing
