// nxsql against SQLite: the same five queries over the same data, in one run.
//
// Data (built once per program, in a directory of its own):
//   lines  100,000 rows: Id long unique (1..100,000, added in shuffled order),
//          Item long key (1..10,000, each named 10 times), Grp long (0..99,
//          no key), Amount long (0..1,999, each value 50 times, no key),
//          Price double (no key);
//   items  10,000 rows: Item long unique, Cat long (0..19, no key).
// The engine's tables are loaded straight into their constant part
// (NXLOADRECORDS) and their indexes built (NXBUILDINDEXES); SQLite's are
// filled in one transaction through prepared statements, with a unique index
// on lines.id and items.item and a plain one on lines.item, then ANALYZE.
//
// nxsql compiles each statement once and runs it per operation (SQLEXEC) with
// its parameters in bound host variables; the rows are read in blocks
// (SQLHIGHOPENRESULTS, SQLHIGHSEEKREADRESULTS). SQLite steps a prepared
// statement with bound parameters. Both sides read every row of every result.
//
// Every run of a workload folds its rows into a tally (row count, the sum of
// the integer columns, the sum of the floating columns); the two tallies must
// agree, and the row count must be the one the data gives, or the benchmark
// stops with an error: a wrong result is never timed.
//
// Each benchmark reports, per run of its workload, nxsql's time (nxsql_ms),
// SQLite's (sqlite_ms) and their ratio (nxsql / SQLite); the program ends
// with a table of all workloads (medians when --benchmark_repetitions is
// given).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "nxcore.h"
#include "nxsql.h"

namespace nx::bench {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLines = 100000;
constexpr uint32_t kItems = 10000;
constexpr uint32_t kGroups = 100;
constexpr uint32_t kCats = 20;
constexpr uint32_t kAmounts = 2000;

// Line i (0-based, in the order added). 7919 and 31 are prime to the moduli,
// so Id runs over 1..100,000 once and every Amount value is held by 50 rows.
int32_t LineId(uint32_t i) { return static_cast<int32_t>((uint64_t{i} * 7919u) % kLines) + 1; }
int32_t LineItem(uint32_t i) { return static_cast<int32_t>((uint64_t{i} * 48271u) % kItems) + 1; }
int32_t LineGrp(uint32_t i) { return static_cast<int32_t>(i % kGroups); }
int32_t LineAmount(uint32_t i) { return static_cast<int32_t>((uint64_t{i} * 31u) % kAmounts); }
double LinePrice(uint32_t i) { return LineId(i) * 0.25; }
// Item j (0-based, in the order added).
int32_t ItemNumber(uint32_t j) { return static_cast<int32_t>((uint64_t{j} * 7919u) % kItems) + 1; }
int32_t ItemCat(uint32_t j) { return ItemNumber(j) % static_cast<int32_t>(kCats); }

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What the rows of one run of a workload add up to.
struct Tally {
  int64_t rows = 0;
  int64_t ints = 0;    // sum of the integer columns
  double doubles = 0;  // sum of the floating columns

  void Add(const Tally& t) {
    rows += t.rows;
    ints += t.ints;
    doubles += t.doubles;
  }
  bool SameAs(const Tally& o) const {
    return rows == o.rows && ints == o.ints &&
           std::fabs(doubles - o.doubles) <= 1e-9 * std::max(1.0, std::fabs(o.doubles));
  }
  std::string Text() const {
    char b[96];
    std::snprintf(b, sizeof b, "%lld rows, integers %lld, floats %.6f",
                  static_cast<long long>(rows), static_cast<long long>(ints), doubles);
    return b;
  }
};

struct Outcome {
  double seconds = 0;
  Tally tally;
  std::string error;
};
Outcome Fail(std::string what) { return Outcome{0, {}, std::move(what)}; }

// ---- nxsql ------------------------------------------------------------------------

// Host variables the statements name as @k, @lo, @hi and @v.
int32_t g_k = 0, g_lo = 0, g_hi = 0, g_v = 0;

std::string SqlFailure(const char* what, int32_t rc) {
  char message[512] = {};
  SQLLASTERRORMESSAGE(message);
  return Failed(what, rc) + " (" + message + ", engine " + std::to_string(SQLNXERROR()) + ")";
}

// One statement compiled into a cursor of its own, run any number of times.
class SqlQuery {
 public:
  SqlQuery() = default;
  ~SqlQuery() {
    if (cursor_ >= 0) SQLCURSORCLOSE(cursor_);
  }
  SqlQuery(const SqlQuery&) = delete;
  SqlQuery& operator=(const SqlQuery&) = delete;

