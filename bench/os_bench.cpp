// OS layer: code-page conversion throughput, and what the fault injector
// costs on the write path while nothing is armed (a write through os::File
// against a raw pwrite of the same bytes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/os/code_page.h"
#include "engine/os/fault_injection.h"
#include "engine/os/file.h"
#include "engine/testing/temp_dir.h"

namespace nx::os {
namespace {

using nx::bench::kMinTime;

// A text of every byte value from 0x20 up, repeated to `size` bytes.
std::string SingleByteText(size_t size) {
  std::string s(size, ' ');
  // Each byte runs over 0x20..0xFF: i % 0xE0 gives 0..223, so i = 223 gives 0xFF and i = 224
  // starts again at 0x20.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(0x20 + i % 0xE0);
  return s;
}

// The conversion works in place, so each pass converts what the previous pass left, not the
// original text.
void BM_AnsiToOemInPlace(benchmark::State& state) {
  std::string text = SingleByteText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    AnsiToOemInPlace(text.data(), text.size());
    // Nothing reads the converted buffer, so these two calls keep the compiler from dropping the
    // in-place writes.
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  // Throughput counts range(0) bytes per iteration; for example, 1000 iterations at 65536 bytes
  // report 65,536,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnsiToOemInPlace)->ArgName("bytes")->Arg(4096)->Arg(65536)->MinTime(kMinTime);

void BM_UpperAnsi(benchmark::State& state) {
  const std::string text = SingleByteText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(UpperAnsi(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpperAnsi)->ArgName("bytes")->Arg(4096)->Arg(65536)->MinTime(kMinTime);

void BM_OemToUtf8(benchmark::State& state) {
  const std::string text = SingleByteText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(OemToUtf8(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OemToUtf8)->ArgName("bytes")->Arg(4096)->Arg(65536)->MinTime(kMinTime);

void BM_Utf8ToAnsi(benchmark::State& state) {
  // The input is the single-byte text taken through AnsiToUtf8, so bytes above 0x7F may take more
  // than one byte each; the reported bytes still count range(0), the ANSI length.
  const std::string utf8 = AnsiToUtf8(SingleByteText(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToAnsi(utf8));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf8ToAnsi)->ArgName("bytes")->Arg(4096)->Arg(65536)->MinTime(kMinTime);

// Writes of range(0) bytes over the first 1 MiB of a file, in turn.
constexpr uint64_t kSpan = 1u << 20;

void BM_WriteThroughOsFile(benchmark::State& state) {
  ScopedFaultInjection idle;  // nothing armed: the injector only looks
  nx::testing::TempDir dir("nxbench-os");
  auto file = File::Create(dir.Join("w.dat"), CreateMode::kTruncate);
  if (!file.ok()) return state.SkipWithError("create failed");
  const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  uint64_t offset = 0;
  for (auto _ : state) {
    if (!file->WriteAt(offset, data).ok()) return state.SkipWithError("write failed");
    // The offset wraps inside kSpan, so the file never grows past 1 MiB and later writes overwrite
    // earlier ones; with 4096-byte writes the offsets run 0, 4096, …, 1044480, then back to 0.
    offset = (offset + data.size()) % kSpan;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  (void)file->Close();
}
BENCHMARK(BM_WriteThroughOsFile)->ArgName("bytes")->Arg(64)->Arg(4096)->MinTime(kMinTime);

void BM_WriteRawPwrite(benchmark::State& state) {
  nx::testing::TempDir dir("nxbench-os");
  // O_TRUNC mirrors CreateMode::kTruncate, so both write benchmarks start from an empty file.
  int fd = ::open(dir.Join("w.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return state.SkipWithError("open failed");
  const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  uint64_t offset = 0;
  for (auto _ : state) {
    // A short write counts as a failure, the same as -1.
    if (::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(data.size())) {
      ::close(fd);
      return state.SkipWithError("pwrite failed");
    }
    offset = (offset + data.size()) % kSpan;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  ::close(fd);
}
BENCHMARK(BM_WriteRawPwrite)->ArgName("bytes")->Arg(64)->Arg(4096)->MinTime(kMinTime);

}  // namespace
}  // namespace nx::os
