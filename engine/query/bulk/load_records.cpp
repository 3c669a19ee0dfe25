#include "engine/query/bulk/load_records.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/progress_meter.h"
#include "engine/io/files.h"
#include "engine/log/file_switch.h"
#include "engine/log/new_file.h"
#include "engine/query/index/exclusive_table.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/record/key_search.h"
#include "engine/record/record_image.h"
#include "engine/record/record_store.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/element_types.h"
#include "engine/table/table_generation.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

using table::FileType;

constexpr uint32_t kLoadLimit = 0xFFFFFE;
constexpr size_t kChunk = 65536;
constexpr const char* kNewIndexExt = ".LA$";  // the new index file of a load

// The table opened by name for the load, closed at the end.
class LoadedTable {
 public:
  explicit LoadedTable(Context& cx) : cx_(cx) {}
  ~LoadedTable() {
    if (handle_ >= 0) table::CloseTable(cx_, handle_).IgnoreError();
  }
  Status Open(std::string_view name, const char* rp, const char* wp) {
    NX_ASSIGN_OR_RETURN(handle_, table::OpenTableByName(cx_, name, rp, wp, 0));
    NX_ASSIGN_OR_RETURN(t_, table::TableRegistry::Find(cx_, handle_));
    return table::EnsureFiles(cx_, *t_);
  }
  Status Close() {
    int h = handle_;
    handle_ = -1;
    return table::CloseTable(cx_, h);
  }
  int handle() const { return handle_; }
  OpenTable& table() { return *t_; }

 private:
  Context& cx_;
  int handle_ = -1;
  OpenTable* t_ = nullptr;
};

// `PROBLEMi`: made at the first denied record; saving stops at its first
// failure.
class DeniedLoadTable {
 public:
  DeniedLoadTable(Context& cx, int handle) : cx_(cx), handle_(handle) {}
  ~DeniedLoadTable() {
    if (problem_ >= 0) table::CloseTable(cx_, problem_).IgnoreError();
  }
  void Save(std::span<const uint8_t> rec) {
    if (stopped_) return;
    if (problem_ < 0) {
      auto h = CreateDeniedTable(cx_, handle_, Name());
      if (!h.ok()) {
        stopped_ = true;
        return;
      }
      problem_ = *h;
    }
    if (!AddDeniedRecord(cx_, problem_, rec).ok()) stopped_ = true;
  }
  void Finish() {
    if (problem_ < 0) return;
    // Saving is best effort: the load goes on whatever happens here.
    table::CloseTable(cx_, problem_).IgnoreError();
    problem_ = -1;
  }

 private:
  std::string Name() const { return cx_.net_dir() + "PROBLEMi"; }
  Context& cx_;
  int handle_;
  int problem_ = -1;
  bool stopped_ = false;
};

}  // namespace

