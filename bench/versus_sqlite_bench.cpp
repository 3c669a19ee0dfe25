// The engine against SQLite, on the same data and in the same run.
//
// Data: 100,000 rows of a unique 10-character text key ("K" and 9 digits),
// a double and a 32-bit int. The rows are added in a shuffled key order, so
// that neighbouring keys live in distant records. The engine is driven only
// through its exports (libnxcore.so); SQLite through prepared statements, in
// WAL mode with synchronous=NORMAL, and synchronous=FULL for the durable
// change. Every engine change is atomic and visible to other users on its
// own, so every SQLite change runs as its own (autocommit) transaction, except
// the bulk load of 100,000 rows, which SQLite makes in one transaction and the
// engine in one bulk add (NXADDRECORDS: one unit of its log).
//
// Each benchmark runs one workload on both and reports, per operation, the
// engine's time (nx_us), SQLite's (sqlite_us) and their ratio (engine /
// SQLite); the program ends with a table of all ratios (medians when
// --benchmark_repetitions is given). A workload that changes data works on a
// fresh copy of the prepared files; copying is not timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "nxcore.h"

namespace nx::bench {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRows = 100000;
constexpr uint32_t kKeyWidth = 10;
constexpr uint32_t kChangedRows = 10000;  // changes in the log of the "changed" state
constexpr int16_t kKeyElement = 1, kQtyElement = 3;

// Row i (0-based, in the order added): its key number, price and quantity.
// Every quantity value occurs exactly 5 times among the 100,000 rows.
uint32_t KeyNumber(uint32_t i) { return static_cast<uint32_t>((uint64_t{i} * 7919u) % kRows); }
double Price(uint32_t i) { return KeyNumber(i) * 0.25 + 1.0; }
int32_t Qty(uint32_t i) { return static_cast<int32_t>((uint64_t{i} * 31u) % 20000u); }
// The quantity a change of the "changed" state gives row i: a value no
// original row holds.
int32_t ChangedQty(uint32_t i) { return static_cast<int32_t>(20000u + i); }
// The rows the "changed" state modified: every tenth.
uint32_t ChangedRow(uint32_t t) { return t * (kRows / kChangedRows); }

std::string KeyText(uint32_t number) {
  char b[16];
  std::snprintf(b, sizeof b, "K%09u", number);
  return b;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Failures end the workload with a text (no exceptions across the exports).
struct Outcome {
  double seconds = 0;
  std::string error;
};
Outcome Fail(std::string what) { return Outcome{0, std::move(what)}; }

// ---- The engine ---------------------------------------------------------------

struct EngineLayout {
  uint16_t key = 0, price = 0, qty = 0;
  int32_t length = 0;
};
EngineLayout g_layout;

void FillEngineRecord(uint32_t i, uint8_t* rec) {
  std::memset(rec, 0, static_cast<size_t>(g_layout.length));
  std::memcpy(rec + g_layout.key, KeyText(KeyNumber(i)).data(), kKeyWidth);
  double price = Price(i);
  std::memcpy(rec + g_layout.price, &price, 8);
  int32_t qty = Qty(i);
  std::memcpy(rec + g_layout.qty, &qty, 4);
}
void FillEngineRecord(uint32_t i, std::vector<uint8_t>& rec) { FillEngineRecord(i, rec.data()); }

// The supply of NXADDRECORDS: the rows from |next| on, as many as its buffer
// holds.
struct RowSupply {
  uint32_t next = 0;
};
int32_t SupplyRows(int32_t mode, APARM* parm, void* user) {
  auto* supply = static_cast<RowSupply*>(user);
  if (mode == ADD_LAST) return 0;
  const uint32_t length = parm->RecordLength;
  auto* out = static_cast<uint8_t*>(parm->Buffer);
  uint32_t n = 0;
  for (; n < parm->Size / length && supply->next < kRows; ++n, ++supply->next)
    FillEngineRecord(supply->next, out + static_cast<size_t>(n) * length);
  return static_cast<int32_t>(n * length);
}

// An engine table open for the length of a workload.
class EngineTable {
 public:
  EngineTable() = default;
  ~EngineTable() {
    if (handle_ >= 0) NXTABLECLOSE(handle_);
  }
  EngineTable(const EngineTable&) = delete;
  EngineTable& operator=(const EngineTable&) = delete;
  int32_t Open(const std::string& name, uint16_t flags = 0) {
    return NXTABLEOPEN(name.c_str(), "", "", flags, &handle_);
  }
  int16_t h() const { return handle_; }

 private:
  int16_t handle_ = -1;
};

// Adds the 100,000 rows to a new keyless table in one bulk add, folds the log
// and makes the key unique (which builds its index).
Outcome BuildEngineTable(const std::string& name) {
  TNxElement e[3] = {Field("Key", 0, kKeyWidth, 0x00), Field("Price", 11, 0, 0x00),
                     Field("Qty", 7, 0, 0x00)};
  auto start = std::chrono::steady_clock::now();
  int16_t h = -1;
  int32_t rc = NXTABLECREATE(name.c_str(), e, 3, "", "", "", 0, &h);
  if (rc < 0) return Fail(Failed("NXTABLECREATE", rc));
  g_layout.key = e[0].Offset;
  g_layout.price = e[1].Offset;
  g_layout.qty = e[2].Offset;
  NXTABLERECORDLEN(h, &g_layout.length);
  RowSupply supply;
  rc = NXADDRECORDS(h, static_cast<int32_t>(kRows), SupplyRows, nullptr, &supply, 0);
  NXTABLECLOSE(h);
  if (rc != 0) return Fail(Failed("NXADDRECORDS", rc));
  if (supply.next != kRows) return Fail("NXADDRECORDS took " + std::to_string(supply.next));
  rc = NXUPDATETABLE(name.c_str(), "", "", 0, 0);
  if (rc < 0) return Fail(Failed("NXUPDATETABLE", rc));
  rc = NXCHANGEKEYTYPE(name.c_str(), "", "", kKeyElement, 2, 0, 0);
  if (rc != 0) return Fail(Failed("NXCHANGEKEYTYPE", rc));
  return Outcome{Seconds(start), {}};
}

// Finds the row of a key, reads it, sets its quantity and writes it back.
int32_t EngineUpdateQty(int16_t h, uint32_t key_number, int32_t qty, std::vector<uint8_t>& buf) {
  std::string key = KeyText(key_number);
  uint32_t ref = 0;
  int32_t rc = NXRECORDBYUNIQ(nullptr, h, kKeyElement, key.data(), &ref);
  if (rc < 0) return rc;
  if (ref == 0) return -47;
  rc = NXREADRECORDBYHANDLE(h, ref, buf.data());
  if (rc < 0) return rc;
  int32_t recno = 0;
  std::memcpy(&recno, buf.data(), 4);
  std::memcpy(buf.data() + 4 + g_layout.qty, &qty, 4);
  return NXRECORDMODIFY(h, recno, buf.data() + 4);
}

// ---- SQLite -------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite() = default;
  ~Sqlite() {
    for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
    if (db_ != nullptr) sqlite3_close(db_);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  // Opens (creates) the database in WAL mode with the given synchronous setting.
  bool Open(const std::string& path, const char* synchronous = "NORMAL") {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
    return Exec("PRAGMA journal_mode=WAL") &&
           Exec(("PRAGMA synchronous=" + std::string(synchronous)).c_str());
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

// Runs a statement that gives no rows; false on failure.
bool Run(sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

// Steps through every row, touching each column; gives the row count or -1.
int StepAll(sqlite3_stmt* s) {
  int rows = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
    benchmark::DoNotOptimize(sqlite3_column_double(s, 1));
    benchmark::DoNotOptimize(sqlite3_column_int(s, 2));
    ++rows;
  }
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? rows : -1;
}

void BindKey(sqlite3_stmt* s, int at, uint32_t key_number) {
  std::string key = KeyText(key_number);
  sqlite3_bind_text(s, at, key.c_str(), static_cast<int>(kKeyWidth), SQLITE_TRANSIENT);
}

// A bulk load: SQLite adds the rows in one transaction.
Outcome BuildSqliteTable(const std::string& path) {
  Sqlite db;
  if (!db.Open(path)) return Fail(db.Error());
  if (!db.Exec("CREATE TABLE stock(k TEXT NOT NULL, price REAL, qty INTEGER)"))
    return Fail(db.Error());
  sqlite3_stmt* ins = db.Prepare("INSERT INTO stock VALUES(?1, ?2, ?3)");
  if (ins == nullptr) return Fail(db.Error());
  auto start = std::chrono::steady_clock::now();
  if (!db.Exec("BEGIN")) return Fail(db.Error());
  for (uint32_t i = 0; i < kRows; ++i) {
    BindKey(ins, 1, KeyNumber(i));
    sqlite3_bind_double(ins, 2, Price(i));
    sqlite3_bind_int(ins, 3, Qty(i));
    if (!Run(ins)) return Fail(db.Error());
  }
  if (!db.Exec("COMMIT")) return Fail(db.Error());
  if (!db.Exec("CREATE UNIQUE INDEX stock_k ON stock(k)")) return Fail(db.Error());
  return Outcome{Seconds(start), {}};
}

// ---- Prepared data --------------------------------------------------------------

// The data every workload starts from, built once per program (each state in
// a directory of its own): "folded" (the engine's log folded, the unique
// index built) and "changed" (folded, then 10,000 rows changed; the engine
// holds them in its log).
class Prepared {
 public:
  static Prepared& Get() {
    static Prepared p;
    return p;
  }
  const std::string& error() const { return error_; }
  std::string Dir(const char* state) const { return dir_.Join(state); }
  static constexpr const char* kTable = "stock";
  static constexpr const char* kDb = "stock.db";

  // A fresh copy of a state, removed when the object goes. The copy is made
  // durable before it is handed out, so that the write-back of the copied
  // bytes (the copy is not timed) does not land in the timed part of a
  // workload whose changes wait for the disk.
  class Copy {
   public:
    Copy(const Prepared& p, const char* state) {
      path_ = p.dir_.Join("work" + std::to_string(p.copies_++));
      fs::copy(p.Dir(state), path_, fs::copy_options::recursive);
      if (int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
      }
    }
    ~Copy() {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    std::string Table() const { return path_ + "/" + kTable; }
    std::string Db() const { return path_ + "/" + kDb; }

   private:
    std::string path_;
  };

 private:
  Prepared() {
    EngineSession session;
    if (!session.ok()) {
      error_ = Failed("NXINIT", session.code());
      return;
    }
    fs::create_directory(Dir("folded"));
    Outcome o = BuildEngineTable(Dir("folded") + "/" + kTable);
    if (o.error.empty()) o = BuildSqliteTable(Dir("folded") + "/" + kDb);
    if (o.error.empty()) {
      fs::copy(Dir("folded"), Dir("changed"), fs::copy_options::recursive);
      o = ChangeRows(Dir("changed"));
    }
    error_ = o.error;
  }

  static Outcome ChangeRows(const std::string& dir) {
    EngineTable t;
    int32_t rc = t.Open(dir + "/" + kTable);
    if (rc < 0) return Fail(Failed("NXTABLEOPEN", rc));
    std::vector<uint8_t> buf(static_cast<size_t>(g_layout.length) + 4);
    for (uint32_t c = 0; c < kChangedRows; ++c) {
      uint32_t i = ChangedRow(c);
      rc = EngineUpdateQty(t.h(), KeyNumber(i), ChangedQty(i), buf);
      if (rc < 0) return Fail(Failed("engine change", rc));
    }
    Sqlite db;
    if (!db.Open(dir + "/" + kDb)) return Fail(db.Error());
    sqlite3_stmt* up = db.Prepare("UPDATE stock SET qty = ?1 WHERE k = ?2");
    if (up == nullptr) return Fail(db.Error());
    for (uint32_t c = 0; c < kChangedRows; ++c) {
      uint32_t i = ChangedRow(c);
      sqlite3_bind_int(up, 1, ChangedQty(i));
      BindKey(up, 2, KeyNumber(i));
      if (!Run(up)) return Fail(db.Error());
    }
    return Outcome{};
  }

  EngineDir dir_{"nxbench-vs"};
  std::string error_;
  mutable int copies_ = 0;
};

// ---- Measuring and reporting ----------------------------------------------------

// The per-operation times of every run of a workload, for the closing table.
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

// Runs the engine's and SQLite's side of one workload once per iteration;
// |ops| operations each. The benchmark's own time is the engine's.
void Compare(benchmark::State& state, const std::string& row, int ops, const Workload& engine,
             const Workload& sqlite) {
  const Prepared& p = Prepared::Get();
  if (!p.error().empty()) return state.SkipWithError(p.error().c_str());
  EngineSession session;
  if (!session.ok()) return state.SkipWithError(Failed("NXINIT", session.code()).c_str());
  double nx_total = 0, sqlite_total = 0;
  for (auto _ : state) {
    Outcome a = engine();
    if (!a.error.empty()) return state.SkipWithError(("engine: " + a.error).c_str());
    Outcome b = sqlite();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    nx_total += a.seconds;
    sqlite_total += b.seconds;
    state.SetIterationTime(a.seconds);
  }
  const double runs = static_cast<double>(state.iterations());
  const double nx = nx_total / runs / ops, sq = sqlite_total / runs / ops;
  state.counters["nx_us"] = nx * 1e6;
  state.counters["sqlite_us"] = sq * 1e6;
  state.counters["ratio"] = sq > 0 ? nx / sq : 0;
  if (!Summary().count(row)) SummaryOrder().push_back(row);
  Summary()[row].nx.push_back(nx);
  Summary()[row].sqlite.push_back(sq);
}

// Times |body| around everything it does; |body| gives an error text or "".
Outcome Timed(const std::function<std::string()>& body) {
  auto start = std::chrono::steady_clock::now();
  std::string error = body();
  if (!error.empty()) return Fail(error);
  return Outcome{Seconds(start), {}};
}

// ---- Workloads --------------------------------------------------------------------

constexpr uint32_t kUpdates = 10000;
constexpr uint32_t kAdds = 2000;
constexpr uint32_t kLookups = 10000;
constexpr uint32_t kRanges = 1000;
constexpr uint32_t kRangeKeys = 100;
constexpr uint32_t kScans = 20;
constexpr uint32_t kDurable = 200;

// The key numbers a workload visits: spread over the whole table.
uint32_t Visit(uint32_t n) { return static_cast<uint32_t>((uint64_t{n} * 48271u) % kRows); }

void BM_UpdateByKey(benchmark::State& state) {
  const Prepared& p = Prepared::Get();
  Compare(
      state, "10,000 updates of a field by key", kUpdates,
      [&]() -> Outcome {
        Prepared::Copy copy(p, "folded");
        EngineTable t;
        if (int32_t rc = t.Open(copy.Table()); rc < 0) return Fail(Failed("NXTABLEOPEN", rc));
        std::vector<uint8_t> buf(static_cast<size_t>(g_layout.length) + 4);
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kUpdates; ++n) {
            int32_t rc = EngineUpdateQty(t.h(), Visit(n), static_cast<int32_t>(n), buf);
            if (rc < 0) return Failed("update", rc);
          }
          return "";
        });
      },
      [&]() -> Outcome {
        Prepared::Copy copy(p, "folded");
        Sqlite db;
        if (!db.Open(copy.Db())) return Fail(db.Error());
        sqlite3_stmt* up = db.Prepare("UPDATE stock SET qty = ?1 WHERE k = ?2");
        if (up == nullptr) return Fail(db.Error());
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kUpdates; ++n) {
            sqlite3_bind_int(up, 1, static_cast<int>(n));
            BindKey(up, 2, Visit(n));
            if (!Run(up)) return db.Error();
          }
          return "";
        });
      });
}
BENCHMARK(BM_UpdateByKey)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AddUnique(benchmark::State& state) {
  const Prepared& p = Prepared::Get();
  auto new_key = [](uint32_t n) { return kRows + n; };  // keys no row holds yet
  Compare(
      state, "2,000 adds to a table whose key is already unique", kAdds,
      [&]() -> Outcome {
        Prepared::Copy copy(p, "folded");
        EngineTable t;
        if (int32_t rc = t.Open(copy.Table()); rc < 0) return Fail(Failed("NXTABLEOPEN", rc));
        std::vector<uint8_t> rec(static_cast<size_t>(g_layout.length));
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kAdds; ++n) {
            FillEngineRecord(n, rec);
            std::memcpy(rec.data() + g_layout.key, KeyText(new_key(n)).data(), kKeyWidth);
            int32_t rc = NXRECORDADD(t.h(), rec.data());
            if (rc < 0) return Failed("NXRECORDADD", rc);
          }
          return "";
        });
      },
      [&]() -> Outcome {
        Prepared::Copy copy(p, "folded");
        Sqlite db;
        if (!db.Open(copy.Db())) return Fail(db.Error());
        sqlite3_stmt* ins = db.Prepare("INSERT INTO stock VALUES(?1, ?2, ?3)");
        if (ins == nullptr) return Fail(db.Error());
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kAdds; ++n) {
            BindKey(ins, 1, new_key(n));
            sqlite3_bind_double(ins, 2, Price(n));
            sqlite3_bind_int(ins, 3, Qty(n));
            if (!Run(ins)) return db.Error();
          }
          return "";
        });
      });
}
BENCHMARK(BM_AddUnique)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Read-only workloads open the prepared state itself.
const char* StateName(benchmark::State& state) { return state.range(0) ? "changed" : "folded"; }
std::string StateRow(benchmark::State& state, const char* what) {
  return std::string(what) + (state.range(0) ? ", with 10,000 changes in the log" : ", table folded");
}

