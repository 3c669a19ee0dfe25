// Import and export through the exports: a table of 100,000 records
// (constant part, after NXUPDATETABLE) written to a fixed-column text file,
// and that file read back into a fresh table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/base/byte_order.h"
#include "nxcore.h"

namespace nx::bench {
namespace {

constexpr uint32_t kRecords = 100000;

// "Name" char 20, "Num" dword, "Born" date, "Price" double: 34 bytes.
std::vector<TNxElement> Elements() {
  return {Field("Name", 0, 20, 0x00), Field("Num", 8, 0, 0x00), Field("Born", 5, 0, 0x80),
          Field("Price", 11, 0, 0x80)};
}

int32_t CreateTable(const std::string& name, int16_t* handle) {
  auto e = Elements();
  return NXTABLECREATE(name.c_str(), e.data(), static_cast<int16_t>(e.size()), "", "", "", 0x80,
                       handle);
}

// The source table: kRecords records folded into the constant part.
int32_t MakeSource(const std::string& name) {
  int16_t h = -1;
  int32_t rc = CreateTable(name, &h);
  if (rc < 0) return rc;
  std::vector<uint8_t> rec(34);
  for (uint32_t i = 1; i <= kRecords; ++i) {
    std::string text = "Part " + std::to_string(i);
    NXSTRINGTOCHARS(reinterpret_cast<char*>(rec.data()), text.c_str(), 20);
    StoreLe32(rec.data() + 20, i);
    StoreLe16(rec.data() + 24, static_cast<uint16_t>(30000 + i % 20000));
    StoreLeDouble(rec.data() + 26, i * 0.25);
    rc = NXRECORDADD(h, rec.data());
    if (rc < 0) return rc;
  }
  NXTABLECLOSE(h);
  return NXUPDATETABLE(name.c_str(), "", "", 0, 0);
}

FORMAT TextFormat() {
  FORMAT f;
  std::memset(&f, 0, sizeof f);
  f.DateLayout = DATE4;
  f.FourDigitYears = 1;
  std::strcpy(f.FloatFormat, "%- 12.3f");
  std::strcpy(f.DoubleFormat, "%- 16.3lf");
  std::strcpy(f.CurrencyFormat, "%- 16.2lf");
  return f;
}

void BM_TextExport(benchmark::State& state) {
  EngineDir dir("nxbench-exch");
  EngineSession session;
  if (!session.ok()) return state.SkipWithError(Failed("NXINIT", session.code()).c_str());
  const std::string source = dir.Join("source");
  int32_t rc = MakeSource(source);
  if (rc < 0) return state.SkipWithError(Failed("source table", rc).c_str());
  const FORMAT f = TextFormat();
  const std::string file = dir.Join("source.txt");
  for (auto _ : state) {
    rc = NXEXPORT(EXP_ASCII, source.c_str(), "", 0, file.c_str(), &f);
    if (rc < 0) return state.SkipWithError(Failed("NXEXPORT", rc).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TextExport)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);

// Each iteration imports the file into a fresh table (made untimed);
// range(0): 0 through the log, 1 load mode (the constant part, the indexes
// built after).
void BM_TextImport(benchmark::State& state) {
  const int16_t load = static_cast<int16_t>(state.range(0));
  EngineDir dir("nxbench-exch");
  EngineSession session;
  if (!session.ok()) return state.SkipWithError(Failed("NXINIT", session.code()).c_str());
  const std::string source = dir.Join("source");
  int32_t rc = MakeSource(source);
  if (rc < 0) return state.SkipWithError(Failed("source table", rc).c_str());
  FORMAT f = TextFormat();
  const std::string file = dir.Join("source.txt");
  rc = NXEXPORT(EXP_ASCII, source.c_str(), "", 0, file.c_str(), &f);
  if (rc < 0) return state.SkipWithError(Failed("NXEXPORT", rc).c_str());
  const std::string target = dir.Join("target");
  for (auto _ : state) {
    state.PauseTiming();
    int16_t h = -1;
    rc = CreateTable(target, &h);
    if (rc < 0) return state.SkipWithError(Failed("NXTABLECREATE", rc).c_str());
    NXTABLECLOSE(h);
    state.ResumeTiming();
    rc = NXIMPORT(IMP_ASCII, target.c_str(), "", "", 0, file.c_str(), source.c_str(), &f, 0,
                  load);
    if (rc != 0) return state.SkipWithError(Failed("NXIMPORT", rc).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_TextImport)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinTime);

}  // namespace
}  // namespace nx::bench
