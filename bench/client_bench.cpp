// Client wire layer: DES block encryption and CRC32 throughput.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "client/wire/crc32.h"
#include "client/wire/des.h"

namespace nxc {
namespace {

using nx::bench::kMinTime;

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  // Fixed bytes, truncated to 8 bits: i=1 gives 138, and i=2 gives 269, stored as 13.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

constexpr uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

void BM_DesEncryptBlock(benchmark::State& state) {
  DesCipher des;
  des.SetKey(kKey);
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    // Encrypting in place makes each block the output of the last, so iterations depend on each
    // other.
    des.EncryptBlock(block, block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(state.iterations() * 8);
}
BENCHMARK(BM_DesEncryptBlock)->MinTime(kMinTime);

void BM_DesEncryptEcb(benchmark::State& state) {
  DesCipher des;
  des.SetKey(kKey);
  std::vector<uint8_t> data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    des.EncryptEcb(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
    // ClobberMemory makes the in-place writes count as observed, so the pass is not dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DesEncryptEcb)->ArgName("bytes")->Arg(1024)->Arg(65536)->MinTime(kMinTime);

void BM_DesSetKey(benchmark::State& state) {
  DesCipher des;
  uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  for (auto _ : state) {
    des.SetKey(key);
    // The last key byte changes every iteration and wraps at 256, so no two consecutive SetKey
    // calls get the same key.
    ++key[7];
    benchmark::DoNotOptimize(des);
  }
}
BENCHMARK(BM_DesSetKey)->MinTime(kMinTime);

void BM_Crc32(benchmark::State& state) {
  const std::vector<uint8_t> data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->ArgName("bytes")->Arg(64)->Arg(4096)->Arg(1 << 20)->MinTime(kMinTime);

}  // namespace
}  // namespace nxc