void BM_PointLookup(benchmark::State& state) {
  const Prepared& p = Prepared::Get();
  const std::string dir = p.Dir(StateName(state));
  Compare(
      state, StateRow(state, "10,000 point lookups by key"), kLookups,
      [&]() -> Outcome {
        EngineTable t;
        if (int32_t rc = t.Open(dir + "/" + Prepared::kTable); rc < 0)
          return Fail(Failed("NXTABLEOPEN", rc));
        std::vector<uint8_t> buf(static_cast<size_t>(g_layout.length) + 4);
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kLookups; ++n) {
            std::string key = KeyText(Visit(n));
            uint32_t ref = 0;
            int32_t rc = NXRECORDBYUNIQ(nullptr, t.h(), kKeyElement, key.data(), &ref);
            if (rc < 0 || ref == 0) return Failed("NXRECORDBYUNIQ", rc);
            rc = NXREADRECORDBYHANDLE(t.h(), ref, buf.data());
            if (rc < 0) return Failed("NXREADRECORDBYHANDLE", rc);
            benchmark::DoNotOptimize(buf.data());
          }
          return "";
        });
      },
      [&]() -> Outcome {
        Sqlite db;
        if (!db.Open(dir + "/" + Prepared::kDb)) return Fail(db.Error());
        sqlite3_stmt* sel = db.Prepare("SELECT k, price, qty FROM stock WHERE k = ?1");
        if (sel == nullptr) return Fail(db.Error());
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kLookups; ++n) {
            BindKey(sel, 1, Visit(n));
            if (StepAll(sel) != 1) return db.Error();
          }
          return "";
        });
      });
}
BENCHMARK(BM_PointLookup)->ArgName("changed")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The engine's side of a search: the result set's rows read into |rows|.
std::string ReadAllResults(TSAB& sab, std::vector<uint8_t>& rows, int32_t* count) {
  *count = sab.ItemCount;
  int32_t rc = NXOPENRESULTS(&sab, 0, nullptr, 0);
  if (rc < 0) {
    NXCLEARRESULTS(&sab);
    return Failed("NXOPENRESULTS", rc);
  }
  uint32_t row = 0;
  NXRESULTSITEMLEN(&sab, &row);
  rows.resize(static_cast<size_t>(row) * static_cast<size_t>(std::max(*count, 1)));
  rc = NXREADRESULTS(&sab, rows.data(), static_cast<uint32_t>(rows.size()));
  NXCLOSERESULTS(&sab);
  NXCLEARRESULTS(&sab);
  if (rc < 0) return Failed("NXREADRESULTS", rc);
  if (static_cast<uint32_t>(rc) != row * static_cast<uint32_t>(*count))
    return "NXREADRESULTS gave " + std::to_string(rc) + " bytes";
  return "";
}

