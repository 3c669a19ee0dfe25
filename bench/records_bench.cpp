// Records through the exports: adding N records to a fresh table, and
// reading them back by number, from the log (just added) and from the
// constant part (after NXUPDATETABLE folded the log).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/base/byte_order.h"
#include "nxcore.h"

namespace nx::bench {
namespace {

// "Name" char 20, "Num" dword, "Price" double (NULL allowed); no keys.
struct Layout {
  uint16_t name = 0, num = 0, price = 0;
  int32_t length = 0;
};

int32_t CreateTable(const std::string& name, int16_t* handle, Layout* layout) {
  TNxElement e[3] = {Field("Name", 0, 20, 0x00), Field("Num", 8, 0, 0x00),
                     Field("Price", 11, 0, 0x80)};
  int32_t rc = NXTABLECREATE(name.c_str(), e, 3, "", "", "", 0, handle);
  if (rc < 0) return rc;
  layout->name = e[0].Offset;
  layout->num = e[1].Offset;
  layout->price = e[2].Offset;
  return NXTABLERECORDLEN(*handle, &layout->length);
}

// Record i: a name with the number in it, the number, no price.
void FillRecord(int16_t handle, const Layout& l, uint32_t i, std::vector<uint8_t>& rec) {
  NXNULLRECORD(handle, rec.data());
  std::string name = "Part " + std::to_string(i);
  NXSTRINGTOCHARS(reinterpret_cast<char*>(rec.data() + l.name), name.c_str(), 20);
  StoreLe32(rec.data() + l.num, i);
}

int32_t AddRecords(int16_t handle, const Layout& l, uint32_t n) {
  std::vector<uint8_t> rec(static_cast<size_t>(l.length));
  for (uint32_t i = 1; i <= n; ++i) {
    FillRecord(handle, l, i, rec);
    int32_t rc = NXRECORDADD(handle, rec.data());
    if (rc < 0) return rc;
  }
  return 0;
}

// range(0) records added to a fresh table per iteration (creating and
// closing the table are not timed).
void BM_RecordAdd(benchmark::State& state) {
  EngineDir dir("nxbench-rec");
  EngineSession session;
  if (!session.ok()) return state.SkipWithError(Failed("NXINIT", session.code()).c_str());
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  int tables = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int16_t h = -1;
    Layout l;
    int32_t rc = CreateTable(dir.Join("add" + std::to_string(tables++)), &h, &l);
    if (rc < 0) return state.SkipWithError(Failed("NXTABLECREATE", rc).c_str());
    state.ResumeTiming();
    rc = AddRecords(h, l, n);
    state.PauseTiming();
    if (rc < 0) return state.SkipWithError(Failed("NXRECORDADD", rc).c_str());
    NXTABLECLOSE(h);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RecordAdd)->ArgName("records")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);

// One record read by number per step, numbers 1..range(0) in turn; range(1)
// = 1 folds the log into the constant part first.
void BM_RecordReadByNumber(benchmark::State& state) {
  EngineDir dir("nxbench-rec");
  EngineSession session;
  if (!session.ok()) return state.SkipWithError(Failed("NXINIT", session.code()).c_str());
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::string name = dir.Join("read");
  int16_t h = -1;
  Layout l;
  int32_t rc = CreateTable(name, &h, &l);
  if (rc < 0) return state.SkipWithError(Failed("NXTABLECREATE", rc).c_str());
  rc = AddRecords(h, l, n);
  if (rc < 0) return state.SkipWithError(Failed("NXRECORDADD", rc).c_str());
  if (state.range(1) != 0) {
    NXTABLECLOSE(h);
    rc = NXUPDATETABLE(name.c_str(), "", "", 0, 0);
    if (rc < 0) return state.SkipWithError(Failed("NXUPDATETABLE", rc).c_str());
    rc = NXTABLEOPEN(name.c_str(), "", "", 0, &h);
    if (rc < 0) return state.SkipWithError(Failed("NXTABLEOPEN", rc).c_str());
  }
  std::vector<uint8_t> rec(static_cast<size_t>(l.length));
  uint32_t r = 1;
  for (auto _ : state) {
    rc = NXREADRECORD(nullptr, h, static_cast<int32_t>(r), rec.data());
    if (rc < 0) return state.SkipWithError(Failed("NXREADRECORD", rc).c_str());
    benchmark::DoNotOptimize(rec.data());
    if (++r > n) r = 1;
  }
  state.SetItemsProcessed(state.iterations());
  NXTABLECLOSE(h);
}
BENCHMARK(BM_RecordReadByNumber)
    ->ArgNames({"records", "folded"})
    ->Args({10000, 0})->Args({10000, 1})->MinTime(kMinTime);

}  // namespace
}  // namespace nx::bench
