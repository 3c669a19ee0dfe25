// The cost of one change, one unique-checked add and one lookup by key as the
// modification log grows: 1,000, 10,000 and 100,000 log entries over a
// constant part of 10,000 records with a unique 10-character text key. Each
// should cost the same at every log length.
//
// The table of each log length is built once per program: the constant part
// with the key made unique afterwards (NXCHANGEKEYTYPE), then the log copied
// in whole (NXTABLELOGWRITE) from a twin table without the key, whose own
// changes need no unique checks; half the entries are adds, half are
// modifications of constant-part records, so that every entry leaves a live
// record in the log. Every benchmark runs a fixed number of iterations, so
// that its own changes leave the log length nearly as it was.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/base/byte_order.h"
#include "nxcore.h"

namespace nx::bench {
namespace {

constexpr uint32_t kConstRecords = 10000;
constexpr int kIterations = 200;
constexpr int kLookups = 20000;

// "K" char 10 (unique in the keyed table), "V" double, "N" long.
struct Layout {
  uint16_t key = 0, value = 0, number = 0;
  int32_t length = 0;
};

std::string KeyText(uint32_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%08u", i);
  return buf;
}

void FillRecord(int16_t h, const Layout& l, uint32_t i, double v, std::vector<uint8_t>& rec) {
  NXNULLRECORD(h, rec.data());
  NXSTRINGTOCHARS(reinterpret_cast<char*>(rec.data() + l.key), KeyText(i).c_str(), 10);
  std::memcpy(rec.data() + l.value, &v, sizeof v);
  StoreLe32(rec.data() + l.number, i);
}

struct Images {
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

int32_t CollectImages(const void* chunk, int32_t length, void* user) {
  auto* im = static_cast<Images*>(user);
  const auto* p = static_cast<const uint8_t*>(chunk);
  im->bytes.insert(im->bytes.end(), p, p + length);
  return 0;
}

int32_t GiveImages(void* user, int32_t wanted, void* buffer) {
  auto* im = static_cast<Images*>(user);
  size_t n = std::min(static_cast<size_t>(wanted), im->bytes.size() - im->at);
  std::memcpy(buffer, im->bytes.data() + im->at, n);
  im->at += n;
  return static_cast<int32_t>(n);
}

// A keyed table whose log holds |entries| entries.
class LogTable {
 public:
  static LogTable& Get(uint32_t entries) {
    static std::map<uint32_t, std::unique_ptr<LogTable>> tables;
    auto& t = tables[entries];
    if (!t) t.reset(new LogTable(entries));
    return *t;
  }
  const std::string& name() const { return name_; }
  const Layout& layout() const { return layout_; }
  uint32_t entries() const { return entries_; }
  std::string error() const { return error_; }

 private:
  explicit LogTable(uint32_t entries)
      : entries_(entries), dir_(std::make_unique<EngineDir>("nxbench-digest")) {
    name_ = dir_->Join("keyed");
    EngineSession session;
    if (!session.ok()) {
      error_ = Failed("NXINIT", session.code());
      return;
    }
    Build();
  }

  int32_t Create(const std::string& name, int16_t* h) {
    TNxElement e[3] = {Field("K", 0, 10, 0x00), Field("V", 11, 0, 0x00), Field("N", 7, 0, 0x00)};
    int32_t rc = NXTABLECREATE(name.c_str(), e, 3, "", "", "", 0, h);
    if (rc < 0) return rc;
    layout_ = {e[0].Offset, e[1].Offset, e[2].Offset, 0};
    return NXTABLERECORDLEN(*h, &layout_.length);
  }

  // A table of the constant records, folded.
  bool MakeConstPart(const std::string& name) {
    int16_t h = -1;
    if (int32_t rc = Create(name, &h); rc < 0) return Fail("NXTABLECREATE", rc);
    std::vector<uint8_t> rec(static_cast<size_t>(layout_.length));
    for (uint32_t i = 1; i <= kConstRecords; ++i) {
      FillRecord(h, layout_, i, 1.0, rec);
      if (int32_t rc = NXRECORDADD(h, rec.data()); rc < 0) return Fail("NXRECORDADD", rc);
    }
    NXTABLECLOSE(h);
    if (int32_t rc = NXUPDATETABLE(name.c_str(), "", "", 1, 0); rc < 0)
      return Fail("NXUPDATETABLE", rc);
    return true;
  }

