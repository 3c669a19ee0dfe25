// Memory layer: the context heap's best-fit allocation over a fragmented free
// list, and virtual files read item by item in memory and spilled to a file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "engine/mem/heap.h"
#include "engine/mem/spill_store.h"
#include "engine/mem/virtual_file.h"
#include "engine/testing/temp_dir.h"

namespace nx {
namespace {

using nx::bench::kMinTime;

constexpr uint64_t kHeapBytes = 64u << 20;

// A heap whose free list holds `fragments` blocks of assorted sizes, each
// between two blocks in use (so no two free blocks merge).
std::unique_ptr<Heap> FragmentedHeap(int fragments, std::vector<void*>& in_use) {
  auto heap = Heap::Create(kHeapBytes);
  if (!heap.ok()) return nullptr;
  std::mt19937 rng(42);
  std::vector<void*> blocks;
  for (int i = 0; i < 2 * fragments + 1; ++i) {
    auto p = (*heap)->Alloc(24 + rng() % 480);
    if (!p.ok()) return nullptr;
    blocks.push_back(*p);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i % 2 == 1) {
      if (!(*heap)->Free(blocks[i]).ok()) return nullptr;
    } else {
      in_use.push_back(blocks[i]);
    }
  }
  return std::move(heap).value();
}

// One allocation and its release against a free list of range(0) fragments
// (24..504 bytes). range(1) = 0: assorted requests of the fragments' sizes,
// where an exact fit ends the search early; range(1) = 1: requests larger
// than any fragment, so every search walks the whole list to the heap's top.
void BM_HeapBestFitAllocFree(benchmark::State& state) {
  std::vector<void*> in_use;
  auto heap = FragmentedHeap(static_cast<int>(state.range(0)), in_use);
  if (!heap) return state.SkipWithError("heap set-up failed");
  std::mt19937 rng(7);
  std::vector<uint32_t> sizes(1024);
  const bool too_large = state.range(1) != 0;
  for (auto& s : sizes) s = too_large ? 600 + rng() % 400 : 16 + rng() % 400;
  size_t i = 0;
  for (auto _ : state) {
    auto p = heap->Alloc(sizes[i++ & 1023]);
    if (!p.ok()) return state.SkipWithError("alloc failed");
    benchmark::DoNotOptimize(*p);
    if (!heap->Free(*p).ok()) return state.SkipWithError("free failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapBestFitAllocFree)
    ->ArgNames({"fragments", "larger"})
    ->ArgsProduct({{16, 256, 4096}, {0, 1}})->MinTime(kMinTime);

// A working set of range(0) live blocks of assorted sizes: each step frees a
// random one and allocates a new one of another size, so the free list
// fragments and merges as it would under a real workload.
void BM_HeapAllocFreeMix(benchmark::State& state) {
  auto heap_or = Heap::Create(kHeapBytes);
  if (!heap_or.ok()) return state.SkipWithError("heap set-up failed");
  auto heap = std::move(heap_or).value();
  const size_t live = static_cast<size_t>(state.range(0));
  std::mt19937 rng(11);
  std::vector<void*> blocks(live);
  for (auto& b : blocks) {
    auto p = heap->Alloc(8 + rng() % 2000);
    if (!p.ok()) return state.SkipWithError("alloc failed");
    b = *p;
  }
  std::vector<uint32_t> picks(4096), sizes(4096);
  for (auto& p : picks) p = static_cast<uint32_t>(rng() % live);
  for (auto& s : sizes) s = 8 + rng() % 2000;
  size_t i = 0;
  for (auto _ : state) {
    size_t k = i++ & 4095;
    void*& b = blocks[picks[k]];
    if (!heap->Free(b).ok()) return state.SkipWithError("free failed");
    auto p = heap->Alloc(sizes[k]);
    if (!p.ok()) return state.SkipWithError("alloc failed");
    b = *p;
  }
  state.SetItemsProcessed(state.iterations());
  for (void* b : blocks) (void)heap->Free(b);
}
BENCHMARK(BM_HeapAllocFreeMix)->ArgName("live")->Arg(64)->Arg(1024)->Arg(8192)->MinTime(kMinTime);

// Virtual files of range(0) items of 64 bytes; range(1) = 1 gives the heap
// too little room, so the items live in a spill file behind the window.
class VirtualFileFixture {
 public:
  VirtualFileFixture(uint32_t items, bool spilled)
      : dir_("nxbench-vf"), store_(dir_.path()) {
    auto heap = Heap::Create(spilled ? 256u << 10 : kHeapBytes);
    if (!heap.ok()) return;
    heap_ = std::move(heap).value();
    auto f = VirtualFile::Create({heap_.get(), &store_, &vile_}, kItem, items);
    if (!f.ok()) return;
    file_ = std::move(f).value();
    std::vector<uint8_t> data(size_t{kItem} * items);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    if (!file_->Write(0, items, data.data()).ok()) file_.reset();
  }
  ~VirtualFileFixture() { file_.reset(); }

  static constexpr uint32_t kItem = 64;
  VirtualFile* file() { return file_.get(); }

 private:
  nx::testing::TempDir dir_;
  PosixSpillStore store_;
  VileAccount vile_;
  std::unique_ptr<Heap> heap_;
  std::unique_ptr<VirtualFile> file_;
};

void VirtualFileRead(benchmark::State& state, bool random) {
  const uint32_t items = static_cast<uint32_t>(state.range(0));
  const bool spilled = state.range(1) != 0;
  VirtualFileFixture fx(items, spilled);
  if (fx.file() == nullptr) return state.SkipWithError("virtual file set-up failed");
  if (fx.file()->spilled() != spilled) return state.SkipWithError("placement not as asked");
  std::vector<uint32_t> order(items);
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < items; ++i) order[i] = random ? rng() % items : i;
  uint8_t item[VirtualFileFixture::kItem];
  size_t i = 0;
  for (auto _ : state) {
    if (!fx.file()->Read(order[i], 1, item).ok()) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(item);
    if (++i == items) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * VirtualFileFixture::kItem);
}

void BM_VirtualFileSequentialRead(benchmark::State& state) { VirtualFileRead(state, false); }
void BM_VirtualFileRandomRead(benchmark::State& state) { VirtualFileRead(state, true); }

BENCHMARK(BM_VirtualFileSequentialRead)
    ->ArgNames({"items", "spilled"})
    ->Args({16384, 0})->Args({16384, 1})->Args({262144, 1})->MinTime(kMinTime);
BENCHMARK(BM_VirtualFileRandomRead)
    ->ArgNames({"items", "spilled"})
    ->Args({16384, 0})->Args({16384, 1})->Args({262144, 1})->MinTime(kMinTime);

}  // namespace
}  // namespace nx