  std::string Compile(const char* text) {
    cursor_ = SQLCURSOROPEN();
    if (cursor_ < 0) return SqlFailure("SQLCURSOROPEN", cursor_);
    int32_t rc = SQLCOMPILE(cursor_, text);
    return rc == 0 ? "" : SqlFailure("SQLCOMPILE", rc);
  }

  // Runs the statement and reads every row, adding them to `t`.
  std::string Run(Tally& t) {
    int32_t rc = SQLEXEC(cursor_);
    if (rc != 0) return SqlFailure("SQLEXEC", rc);
    int32_t row_length = 0;
    rc = SQLHIGHOPENRESULTS(cursor_, &row_length);
    if (rc != 0) return SqlFailure("SQLHIGHOPENRESULTS", rc);
    if (columns_.empty()) {
      std::string e = TakeLayout(row_length);
      if (!e.empty()) return e;
    }
    int32_t first = 0;
    for (;;) {
      int32_t position = 0;
      int32_t got = SQLHIGHSEEKREADRESULTS(cursor_, first, buffer_.data(),
                                           static_cast<int32_t>(buffer_.size()), &position);
      if (got < 0) return SqlFailure("SQLHIGHSEEKREADRESULTS", got);
      for (int32_t at = 0; at + row_length <= got; at += row_length) Fold(buffer_.data() + at, t);
      // A block with room to spare was the last one. (The position the call
      // gives is the engine's, a record number for a record set: the next
      // block starts at the row count read so far.)
      if (got + row_length > static_cast<int32_t>(buffer_.size())) {
        first += got / row_length;
      } else {
        break;
      }
    }
    SQLHIGHCLOSERESULTS(cursor_);
    return "";
  }

 private:
  std::string TakeLayout(int32_t row_length) {
    int32_t count = 0;
    int32_t rc = SQLCOLUMNCOUNT(cursor_, &count);
    if (rc != 0 || count <= 0) return SqlFailure("SQLCOLUMNCOUNT", rc);
    columns_.resize(static_cast<size_t>(count));
    rc = SQLRESULTSELEMENTLIST(cursor_, columns_.data());
    if (rc != 0) return SqlFailure("SQLRESULTSELEMENTLIST", rc);
    for (const TNlResultColumn& c : columns_) {
      bool known = c.Type == 3 || c.Type == 7 || c.Type == 11;
      if (!known || c.Offset + c.Length > row_length)
        return "a result column of type " + std::to_string(c.Type) + " the benchmark cannot read";
    }
    // Rows are read in blocks of at most 64 KiB, as the desk reads them.
    buffer_.assign(static_cast<size_t>(std::max(row_length, 65520 / row_length * row_length)), 0);
    return "";
  }

  void Fold(const uint8_t* row, Tally& t) const {
    ++t.rows;
    for (const TNlResultColumn& c : columns_) {
      const uint8_t* v = row + c.Offset;
      if (c.Type == 3) {
        int16_t x;
        std::memcpy(&x, v, 2);
        t.ints += x;
      } else if (c.Type == 7) {
        int32_t x;
        std::memcpy(&x, v, 4);
        t.ints += x;
      } else {
        double x;
        std::memcpy(&x, v, 8);
        t.doubles += x;
      }
    }
  }