  void Build() {
    const std::string twin = dir_->Join("twin");
    if (!MakeConstPart(name_) || !MakeConstPart(twin)) return;
    if (int32_t rc = NXCHANGEKEYTYPE(name_.c_str(), "", "", 1, 2, 0, 0); rc < 0)
      return (void)Fail("NXCHANGEKEYTYPE", rc);
    // The twin's log: adds of new keys and modifications of constant records.
    int16_t h = -1;
    if (int32_t rc = NXTABLEOPEN(twin.c_str(), "", "", 0, &h); rc < 0)
      return (void)Fail("NXTABLEOPEN", rc);
    std::vector<uint8_t> rec(static_cast<size_t>(layout_.length));
    for (uint32_t i = 0; i < entries_; ++i) {
      if (i % 2 == 0) {
        FillRecord(h, layout_, kConstRecords + 1 + i / 2, 2.0, rec);
        if (int32_t rc = NXRECORDADD(h, rec.data()); rc < 0)
          return (void)Fail("NXRECORDADD", rc);
      } else {
        uint32_t r = 1 + (i / 2) % kConstRecords;
        FillRecord(h, layout_, r, 3.0 + i, rec);
        if (int32_t rc = NXRECORDMODIFY(h, static_cast<int32_t>(r), rec.data()); rc < 0)
          return (void)Fail("NXRECORDMODIFY", rc);
      }
    }
    std::vector<uint8_t> log(6ull * entries_);
    int32_t next = 0;
    int32_t got = NXTABLEDIFFREAD(h, 0, log.data(), static_cast<int32_t>(log.size()), &next);
    if (got != static_cast<int32_t>(log.size())) return (void)Fail("NXTABLEDIFFREAD", got);
    Images images;
    if (int32_t rc = NXTABLERECSREAD(h, log.data(), got, CollectImages, &images); rc < 0)
      return (void)Fail("NXTABLERECSREAD", rc);
    NXTABLECLOSE(h);
    int16_t k = -1;
    if (int32_t rc = NXTABLEOPEN(name_.c_str(), "", "", 0, &k); rc < 0)
      return (void)Fail("NXTABLEOPEN", rc);
    int32_t end = 0;
    int32_t rc = NXTABLELOGWRITE(k, 32, &end, log.data(), got, GiveImages, &images);
    NXTABLECLOSE(k);
    if (rc < 0) return (void)Fail("NXTABLELOGWRITE", rc);
    ok_ = true;
  }

  bool Fail(const char* step, int32_t code) {
    error_ = Failed(step, code);
    return false;
  }

  uint32_t entries_;
  std::unique_ptr<EngineDir> dir_;
  std::string name_;
  Layout layout_;
  std::string error_;
  bool ok_ = false;
};

// The table of range(0) log entries, opened in a context of the benchmark's own.
class OpenLogTable {
 public:
  explicit OpenLogTable(benchmark::State& state)
      : table_(LogTable::Get(static_cast<uint32_t>(state.range(0)))) {
    if (!table_.error().empty()) {
      state.SkipWithError(table_.error().c_str());
    } else if (!session_.ok()) {
      state.SkipWithError(Failed("NXINIT", session_.code()).c_str());
    } else if (int32_t rc = NXTABLEOPEN(table_.name().c_str(), "", "", 0, &handle_); rc < 0) {
      state.SkipWithError(Failed("NXTABLEOPEN", rc).c_str());
    } else {
      ok_ = true;
      rec_.resize(static_cast<size_t>(table_.layout().length));
      // Not timed: the context's first look at the log reads it whole.
      TSAB sab{};
      if (NXSEARCH(nullptr, &sab, handle_, 1, EQUAL, "K00000001", nullptr) != nullptr)
        NXCLEARRESULTS(&sab);
    }
  }
  ~OpenLogTable() {
    if (ok_) NXTABLECLOSE(handle_);
  }
  bool ok() const { return ok_; }
  int16_t handle() const { return handle_; }
  const Layout& layout() const { return table_.layout(); }
  std::vector<uint8_t>& rec() { return rec_; }

