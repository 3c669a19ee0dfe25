// Bulk adds through the exports: NXADDRECORDS and NXPUREADDRECORDS of N
// records into a fresh table with a unique text key, a counted key and a
// surrogate field, against N single NXRECORDADD calls on the same layout.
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

// "Code" char 12 unique, "Qty" int, "Num" long counted key, "Id" dword
// surrogate, "Price" double (NULL allowed).
struct Layout {
  uint16_t code = 0, qty = 0;
  int32_t length = 0;
};

int32_t CreateTable(const std::string& name, int16_t* handle, Layout* layout) {
  TNxElement e[5] = {Field("Code", 0, 12, 0x02), Field("Qty", 3, 0, 0x00),
                     Field("Num", 7, 0, 0x42), Field("Id", 8, 0, 0x03),
                     Field("Price", 11, 0, 0x80)};
  int32_t rc = NXTABLECREATE(name.c_str(), e, 5, "", "", "", 0, handle);
  if (rc < 0) return rc;
  layout->code = e[0].Offset;
  layout->qty = e[1].Offset;
  return NXTABLERECORDLEN(*handle, &layout->length);
}

struct Feed {
  int16_t handle = -1;
  Layout layout;
  uint32_t next = 1, total = 0;
  std::vector<uint8_t> null_record;
};

void Fill(Feed& f, uint8_t* rec) {
  std::memcpy(rec, f.null_record.data(), f.null_record.size());
  std::string code = "P" + std::to_string(f.next);
  NXSTRINGTOCHARS(reinterpret_cast<char*>(rec + f.layout.code), code.c_str(), 12);
  StoreLe16(rec + f.layout.qty, static_cast<uint16_t>(f.next % 100));
  ++f.next;
}

int32_t Supply(int32_t mode, APARM* p, void* user) {
  auto* f = static_cast<Feed*>(user);
  if (mode == ADD_LAST) return 0;
  uint32_t n = 0;
  auto* out = static_cast<uint8_t*>(p->Buffer);
  while ((n + 1) * p->RecordLength <= p->Size && f->next <= f->total) {
    Fill(*f, out + n * p->RecordLength);
    ++n;
  }
  return static_cast<int32_t>(n * p->RecordLength);
}

// range(0) records per iteration into a fresh table; range(1): 0 bulk add,
// 1 pure bulk add, 2 one NXRECORDADD per record, 3 a load into the constant
// part (NXLOADRECORDS; the indexes are not built).
void BM_BulkAdd(benchmark::State& state) {
  EngineDir dir("nxbench-bulk");
  EngineSession session;
  if (!session.ok()) return state.SkipWithError(Failed("NXINIT", session.code()).c_str());
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const int64_t how = state.range(1);
  int tables = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Feed f;
    int32_t rc = CreateTable(dir.Join("bulk" + std::to_string(tables++)), &f.handle, &f.layout);
    if (rc < 0) return state.SkipWithError(Failed("NXTABLECREATE", rc).c_str());
    f.null_record.resize(static_cast<size_t>(f.layout.length));
    NXNULLRECORD(f.handle, f.null_record.data());
    f.total = n;
    state.ResumeTiming();
    if (how == 3) {
      // The load opens the table by its name.
      state.PauseTiming();
      NXTABLECLOSE(f.handle);
      state.ResumeTiming();
      const std::string name = dir.Join("bulk" + std::to_string(tables - 1));
      rc = NXLOADRECORDS(name.c_str(), "", "", static_cast<int32_t>(n), Supply, nullptr, &f, 0);
      state.PauseTiming();
      if (rc == 0) rc = NXTABLEOPEN(name.c_str(), "", "", 0, &f.handle);
      state.ResumeTiming();
    } else if (how == 0) {
      rc = NXADDRECORDS(f.handle, static_cast<int32_t>(n), Supply, nullptr, &f, 0);
    } else if (how == 1) {
      rc = NXPUREADDRECORDS(f.handle, static_cast<int32_t>(n), Supply, &f);
    } else {
      std::vector<uint8_t> rec(f.null_record.size());
      for (uint32_t i = 0; i < n && rc >= 0; ++i) {
        Fill(f, rec.data());
        rc = NXRECORDADD(f.handle, rec.data());
      }
      if (rc > 0) rc = 0;  // NXRECORDADD gives the new record's number
    }
    state.PauseTiming();
    if (rc != 0) return state.SkipWithError(Failed("add", rc).c_str());
    NXTABLECLOSE(f.handle);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BulkAdd)
    ->ArgNames({"records", "how"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({10000, 2})
    ->Args({100000, 3})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinTime);

}  // namespace
}  // namespace nx::bench
