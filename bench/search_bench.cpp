// Key search over an indexed table of 100,000 records: equality and ranges
// through the key's index, and the same equality on a field without an index
// (every record read) for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/base/byte_order.h"
#include "nxcore.h"

namespace nx::bench {
namespace {

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kDistinct = 1000;  // key values 0..999, 100 records each

// Elements: 1 "K" dword key with duplicates (record i holds i % 1000),
// 2 "R" dword without key (the same value), 3 "Name" char 12.
class SearchTable {
 public:
  // The table, built once per program in a directory of its own, which is
  // removed when the program ends (nothing of the engine is called then).
  static SearchTable& Get() {
    static SearchTable table;
    return table;
  }
  const std::string& name() const { return name_; }
  int32_t error() const { return error_; }
  const char* failed_step() const { return step_; }

 private:
  SearchTable() : dir_(std::make_unique<EngineDir>("nxbench-search")) {
    name_ = dir_->Join("parts");
    Build();
  }
  void Build() {
    EngineSession session;
    if (!session.ok()) return Fail("NXINIT", session.code());
    TNxElement e[3] = {Field("K", 8, 0, 0x01), Field("R", 8, 0, 0x00),
                       Field("Name", 0, 12, 0x00)};
    int16_t h = -1;
    int32_t rc = NXTABLECREATE(name_.c_str(), e, 3, "", "", "", 0, &h);
    if (rc < 0) return Fail("NXTABLECREATE", rc);
    int32_t length = 0;
    NXTABLERECORDLEN(h, &length);
    std::vector<uint8_t> rec(static_cast<size_t>(length));
    for (uint32_t i = 0; i < kRecords; ++i) {
      NXNULLRECORD(h, rec.data());
      StoreLe32(rec.data() + e[0].Offset, i % kDistinct);
      StoreLe32(rec.data() + e[1].Offset, i % kDistinct);
      NXSTRINGTOCHARS(reinterpret_cast<char*>(rec.data() + e[2].Offset), "part", 12);
      rc = NXRECORDADD(h, rec.data());
      if (rc < 0) return Fail("NXRECORDADD", rc);
    }
    NXTABLECLOSE(h);
    rc = NXUPDATETABLE(name_.c_str(), "", "", 1, 0);  // fold the log, build the index
    if (rc < 0) return Fail("NXUPDATETABLE", rc);
  }
  void Fail(const char* step, int32_t code) {
    step_ = step;
    error_ = code;
  }

  std::unique_ptr<EngineDir> dir_;
  std::string name_;
  int32_t error_ = 0;
  const char* step_ = "";
};

// Opens the shared table in a context of the benchmark's own.
class OpenSearchTable {
 public:
  explicit OpenSearchTable(benchmark::State& state) : state_(state) {
    const SearchTable& t = table_;
    if (t.error() != 0 || *t.failed_step() != '\0') {
      state.SkipWithError(t.error() == 0
                              ? (std::string(t.failed_step()) + " is not in this build").c_str()
                              : Failed(t.failed_step(), t.error()).c_str());
    } else if (!session_.ok()) {
      state.SkipWithError(Failed("NXINIT", session_.code()).c_str());
    } else if (int32_t rc = NXTABLEOPEN(t.name().c_str(), "", "", 0, &handle_); rc < 0) {
      state.SkipWithError(Failed("NXTABLEOPEN", rc).c_str());
    } else {
      ok_ = true;
    }
  }
  ~OpenSearchTable() {
    if (ok_) NXTABLECLOSE(handle_);
  }
  bool ok() const { return ok_; }
  int16_t handle() const { return handle_; }

  // One search; false (with the benchmark stopped) on failure or an
  // unexpected count.
  bool Search(int16_t key, uint8_t condition, uint32_t a, uint32_t b, int32_t expect) {
    TSAB sab{};
    TSAB* r = NXSEARCH(nullptr, &sab, handle_, key, condition, &a, &b);
    if (r == nullptr) {
      state_.SkipWithError(Failed("NXSEARCH", sab.Code).c_str());
      return false;
    }
    int32_t count = sab.ItemCount;
    NXCLEARRESULTS(&sab);
    if (count != expect) {
      state_.SkipWithError(("NXSEARCH found " + std::to_string(count)).c_str());
      return false;
    }
    return true;
  }

 private:
  benchmark::State& state_;
  // Built (under a context of its own, ended again) before this benchmark's
  // context starts, so the build never ends the benchmark's context.
  const SearchTable& table_ = SearchTable::Get();
  EngineSession session_;
  int16_t handle_ = -1;
  bool ok_ = false;
};

void BM_KeySearchEqual(benchmark::State& state) {
  OpenSearchTable t(state);
  if (!t.ok()) return;
  const int16_t element = static_cast<int16_t>(state.range(0));
  uint32_t v = 0;
  for (auto _ : state) {
    if (!t.Search(element, EQUAL, v, 0, kRecords / kDistinct)) return;
    v = (v + 37) % kDistinct;
  }
  state.SetItemsProcessed(state.iterations());
}
// element 1: through the index; element 2: no index, every record read.
BENCHMARK(BM_KeySearchEqual)->ArgName("element")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(kMinTime);

// IN_RANGE over range(0) consecutive key values (range(0) * 100 records).
void BM_KeySearchRange(benchmark::State& state) {
  OpenSearchTable t(state);
  if (!t.ok()) return;
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const int32_t expect = static_cast<int32_t>(width * (kRecords / kDistinct));
  uint32_t lo = 0;
  for (auto _ : state) {
    if (!t.Search(1, IN_RANGE, lo, lo + width - 1, expect)) return;
    lo = (lo + 13) % (kDistinct - width + 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeySearchRange)->ArgName("values")->Arg(10)->Arg(500)->Unit(benchmark::kMicrosecond)->MinTime(kMinTime);

}  // namespace
}  // namespace nx::bench