  int32_t cursor_ = -1;
  std::vector<TNlResultColumn> columns_;
  std::vector<uint8_t> buffer_;
};

// ---- SQLite -----------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite() = default;
  ~Sqlite() {
    for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
    if (db_ != nullptr) sqlite3_close(db_);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  bool Open(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
    return Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=NORMAL");
  }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    stmts_.push_back(s);
    return s;
  }
  std::string Error() const { return std::string("SQLite: ") + sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

// Steps through every row, adding it to `t`; false on failure.
bool StepAll(sqlite3_stmt* s, Tally& t) {
  int rc;
  const int columns = sqlite3_column_count(s);
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    ++t.rows;
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(s, c) == SQLITE_FLOAT) {
        t.doubles += sqlite3_column_double(s, c);
      } else {
        t.ints += sqlite3_column_int64(s, c);
      }
    }
  }
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

// ---- Prepared data ----------------------------------------------------------------

struct Feed {
  uint32_t next = 0, total = 0;
  std::function<void(uint32_t, uint8_t*)> fill;
};

int32_t Supply(int32_t mode, APARM* p, void* user) {
  auto* f = static_cast<Feed*>(user);
  if (mode == ADD_LAST) return 0;
  uint32_t n = 0;
  auto* out = static_cast<uint8_t*>(p->Buffer);
  while ((n + 1) * p->RecordLength <= p->Size && f->next < f->total) {
    uint8_t* rec = out + n * p->RecordLength;
    std::memset(rec, 0, p->RecordLength);
    f->fill(f->next++, rec);
    ++n;
  }
  return static_cast<int32_t>(n * p->RecordLength);
}

// Creates a table of the given fields, loads `rows` records filled by `fill`
// (given the row number and the element offsets) and builds its indexes.
std::string LoadEngineTable(
    const std::string& name, std::vector<TNxElement> e, uint32_t rows,
    const std::function<void(uint32_t, const TNxElement*, uint8_t*)>& fill) {
  int16_t h = -1;
  int32_t rc =
      NXTABLECREATE(name.c_str(), e.data(), static_cast<uint16_t>(e.size()), "", "", "", 0, &h);
  if (rc < 0) return Failed("NXTABLECREATE", rc);
  NXTABLECLOSE(h);
  Feed f;
  f.total = rows;
  f.fill = [&](uint32_t i, uint8_t* rec) { fill(i, e.data(), rec); };
  rc = NXLOADRECORDS(name.c_str(), "", "", static_cast<int32_t>(rows), Supply, nullptr, &f, 0);
  if (rc != 0) return Failed("NXLOADRECORDS", rc);
  rc = NXBUILDINDEXES(name.c_str(), "", "", 0, 0);
  if (rc != 0) return Failed("NXBUILDINDEXES", rc);
  return "";
}

void Put32(uint8_t* rec, const TNxElement& e, int32_t v) { std::memcpy(rec + e.Offset, &v, 4); }
void PutDouble(uint8_t* rec, const TNxElement& e, double v) { std::memcpy(rec + e.Offset, &v, 8); }

std::string BuildEngine() {
  std::string e =
      LoadEngineTable("lines",
                      {Field("Id", 7, 0, 0x02), Field("Item", 7, 0, 0x01), Field("Grp", 7, 0, 0x00),
                       Field("Amount", 7, 0, 0x00), Field("Price", 11, 0, 0x00)},
                      kLines, [](uint32_t i, const TNxElement* f, uint8_t* rec) {
                        Put32(rec, f[0], LineId(i));
                        Put32(rec, f[1], LineItem(i));
                        Put32(rec, f[2], LineGrp(i));
                        Put32(rec, f[3], LineAmount(i));
                        PutDouble(rec, f[4], LinePrice(i));
                      });
  if (!e.empty()) return e;
  return LoadEngineTable("items", {Field("Item", 7, 0, 0x02), Field("Cat", 7, 0, 0x00)}, kItems,
                         [](uint32_t j, const TNxElement* f, uint8_t* rec) {
                           Put32(rec, f[0], ItemNumber(j));
                           Put32(rec, f[1], ItemCat(j));
                         });
}

