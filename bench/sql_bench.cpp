// SQL library: compiling the workshop desk's statements, and running a
// script that only computes (a loop of arithmetic, no table).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "nxsql.h"
#include "sql/parse/compile.h"

namespace nx::sql {
namespace {

using nx::bench::kMinTime;

class NullEnvironment : public CompileEnvironment {
 public:
  void DeclareVariable(std::string_view name) override { benchmark::DoNotOptimize(name.data()); }
};

// The desk's stock-decrement script: an update, error checks, fix, select.
constexpr const char* kStockDecrement =
    "\nvar err;\nupdate detal\nset Detal_skld = Detal_skld-1\nwhere recno = :OLD_recno; \n"
    "       @err = lastnxerr(); \n\t       if (@err == 0) @err = lastsqlerr();\n"
    "\t       if (@err == 0) { \n\t\t @err = lastnxerr();\n"
    "\t\t if (@err == 0) @err = lastsqlerr();\n\t       };\n\t       retcode(@err);\n"
    "fix detal;\nselect * from detal;\n";
// The desk's closed-order insert (its texts in plain letters).
constexpr const char* kInsertClosedOrder =
    "fix statist; insert into statist (Nar, Id, Gos_nr, Avto, Rab, Zap, Summa, Dat, Time, "
    "Master) values(12, '123456', 'A123BC77', 'Lada 2107', 1500.5, 2300, 3800.5, $15-06-2024, "
    "'14:30:00', 'Ivanov') ; retcode(recnu());";
// A join with grouping, a having clause and ordering.
constexpr const char* kJoinGroupOrder =
    "select k.Id, sum(s.Summa) from klient k, statist s where k.Id = s.Id group by k.Id "
    "having sum(s.Summa) > 1000 order by k.Id desc;";

void BM_Compile(benchmark::State& state, const char* text) {
  NullEnvironment env;
  const std::string_view source(text);
  {
    CompileResult first = Compile(source, CompileOptions{}, &env);
    if (!first.ok()) return state.SkipWithError("the statement does not compile");
  }
  for (auto _ : state) {
    CompileResult r = Compile(source, CompileOptions{}, &env);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK_CAPTURE(BM_Compile, stock_decrement, kStockDecrement)->MinTime(kMinTime);
BENCHMARK_CAPTURE(BM_Compile, insert_closed_order, kInsertClosedOrder)->MinTime(kMinTime);
BENCHMARK_CAPTURE(BM_Compile, join_group_order, kJoinGroupOrder)->MinTime(kMinTime);

// The same through the export (the cursor's statement replaced each time).
void BM_SqlCompileExport(benchmark::State& state) {
  nx::bench::EngineDir dir("nxbench-sql");
  TNlInitRec rec{};
  rec.Nx = nx::bench::InitRecord(16 << 20);
  int32_t rc = SQLINIT(&rec);
  if (rc != 0) return state.SkipWithError(nx::bench::Failed("SQLINIT", rc).c_str());
  for (auto _ : state) {
    rc = SQLCOMPILE(0, kStockDecrement);
    if (rc != 0) {
      state.SkipWithError(nx::bench::Failed("SQLCOMPILE", rc).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  SQLDONE();
}
BENCHMARK(BM_SqlCompileExport)->MinTime(kMinTime);

// A loop of range(0) rounds of integer arithmetic, compiled once and run per
// iteration.
void BM_SqlArithmeticLoop(benchmark::State& state) {
  nx::bench::EngineDir dir("nxbench-sql");
  TNlInitRec rec{};
  rec.Nx = nx::bench::InitRecord(16 << 20);
  int32_t rc = SQLINIT(&rec);
  if (rc != 0) return state.SkipWithError(nx::bench::Failed("SQLINIT", rc).c_str());
  const std::string script =
      "var i, s; i = 0; s = 0; while (i < " + std::to_string(state.range(0)) +
      ") { s = s + i * 3 - (i / 2); i = i + 1; }";
  rc = SQLCOMPILE(0, script.c_str());
  if (rc != 0) {
    state.SkipWithError(nx::bench::Failed("SQLCOMPILE", rc).c_str());
    SQLDONE();
    return;
  }
  for (auto _ : state) {
    rc = SQLEXEC(0);
    if (rc != 0) {
      state.SkipWithError(nx::bench::Failed("SQLEXEC", rc).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  SQLDONE();
}
BENCHMARK(BM_SqlArithmeticLoop)->ArgName("rounds")->Arg(1000)->Arg(100000)
    ->Unit(benchmark::kMicrosecond)->MinTime(kMinTime);

}  // namespace
}  // namespace nx::sql