StatusOr<int32_t> LoadRecords(Context& cx, std::string_view name, const char* read_password,
                              const char* write_password, int32_t count, RecordSupply* supply,
                              ErrorFn error, void* user, bool save_denied,
                              int progress_kind) {
  if (count <= 0) return 0;
  if (supply == nullptr) return Status(Code::kInvalidOperand);
  LoadedTable lt(cx);
  NX_RETURN_IF_ERROR(lt.Open(name, read_password, write_password));
  OpenTable& t = lt.table();
  if (t.read_only || t.no_write_password || t.busy || (t.flags & open_flags::kNoAdd))
    return Status(Code::kNotAllowed);
  if (t.log_present) NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  if (t.log_present && t.log.entries() != 0) return Status(Code::kNotAllowed);
  const uint32_t n0 = t.const_count;
  if (static_cast<uint64_t>(count) > kLoadLimit - std::min(n0, kLoadLimit))
    return Status(Code::kLogOverflow);
  const table::TableSchema& s = t.schema;

  // Counted fields and their maxima, the surrogate counter.
  std::vector<CountedField> counted;
  std::vector<size_t> counted_index;
  std::vector<int64_t> maxima;
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const table::FieldInfo& f = s.fields[i];
    if (!f.incremental) continue;
    counted.push_back({static_cast<uint16_t>(i + 1), static_cast<uint16_t>(f.type), f.offset,
                       f.width});
    counted_index.push_back(i);
    NX_ASSIGN_OR_RETURN(auto m, record::CurrentKeySearch().MaxCounter(cx, t, i));
    maxima.push_back(m ? *m : 0);
  }
  int32_t last_autoinc = t.log_present ? t.log.last_autoinc : t.const_autoinc;

  // The data and index files, written here; the table's own handles are
  // closed meanwhile and opened again at the end.
  NX_RETURN_IF_ERROR(table::CloseDataFiles(cx, t));
  struct Reopen {
    Context& cx;
    OpenTable& t;
    ~Reopen() { table::OpenDataFiles(cx, t).IgnoreError(); }
  } reopen{cx, t};
  ScopedFile ndt(cx);
  NX_RETURN_IF_ERROR(ndt.Open(t.name.PathOf(FileType::kConstPart), os::Access::kReadWrite));
  NX_ASSIGN_OR_RETURN(uint64_t ndt_len, io::FileSize(cx, ndt.id()));
  if (ndt_len < table::ConstPartHeader::kSize) return Status(Code::kDataFileCorrupted);
  uint8_t head[table::ConstPartHeader::kSize];
  NX_RETURN_IF_ERROR(io::ReadExactAt(cx, ndt.id(), 0, head));
  NX_ASSIGN_OR_RETURN(table::ConstPartHeader ch, table::ConstPartHeader::Decode(head));
  std::vector<uint8_t> old_addresses;
  {
    ScopedFile nas(cx);
    NX_RETURN_IF_ERROR(nas.Open(t.name.PathOf(FileType::kIndex), os::Access::kReadOnly));
    NX_ASSIGN_OR_RETURN(IndexHeader ih, ReadIndexHeader(cx, nas.id()));
    if (ih.record_count != n0) return Status(Code::kFilesMismatch);
    old_addresses.resize(4ull * n0);
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, nas.id(), IndexHeader::kSize, old_addresses));
    NX_RETURN_IF_ERROR(nas.Close());
  }

  // The commit point is a file switch: the records go past the end of the
  // data file (which the switch cuts back unless it commits), the record
  // address table into a new index file, and the headers of the data file
  // and of the log ride along as patches. A process killed at any point
  // leaves the table as it was or wholly loaded.
  log::SwitchPlan plan;
  plan.files.push_back({kNewIndexExt, ".NAS", ""});
  plan.cuts.push_back({".NDT", ndt_len});
  log::FileSwitch sw(cx, t.name, plan);
  NX_RETURN_IF_ERROR(sw.Begin());
  bool switched = false;
  struct Abandon {
    log::FileSwitch& sw;
    bool& switched;
    ~Abandon() {
      if (!switched) sw.Abandon().IgnoreError();  // the load's own failure is the result
    }
  } abandon{sw, switched};

  DeniedLoadTable problem(cx, lt.handle());
  ErrorFn on_error = error != nullptr ? error : AbortOnError;
  const uint32_t rl = s.record_length;
  const uint32_t sl = s.stored_length();
  const size_t per_batch = std::max<size_t>(1, kChunk / rl);
  std::vector<uint8_t> in, stored(sl), out;
  std::vector<uint32_t> addresses;
  uint64_t at = ndt_len;
  uint32_t n = n0;
  int32_t denied = 0;
  int64_t taken = 0;
  bool first = true;
  ProgressMeter progress(cx, progress_kind, t.name.base, static_cast<uint64_t>(count));

  Status s_load = [&]() -> Status {
    while (taken < count) {
      size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(per_batch),
                                                          count - taken));
      in.assign(want * rl, 0);
      SupplyState st;
      st.record_length = rl;
      st.first_record = n + 1;
      st.surrogate = last_autoinc;
      st.counted = counted;
      st.counted_maxima = maxima;
      NX_ASSIGN_OR_RETURN(int64_t got, supply->Fill(first, in, st));
      first = false;
      if (got < 0) return Status(static_cast<Code>(got));
      size_t k = std::min<size_t>(static_cast<size_t>(got) / rl, want);
      if (k == 0) break;
      out.clear();
      for (size_t i = 0; i < k; ++i) {
        std::span<uint8_t> rec(in.data() + i * rl, rl);
        bool deny = false;
        Status refusal = supply->Refusal(i);
        for (;;) {
          Status d = refusal.ok() ? record::CheckDomains(s, rec) : refusal;
          refusal = Status::Ok();
          if (d.ok()) break;
          int32_t answer = on_error(static_cast<int16_t>(d.code()), rec.data(), user);
          if (answer == 0) return d;
          if (answer == 1) continue;
          deny = true;
          break;
        }
        if (deny) {
          ++denied;
          if (save_denied) problem.Save(rec);
          continue;
        }
        record::Canonise(s, rec);
        if (s.autoinc_field >= 0) {
          const table::FieldInfo& f = s.fields[static_cast<size_t>(s.autoinc_field)];
          uint32_t last = static_cast<uint32_t>(last_autoinc);
          if (last >= 0xFFFFFFFEu) return Status(Code::kAutoincOverflow, f.name);
          last_autoinc = static_cast<int32_t>(last + 1);
          StoreLe32(rec.data() + f.offset, last + 1);
        }
        for (size_t c = 0; c < counted.size(); ++c) {
          const table::FieldInfo& f = s.fields[counted_index[c]];
          int64_t v = std::max<int64_t>(1, maxima[c] + 1);
          if (v > table::IncrementalLimit(f.type)) return Status(Code::kAutoincOverflow, f.name);
          table::StoreCounter(f.type, v, rec.subspan(f.offset, f.width));
          maxima[c] = v;
        }
        ++n;
        StoreLe24(stored.data(), n);
        std::memcpy(stored.data() + 3, rec.data(), rl);
        std::vector<uint8_t> packed = record::PackRecord(s, stored);
        record::ScrambleRecord(packed, t.crypto_token, n, sl);
        if (at + packed.size() > 0xFFFFFFFFull) return Status(Code::kRecordTooLong);
        addresses.push_back(static_cast<uint32_t>(at));
        out.insert(out.end(), packed.begin(), packed.end());
        at += packed.size();
      }
      if (!out.empty()) NX_RETURN_IF_ERROR(io::WriteAt(cx, ndt.id(), at - out.size(), out));
      taken += static_cast<int64_t>(k);
      progress.Add(k);
    }
    return Status::Ok();
  }();
  if (s_load.ok()) supply->Last();
  problem.Finish();
  if (!s_load.ok()) return s_load;
  if (n == n0) return denied;  // nothing loaded: the switch is abandoned

  Status s_end = [&]() -> Status {
    NX_RETURN_IF_ERROR(io::Flush(cx, ndt.id()));
    NX_RETURN_IF_ERROR(ndt.Close());
    // The new index file: the header (incomplete), the old and the new
    // addresses, cleared key descriptors: the indexes are built again.
    log::NewFile nas(cx, sw.PathOf(kNewIndexExt));
    NX_RETURN_IF_ERROR(nas.Create());
    IndexHeader nh;
    nh.record_count = n;
    nh.element_count = static_cast<uint16_t>(s.element_count());
    uint8_t ib[IndexHeader::kSize];
    nh.EncodeTo(ib);
    NX_RETURN_IF_ERROR(nas.Append(ib));
    for (size_t i = 0; i < old_addresses.size(); i += kChunk)
      NX_RETURN_IF_ERROR(nas.Append(std::span<const uint8_t>(old_addresses).subspan(
          i, std::min(kChunk, old_addresses.size() - i))));
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < addresses.size(); i += kChunk / 4) {
      size_t m = std::min(kChunk / 4, addresses.size() - i);
      buf.assign(m * 4, 0);
      for (size_t j = 0; j < m; ++j) StoreLe32(buf.data() + 4 * j, addresses[i + j]);
      NX_RETURN_IF_ERROR(nas.Append(buf));
    }
    buf.assign(IndexKeyDescriptor::kSize * s.element_count(), 0);
    NX_RETURN_IF_ERROR(nas.Append(buf));
    NX_RETURN_IF_ERROR(nas.Finish());

    std::vector<log::FilePatch> patches;
    ch.record_count = n;
    ch.last_autoinc = last_autoinc;
    ch.EncodeTo(head);
    patches.push_back({".NDT", 0, std::vector<uint8_t>(std::begin(head), std::end(head))});
    if (t.log_present) {
      table::LogNumberHeader lh;
      lh.highest = n;
      lh.last_autoinc = last_autoinc;
      uint8_t lb[table::LogNumberHeader::kSize];
      lh.EncodeTo(lb);
      patches.push_back({".NDN", 0, std::vector<uint8_t>(std::begin(lb), std::end(lb))});
    }
    sw.SetPatches(std::move(patches));
    return sw.Commit();
  }();
  if (!s_end.ok()) return s_end;  // the switch is abandoned: the table as before
  switched = true;
  // The load stands: a step of the switch left undone is finished by the
  // reopen (its recovery) or by the next open of the table; the failure has
  // reached the I/O failure callback.
  sw.Complete().IgnoreError();
  // Results taken before the load are obsolete.
  table::RaiseTableGeneration(t.name);
  return denied;
}

}  // namespace nx::query