std::string BuildSqlite(const std::string& path) {
  Sqlite db;
  if (!db.Open(path)) return db.Error();
  if (!db.Exec("CREATE TABLE lines(id INTEGER NOT NULL, item INTEGER, grp INTEGER, "
               "amount INTEGER, price REAL)") ||
      !db.Exec("CREATE TABLE items(item INTEGER NOT NULL, cat INTEGER)"))
    return db.Error();
  sqlite3_stmt* line = db.Prepare("INSERT INTO lines VALUES(?1, ?2, ?3, ?4, ?5)");
  sqlite3_stmt* item = db.Prepare("INSERT INTO items VALUES(?1, ?2)");
  if (line == nullptr || item == nullptr || !db.Exec("BEGIN")) return db.Error();
  for (uint32_t i = 0; i < kLines; ++i) {
    sqlite3_bind_int(line, 1, LineId(i));
    sqlite3_bind_int(line, 2, LineItem(i));
    sqlite3_bind_int(line, 3, LineGrp(i));
    sqlite3_bind_int(line, 4, LineAmount(i));
    sqlite3_bind_double(line, 5, LinePrice(i));
    bool ok = sqlite3_step(line) == SQLITE_DONE;
    sqlite3_reset(line);
    if (!ok) return db.Error();
  }
  for (uint32_t j = 0; j < kItems; ++j) {
    sqlite3_bind_int(item, 1, ItemNumber(j));
    sqlite3_bind_int(item, 2, ItemCat(j));
    bool ok = sqlite3_step(item) == SQLITE_DONE;
    sqlite3_reset(item);
    if (!ok) return db.Error();
  }
  if (!db.Exec("COMMIT") || !db.Exec("CREATE UNIQUE INDEX lines_id ON lines(id)") ||
      !db.Exec("CREATE INDEX lines_item ON lines(item)") ||
      !db.Exec("CREATE UNIQUE INDEX items_item ON items(item)") || !db.Exec("ANALYZE"))
    return db.Error();
  return "";
}

// The data directory, the SQL context on the main thread (the working
// directory is the data directory, so that statements name the tables by
// their base names) and the SQLite database, for the whole program.
class Prepared {
 public:
  static Prepared& Get() {
    static Prepared p;
    made_ = true;
    return p;
  }
  // Whether Get() has built the data in this run.
  static bool Made() { return made_; }
  const std::string& error() const { return error_; }
  std::string Db() const { return dir_.Join("bench.db"); }

  // Ends the SQL context and goes back to the first working directory; the
  // directory itself goes when the program ends.
  void Finish() {
    if (sql_ok_) SQLDONE();
    sql_ok_ = false;
    std::error_code ec;
    if (!old_cwd_.empty()) fs::current_path(old_cwd_, ec);
  }

  double engine_build_seconds = 0, sqlite_build_seconds = 0;

 private:
  Prepared() {
    old_cwd_ = fs::current_path().string();
    fs::current_path(dir_.path());
    TNlInitRec rec{};
    rec.Nx = InitRecord(64 << 20);
    int32_t rc = SQLINIT(&rec);
    if (rc != 0) {
      error_ = Failed("SQLINIT", rc);
      return;
    }
    sql_ok_ = true;
    if (SQLBIND("k", 7, &g_k) != 0 || SQLBIND("lo", 7, &g_lo) != 0 ||
        SQLBIND("hi", 7, &g_hi) != 0 || SQLBIND("v", 7, &g_v) != 0) {
      error_ = "SQLBIND failed";
      return;
    }
    auto start = std::chrono::steady_clock::now();
    error_ = BuildEngine();
    engine_build_seconds = Seconds(start);
    if (!error_.empty()) return;
    start = std::chrono::steady_clock::now();
    error_ = BuildSqlite(Db());
    sqlite_build_seconds = Seconds(start);
  }

  static inline bool made_ = false;
  EngineDir dir_{"nxbench-sqlvs"};
  std::string old_cwd_;
  std::string error_;
  bool sql_ok_ = false;
};

// ---- Measuring and reporting ------------------------------------------------------

struct Row {
  std::vector<double> nx, sqlite;
};
std::map<std::string, Row>& Summary() {
  static std::map<std::string, Row> rows;
  return rows;
}
std::vector<std::string>& SummaryOrder() {
  static std::vector<std::string> order;
  return order;
}

