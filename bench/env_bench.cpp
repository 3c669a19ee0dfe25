// Export guard: the cost of entering and leaving an export (finding the
// calling thread's context, the guard around the call) measured with the
// most trivial export there is.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "nxcore.h"

namespace nx::bench {
namespace {

void BM_ExportGuardWithContext(benchmark::State& state) {
  EngineDir dir("nxbench-env");
  EngineSession session(4 << 20);
  if (!session.ok()) return state.SkipWithError(Failed("NXINIT", session.code()).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(NXSTARTTIMEDATE());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportGuardWithContext)->MinTime(kMinTime);

// The same call on a thread without a context: the guard's early way out.
void BM_ExportGuardWithoutContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(NXSTARTTIMEDATE());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportGuardWithoutContext)->MinTime(kMinTime);

// A setter: guard plus a write into the context.
void BM_ExportGuardSetter(benchmark::State& state) {
  EngineDir dir("nxbench-env");
  EngineSession session(4 << 20);
  if (!session.ok()) return state.SkipWithError(Failed("NXINIT", session.code()).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(NXSETPOLLDELAY(5));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportGuardSetter)->MinTime(kMinTime);

}  // namespace
}  // namespace nx::bench