void BM_RangeScan(benchmark::State& state) {
  const Prepared& p = Prepared::Get();
  const std::string dir = p.Dir(StateName(state));
  auto low = [](uint32_t n) { return (n * 997u) % (kRows - kRangeKeys); };
  Compare(
      state, StateRow(state, "1,000 range scans of 100 keys"), kRanges,
      [&]() -> Outcome {
        EngineTable t;
        if (int32_t rc = t.Open(dir + "/" + Prepared::kTable); rc < 0)
          return Fail(Failed("NXTABLEOPEN", rc));
        std::vector<uint8_t> rows;
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kRanges; ++n) {
            std::string a = KeyText(low(n)), b = KeyText(low(n) + kRangeKeys - 1);
            TSAB sab{};
            if (NXSEARCH(nullptr, &sab, t.h(), kKeyElement, IN_RANGE, a.c_str(), b.c_str()) ==
                nullptr)
              return Failed("NXSEARCH", sab.Code);
            int32_t count = 0;
            std::string e = ReadAllResults(sab, rows, &count);
            if (!e.empty()) return e;
            if (count != static_cast<int32_t>(kRangeKeys))
              return "NXSEARCH found " + std::to_string(count);
          }
          return "";
        });
      },
      [&]() -> Outcome {
        Sqlite db;
        if (!db.Open(dir + "/" + Prepared::kDb)) return Fail(db.Error());
        sqlite3_stmt* sel = db.Prepare("SELECT k, price, qty FROM stock WHERE k BETWEEN ?1 AND ?2");
        if (sel == nullptr) return Fail(db.Error());
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kRanges; ++n) {
            BindKey(sel, 1, low(n));
            BindKey(sel, 2, low(n) + kRangeKeys - 1);
            if (StepAll(sel) != static_cast<int>(kRangeKeys)) return db.Error();
          }
          return "";
        });
      });
}
BENCHMARK(BM_RangeScan)->ArgName("changed")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FilteredScan(benchmark::State& state) {
  const Prepared& p = Prepared::Get();
  const std::string dir = p.Dir("folded");
  auto qty = [](uint32_t n) { return static_cast<int32_t>((n * 4099u) % 20000u); };
  constexpr int kMatches = 5;  // each quantity value is held by 5 rows
  Compare(
      state, "a filtered scan of an unindexed field (n < 10), rows read", kScans,
      [&]() -> Outcome {
        EngineTable t;
        if (int32_t rc = t.Open(dir + "/" + Prepared::kTable); rc < 0)
          return Fail(Failed("NXTABLEOPEN", rc));
        std::vector<uint8_t> rows;
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kScans; ++n) {
            int32_t v = qty(n);
            TSAB sab{};
            if (NXSEARCH(nullptr, &sab, t.h(), kQtyElement, EQUAL, &v, nullptr) == nullptr)
              return Failed("NXSEARCH", sab.Code);
            int32_t count = 0;
            std::string e = ReadAllResults(sab, rows, &count);
            if (!e.empty()) return e;
            if (count != kMatches) return "NXSEARCH found " + std::to_string(count);
          }
          return "";
        });
      },
      [&]() -> Outcome {
        Sqlite db;
        if (!db.Open(dir + "/" + Prepared::kDb)) return Fail(db.Error());
        sqlite3_stmt* sel = db.Prepare("SELECT k, price, qty FROM stock WHERE qty = ?1");
        if (sel == nullptr) return Fail(db.Error());
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kScans; ++n) {
            sqlite3_bind_int(sel, 1, qty(n));
            if (StepAll(sel) != kMatches) return db.Error();
          }
          return "";
        });
      });
}
BENCHMARK(BM_FilteredScan)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AddAllThenIndex(benchmark::State& state) {
  const Prepared& p = Prepared::Get();
  int run = 0;
  Compare(
      state, "100,000 adds, then the unique index built", 1,
      [&]() -> Outcome {
        std::string dir = p.Dir("build") + std::to_string(run);
        fs::create_directory(dir);
        Outcome o = BuildEngineTable(dir + "/" + Prepared::kTable);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return o;
      },
      [&]() -> Outcome {
        std::string dir = p.Dir("build") + std::to_string(run++);
        fs::create_directory(dir);
        Outcome o = BuildSqliteTable(dir + "/" + Prepared::kDb);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return o;
      });
}
BENCHMARK(BM_AddAllThenIndex)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DurableChange(benchmark::State& state) {
  const Prepared& p = Prepared::Get();
  constexpr uint16_t kWriteThrough = 0x0008;
  Compare(
      state, "one durable change (write-through), per change", kDurable,
      [&]() -> Outcome {
        Prepared::Copy copy(p, "folded");
        EngineTable t;
        if (int32_t rc = t.Open(copy.Table(), kWriteThrough); rc < 0)
          return Fail(Failed("NXTABLEOPEN", rc));
        std::vector<uint8_t> buf(static_cast<size_t>(g_layout.length) + 4);
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kDurable; ++n) {
            int32_t rc = EngineUpdateQty(t.h(), Visit(n), static_cast<int32_t>(n), buf);
            if (rc < 0) return Failed("update", rc);
          }
          return "";
        });
      },
      [&]() -> Outcome {
        Prepared::Copy copy(p, "folded");
        Sqlite db;
        if (!db.Open(copy.Db(), "FULL")) return Fail(db.Error());
        sqlite3_stmt* up = db.Prepare("UPDATE stock SET qty = ?1 WHERE k = ?2");
        if (up == nullptr) return Fail(db.Error());
        return Timed([&]() -> std::string {
          for (uint32_t n = 0; n < kDurable; ++n) {
            sqlite3_bind_int(up, 1, static_cast<int>(n));
            BindKey(up, 2, Visit(n));
            if (!Run(up)) return db.Error();
          }
          return "";
        });
      });
}
BENCHMARK(BM_DurableChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- A join and a group by ---------------------------------------------------------
//
// Two more tables of 100,000 rows each: "items" (a unique 32-bit item number
// and a double price) and "lines" (an item number with a plain key, a group
// number 0..99 without one, and a 32-bit amount). Every line names one item
// and every item is named once, so the join gives 100,000 rows; the group by
// gives 100 groups of 1,000 lines. The engine's side builds the result (the
// join or the group table, from record sets of all records) and reads every
// row of it; SQLite's steps through the rows of the equivalent SELECT.

constexpr uint32_t kGroups = 100;
uint32_t LineItem(uint32_t i) { return static_cast<uint32_t>((uint64_t{i} * 48271u) % kRows) + 1; }
int32_t LineAmount(uint32_t i) { return static_cast<int32_t>(i % 997u); }

class JoinData {
 public:
  static JoinData& Get() {
    static JoinData d;
    return d;
  }
  const std::string& error() const { return error_; }
  std::string Items() const { return dir_.Join("items"); }
  std::string Lines() const { return dir_.Join("lines"); }
  std::string Db() const { return dir_.Join("join.db"); }

 private:
  JoinData() {
    EngineSession session;
    error_ = session.ok() ? Build() : Failed("NXINIT", session.code());
  }

  std::string AddRows(const std::string& name, TNxElement* e, uint16_t n,
                      const std::function<void(uint32_t, TNxElement*, uint8_t*)>& fill) {
    int16_t h = -1;
    int32_t rc = NXTABLECREATE(name.c_str(), e, n, "", "", "", 0, &h);
    if (rc < 0) return Failed("NXTABLECREATE", rc);
    int32_t length = 0;
    NXTABLERECORDLEN(h, &length);
    std::vector<uint8_t> rec(static_cast<size_t>(length));
    for (uint32_t i = 0; i < kRows && rc >= 0; ++i) {
      std::memset(rec.data(), 0, rec.size());
      fill(i, e, rec.data());
      rc = NXRECORDADD(h, rec.data());
    }
    NXTABLECLOSE(h);
    if (rc < 0) return Failed("NXRECORDADD", rc);
    rc = NXUPDATETABLE(name.c_str(), "", "", 0, 0);
    if (rc < 0) return Failed("NXUPDATETABLE", rc);
    return "";
  }

  std::string Build() {
    TNxElement items[2] = {Field("Item", 7, 0, 0x00), Field("Price", 11, 0, 0x00)};
    std::string error = AddRows(Items(), items, 2, [](uint32_t i, TNxElement* e, uint8_t* rec) {
      int32_t item = static_cast<int32_t>(KeyNumber(i)) + 1;
      double price = item * 0.5;
      std::memcpy(rec + e[0].Offset, &item, 4);
      std::memcpy(rec + e[1].Offset, &price, 8);
    });
    if (!error.empty()) return error;
    int32_t rc = NXCHANGEKEYTYPE(Items().c_str(), "", "", 1, 2, 0, 0);
    if (rc != 0) return Failed("NXCHANGEKEYTYPE", rc);
    TNxElement lines[3] = {Field("Item", 7, 0, 0x00), Field("Grp", 7, 0, 0x00),
                           Field("Amount", 7, 0, 0x00)};
    error = AddRows(Lines(), lines, 3, [](uint32_t i, TNxElement* e, uint8_t* rec) {
      int32_t item = static_cast<int32_t>(LineItem(i));
      int32_t group = static_cast<int32_t>(i % kGroups);
      int32_t amount = LineAmount(i);
      std::memcpy(rec + e[0].Offset, &item, 4);
      std::memcpy(rec + e[1].Offset, &group, 4);
      std::memcpy(rec + e[2].Offset, &amount, 4);
    });
    if (!error.empty()) return error;
    rc = NXCHANGEKEYTYPE(Lines().c_str(), "", "", 1, 1, 0, 0);
    if (rc != 0) return Failed("NXCHANGEKEYTYPE", rc);

    Sqlite db;
    if (!db.Open(Db())) return db.Error();
    if (!db.Exec("CREATE TABLE items(item INTEGER NOT NULL, price REAL)") ||
        !db.Exec("CREATE TABLE lines(item INTEGER NOT NULL, grp INTEGER, amount INTEGER)"))
      return db.Error();
    sqlite3_stmt* item = db.Prepare("INSERT INTO items VALUES(?1, ?2)");
    sqlite3_stmt* line = db.Prepare("INSERT INTO lines VALUES(?1, ?2, ?3)");
    if (item == nullptr || line == nullptr || !db.Exec("BEGIN")) return db.Error();
    for (uint32_t i = 0; i < kRows; ++i) {
      int number = static_cast<int>(KeyNumber(i)) + 1;
      sqlite3_bind_int(item, 1, number);
      sqlite3_bind_double(item, 2, number * 0.5);
      sqlite3_bind_int(line, 1, static_cast<int>(LineItem(i)));
      sqlite3_bind_int(line, 2, static_cast<int>(i % kGroups));
      sqlite3_bind_int(line, 3, LineAmount(i));
      if (!Run(item) || !Run(line)) return db.Error();
    }
    if (!db.Exec("COMMIT") || !db.Exec("CREATE UNIQUE INDEX items_item ON items(item)") ||
        !db.Exec("CREATE INDEX lines_item ON lines(item)") || !db.Exec("ANALYZE"))
      return db.Error();
    return "";
  }

  EngineDir dir_{"nxbench-join"};
  std::string error_;
};

// All records of an open table as a record set.
std::string AllRecords(TSAB* set, int16_t h) {
  uint32_t zero = 0;
  if (NXSEARCH(nullptr, set, h, 0, GREAT, &zero, nullptr) != set) return Failed("NXSEARCH", set->Code);
  return "";
}

// Reads every row of an open result; gives the row count or a negative code.
int64_t ReadAll(TSAB* sab, uint32_t row) {
  std::vector<uint8_t> buf(static_cast<size_t>(row) * 4096);
  int64_t rows = 0;
  for (;;) {
    int32_t n = NXREADRESULTS(sab, buf.data(), static_cast<uint32_t>(buf.size()));
    if (n <= 0) return n < 0 ? n : rows;
    benchmark::DoNotOptimize(buf.data());
    rows += n / row;
  }
}

void BM_JoinTwoTables(benchmark::State& state) {
  if (!JoinData::Get().error().empty()) return state.SkipWithError(JoinData::Get().error().c_str());
  const JoinData& d = JoinData::Get();
  Compare(
      state, "join of 100,000 lines with 100,000 items, every row read", 1,
      [&]() -> Outcome {
        EngineTable items, lines;
        if (int32_t rc = items.Open(d.Items()); rc < 0) return Fail(Failed("NXTABLEOPEN", rc));
        if (int32_t rc = lines.Open(d.Lines()); rc < 0) return Fail(Failed("NXTABLEOPEN", rc));
        return Timed([&]() -> std::string {
          TSAB ls{}, is{}, join{};
          std::string error = AllRecords(&ls, lines.h());
          if (error.empty()) error = AllRecords(&is, items.h());
          if (error.empty() && NXTABLESJOIN(&join, &ls, 1, EQUAL, &is, 1, nullptr, 0, 0) != &join)
            error = Failed("NXTABLESJOIN", join.Code);
          if (error.empty()) {
            // The unique side (items: 0 record number, 1 Item, 2 Price) comes
            // first; then lines (3, 4 Item, 5 Grp, 6 Amount).
            const uint16_t list[] = {2, 6};
            int32_t rc = NXOPENRESULTS(&join, 0, list, 2);
            int64_t rows = rc < 0 ? rc : ReadAll(&join, 12);
            if (rc >= 0) NXCLOSERESULTS(&join);
            if (rows != kRows) error = Failed("reading the join", rows);
          }
          NXCLEARRESULTS(&join);
          NXCLEARRESULTS(&is);
          NXCLEARRESULTS(&ls);
          return error;
        });
      },
      [&]() -> Outcome {
        Sqlite db;
        if (!db.Open(d.Db())) return Fail(db.Error());
        sqlite3_stmt* sel = db.Prepare(
            "SELECT i.price, l.amount FROM lines l JOIN items i ON i.item = l.item");
        if (sel == nullptr) return Fail(db.Error());
        return Timed([&]() -> std::string {
          int rows = 0, rc;
          while ((rc = sqlite3_step(sel)) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_double(sel, 0));
            benchmark::DoNotOptimize(sqlite3_column_int(sel, 1));
            ++rows;
          }
          sqlite3_reset(sel);
          return rc == SQLITE_DONE && rows == static_cast<int>(kRows) ? "" : db.Error();
        });
      });
}
BENCHMARK(BM_JoinTwoTables)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GroupBy(benchmark::State& state) {
  if (!JoinData::Get().error().empty()) return state.SkipWithError(JoinData::Get().error().c_str());
  const JoinData& d = JoinData::Get();
  Compare(
      state, "group by of 100,000 lines into 100 groups (count, sum)", 1,
      [&]() -> Outcome {
        EngineTable lines;
        if (int32_t rc = lines.Open(d.Lines()); rc < 0) return Fail(Failed("NXTABLEOPEN", rc));
        return Timed([&]() -> std::string {
          TSAB ls{}, groups{};
          std::string error = AllRecords(&ls, lines.h());
          const int16_t keys[] = {2};
          GROUP columns[2] = {};
          columns[0].Element = 3;
          columns[0].Kind = 1;  // count
          columns[1].Element = 3;
          columns[1].Kind = 4;  // sum
          if (error.empty()) {
            int32_t rc = NXGROUPBYHAVINGTO(&groups, &ls, keys, 1, columns, 2, nullptr, nullptr);
            if (rc < 0) error = Failed("NXGROUPBYHAVINGTO", rc);
          }
          if (error.empty()) {
            int32_t rc = NXOPENRESULTS(&groups, 0, nullptr, 0);
            int64_t rows = rc < 0 ? rc : ReadAll(&groups, 12);
            if (rc >= 0) NXCLOSERESULTS(&groups);
            if (rows != kGroups) error = Failed("reading the groups", rows);
          }
          NXCLEARRESULTS(&groups);
          NXCLEARRESULTS(&ls);
          return error;
        });
      },
      [&]() -> Outcome {
        Sqlite db;
        if (!db.Open(d.Db())) return Fail(db.Error());
        sqlite3_stmt* sel =
            db.Prepare("SELECT grp, count(amount), sum(amount) FROM lines GROUP BY grp");
        if (sel == nullptr) return Fail(db.Error());
        return Timed([&]() -> std::string {
          int rows = 0, rc;
          while ((rc = sqlite3_step(sel)) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(sel, 2));
            ++rows;
          }
          sqlite3_reset(sel);
          return rc == SQLITE_DONE && rows == static_cast<int>(kGroups) ? "" : db.Error();
        });
      });
}
BENCHMARK(BM_GroupBy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintSummary() {
  std::printf("\n| Workload | engine us/op | SQLite us/op | ratio |\n|---|---|---|---|\n");
  for (const std::string& row : SummaryOrder()) {
    const Row& r = Summary()[row];
    double nx = Median(r.nx), sq = Median(r.sqlite);
    std::printf("| %s | %.2f | %.2f | %.2f |\n", row.c_str(), nx * 1e6, sq * 1e6,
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
  return 0;
}