using Workload = std::function<Outcome()>;

// Runs nxsql's and SQLite's side of one workload once per iteration and
// checks that both give the same rows, `expected_rows` of them. The
// benchmark's own time is nxsql's.
void Compare(benchmark::State& state, const std::string& row, int64_t expected_rows,
             const Workload& nxsql, const Workload& sqlite) {
  const Prepared& p = Prepared::Get();
  if (!p.error().empty()) return state.SkipWithError(p.error().c_str());
  double nx_total = 0, sqlite_total = 0;
  for (auto _ : state) {
    Outcome a = nxsql();
    if (!a.error.empty()) return state.SkipWithError(("nxsql: " + a.error).c_str());
    Outcome b = sqlite();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    if (!a.tally.SameAs(b.tally) || a.tally.rows != expected_rows) {
      std::string e = "results differ: nxsql " + a.tally.Text() + "; SQLite " + b.tally.Text() +
                      "; expected " + std::to_string(expected_rows) + " rows";
      return state.SkipWithError(e.c_str());
    }
    nx_total += a.seconds;
    sqlite_total += b.seconds;
    state.SetIterationTime(a.seconds);
  }
  const double runs = static_cast<double>(state.iterations());
  const double nx = nx_total / runs, sq = sqlite_total / runs;
  state.counters["nxsql_ms"] = nx * 1e3;
  state.counters["sqlite_ms"] = sq * 1e3;
  state.counters["ratio"] = sq > 0 ? nx / sq : 0;
  if (!Summary().count(row)) SummaryOrder().push_back(row);
  Summary()[row].nx.push_back(nx);
  Summary()[row].sqlite.push_back(sq);
}

// One nxsql workload: compiles `text` (untimed), then times `ops` runs, each
// after `set(n)` has set the host variables.
Outcome RunNxsql(const char* text, uint32_t ops, const std::function<void(uint32_t)>& set) {
  SqlQuery q;
  if (std::string e = q.Compile(text); !e.empty()) return Fail(e);
  Outcome o;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t n = 0; n < ops; ++n) {
    set(n);
    if (std::string e = q.Run(o.tally); !e.empty()) return Fail(e);
  }
  o.seconds = Seconds(start);
  return o;
}

// The same for SQLite: prepares `sql` (untimed), then times `ops` runs, each
// after `bind(statement, n)`.
Outcome RunSqlite(const char* sql, uint32_t ops,
                  const std::function<void(sqlite3_stmt*, uint32_t)>& bind) {
  Sqlite db;
  if (!db.Open(Prepared::Get().Db())) return Fail(db.Error());
  sqlite3_stmt* s = db.Prepare(sql);
  if (s == nullptr) return Fail(db.Error());
  Outcome o;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t n = 0; n < ops; ++n) {
    bind(s, n);
    if (!StepAll(s, o.tally)) return Fail(db.Error());
  }
  o.seconds = Seconds(start);
  return o;
}

void NoParameters(uint32_t) {}
void NoBinding(sqlite3_stmt*, uint32_t) {}

// ---- Workloads --------------------------------------------------------------------

constexpr uint32_t kScans = 20;
constexpr uint32_t kLookups = 10000;
constexpr uint32_t kRanges = 1000;
constexpr uint32_t kRangeKeys = 100;

// The values a workload visits, spread over their whole domain.
int32_t ScanAmount(uint32_t n) { return static_cast<int32_t>((n * 397u) % kAmounts); }
int32_t LookupId(uint32_t n) { return static_cast<int32_t>((uint64_t{n} * 48271u) % kLines) + 1; }
int32_t RangeLow(uint32_t n) {
  return static_cast<int32_t>((uint64_t{n} * 7727u) % (kLines - kRangeKeys)) + 1;
}