 private:
  LogTable& table_;
  EngineSession session_;
  int16_t handle_ = -1;
  bool ok_ = false;
  std::vector<uint8_t> rec_;
};

// One modification of a field (the unique key unchanged but checked) of a
// constant-part record the log already modified: at every log length the
// same work, a record's version in the log replaced by a newer one.
void BM_LogDigestChange(benchmark::State& state) {
  OpenLogTable t(state);
  if (!t.ok()) return;
  // Modified constant records lie below entries / 2.
  const uint32_t modified = std::min(kConstRecords, static_cast<uint32_t>(state.range(0)) / 2);
  uint32_t r = 7;
  for (auto _ : state) {
    FillRecord(t.handle(), t.layout(), r, 5.0, t.rec());
    int32_t rc = NXRECORDMODIFY(t.handle(), static_cast<int32_t>(r), t.rec().data());
    if (rc < 0) return state.SkipWithError(Failed("NXRECORDMODIFY", rc).c_str());
    r = 1 + (r + 7919) % modified;
  }
}

// One add of a record with a new value of the unique key.
void BM_LogDigestUniqueAdd(benchmark::State& state) {
  OpenLogTable t(state);
  if (!t.ok()) return;
  static uint32_t next = 50000000;
  for (auto _ : state) {
    FillRecord(t.handle(), t.layout(), next++, 6.0, t.rec());
    int32_t rc = NXRECORDADD(t.handle(), t.rec().data());
    if (rc < 0) return state.SkipWithError(Failed("NXRECORDADD", rc).c_str());
  }
}

// One lookup by the unique key and the read of the record found, alternately
// of a record added in the log and of a constant-part record modified in the
// log: at every log length the same work, that of records the log holds.
// Lookups leave the log as it is, so they run many iterations.
void BM_LogDigestLookup(benchmark::State& state) {
  OpenLogTable t(state);
  if (!t.ok()) return;
  const uint32_t entries = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> out(t.rec().size() + 4);
  uint32_t i = 0;
  for (auto _ : state) {
    // Adds of the log carry keys above the constant part; modified constant
    // records lie below entries / 2.
    uint32_t key = i % 2 == 0 ? kConstRecords + 1 + (i * 31) % (entries / 2)
                              : 1 + (i * 17) % std::min(kConstRecords, entries / 2);
    char text[10];  // the key in the element's layout: blank-padded
    NXSTRINGTOCHARS(text, KeyText(key).c_str(), sizeof text);
    uint32_t handle = 0;
    int32_t rc = NXRECORDBYUNIQ(nullptr, t.handle(), 1, text, &handle);
    if (rc < 0 || handle == 0)
      return state.SkipWithError(Failed("NXRECORDBYUNIQ", rc < 0 ? rc : -1).c_str());
    rc = NXREADRECORDBYHANDLE(t.handle(), handle, out.data());
    if (rc < 0) return state.SkipWithError(Failed("NXREADRECORDBYHANDLE", rc).c_str());
    ++i;
  }
}

// One equality search on the unique key (a record set of one record).
void BM_LogDigestSearch(benchmark::State& state) {
  OpenLogTable t(state);
  if (!t.ok()) return;
  const uint32_t entries = static_cast<uint32_t>(state.range(0));
  uint32_t i = 0;
  for (auto _ : state) {
    char text[11];
    std::snprintf(text, sizeof text, "%s",
                  KeyText(kConstRecords + 1 + (i++ * 31) % (entries / 2)).c_str());
    TSAB sab{};
    if (NXSEARCH(nullptr, &sab, t.handle(), 1, EQUAL, text, nullptr) == nullptr)
      return state.SkipWithError(Failed("NXSEARCH", sab.Code).c_str());
    int32_t count = sab.ItemCount;
    NXCLEARRESULTS(&sab);
    if (count != 1) return state.SkipWithError(Failed("NXSEARCH count", count).c_str());
  }
}

#define NX_LOG_SIZES ->ArgName("log")->Arg(1000)->Arg(10000)->Arg(100000)
BENCHMARK(BM_LogDigestChange) NX_LOG_SIZES->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogDigestUniqueAdd) NX_LOG_SIZES->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogDigestLookup) NX_LOG_SIZES->Iterations(kLookups)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogDigestSearch) NX_LOG_SIZES->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nx::bench