void BM_FilteredScan(benchmark::State& state) {
  Compare(
      state, "20 scans of an unindexed field (amount = v, 50 rows each)",
      int64_t{kScans} * (kLines / kAmounts),
      [] {
        return RunNxsql("select Id, Amount, Price from lines where Amount = @v;", kScans,
                        [](uint32_t n) { g_v = ScanAmount(n); });
      },
      [] {
        return RunSqlite(
            "SELECT id, amount, price FROM lines WHERE amount = ?1", kScans,
            [](sqlite3_stmt* s, uint32_t n) { sqlite3_bind_int(s, 1, ScanAmount(n)); });
      });
}
BENCHMARK(BM_FilteredScan)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PointLookups(benchmark::State& state) {
  Compare(
      state, "10,000 point lookups by the unique key (id = k)", kLookups,
      [] {
        return RunNxsql("select Id, Amount, Price from lines where Id = @k;", kLookups,
                        [](uint32_t n) { g_k = LookupId(n); });
      },
      [] {
        return RunSqlite("SELECT id, amount, price FROM lines WHERE id = ?1", kLookups,
                         [](sqlite3_stmt* s, uint32_t n) { sqlite3_bind_int(s, 1, LookupId(n)); });
      });
}
BENCHMARK(BM_PointLookups)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RangeQueries(benchmark::State& state) {
  Compare(
      state, "1,000 ranges of 100 keys on the unique key (id between lo and hi)",
      int64_t{kRanges} * kRangeKeys,
      [] {
        return RunNxsql("select Id, Amount, Price from lines where Id between @lo and @hi;",
                        kRanges, [](uint32_t n) {
                          g_lo = RangeLow(n);
                          g_hi = g_lo + static_cast<int32_t>(kRangeKeys) - 1;
                        });
      },
      [] {
        return RunSqlite("SELECT id, amount, price FROM lines WHERE id BETWEEN ?1 AND ?2", kRanges,
                         [](sqlite3_stmt* s, uint32_t n) {
                           sqlite3_bind_int(s, 1, RangeLow(n));
                           sqlite3_bind_int(s, 2, RangeLow(n) + static_cast<int>(kRangeKeys) - 1);
                         });
      });
}
BENCHMARK(BM_RangeQueries)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GroupBy(benchmark::State& state) {
  Compare(
      state, "group by into 100 groups: count, sum, average", kGroups,
      [] {
        return RunNxsql("select Grp, count(*), sum(Amount), avg(Price) from lines group by Grp;", 1,
                        NoParameters);
      },
      [] {
        return RunSqlite("SELECT grp, count(*), sum(amount), avg(price) FROM lines GROUP BY grp", 1,
                         NoBinding);
      });
}
BENCHMARK(BM_GroupBy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JoinGroupBy(benchmark::State& state) {
  Compare(
      state, "join of 100,000 lines with 10,000 items, group by into 20 categories", kCats,
      [] {
        return RunNxsql(
            "select i.Cat, count(*), sum(l.Amount) from lines l, items i "
            "where l.Item = i.Item group by i.Cat;",
            1, NoParameters);
      },
      [] {
        return RunSqlite(
            "SELECT i.cat, count(*), sum(l.amount) FROM lines l JOIN items i ON l.item = i.item "
            "GROUP BY i.cat",
            1, NoBinding);
      });
}
BENCHMARK(BM_JoinGroupBy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintSummary() {
  if (!Prepared::Made()) return;
  const Prepared& p = Prepared::Get();
  if (!p.error().empty()) return;
  std::printf(
      "\nData: %u lines, %u items; built in %.0f ms (engine load and indexes), "
      "%.0f ms (SQLite)\n",
      kLines, kItems, p.engine_build_seconds * 1e3, p.sqlite_build_seconds * 1e3);
  std::printf("\n| Workload | nxsql ms | SQLite ms | ratio |\n|---|---|---|---|\n");
  for (const std::string& row : SummaryOrder()) {
    const Row& r = Summary()[row];
    double nx = Median(r.nx), sq = Median(r.sqlite);
    std::printf("| %s | %.2f | %.2f | %.2f |\n", row.c_str(), nx * 1e3, sq * 1e3,
                sq > 0 ? nx / sq : 0.0);
  }
}

}  // namespace
}  // namespace nx::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  nx::bench::PrintSummary();
  if (nx::bench::Prepared::Made()) nx::bench::Prepared::Get().Finish();
  return 0;
}
