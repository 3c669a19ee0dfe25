/*
 * Applies a caller's change callback to every record of a record set, or deletes every record of a
 * set, writing the result as one batch into the table's modification log. ModifyRecords first runs
 * each member through the modify and error callbacks into a spill-backed work file without the log
 * header lock. It then begins a LogBatch, checks under its lock that the set's stamp still matches
 * the table and that the log has room, runs the unique-key check over the work file and appends
 * the accepted images. A busy table is refused, and BusyMark keeps the table busy for the whole
 * operation, so a nested modify or delete of the same table from a callback gets kNotAllowed.
 * Denied images are saved to a problem table only after the batch is committed and released.
 */
#include "engine/query/bulk/modify_records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/progress_meter.h"
#include "engine/lock/holds.h"
#include "engine/lock/set_holds.h"
#include "engine/mem/virtual_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/results/content.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/search/search.h"
#include "engine/record/key_search.h"
#include "engine/record/log_view.h"
#include "engine/record/record_image.h"
#include "engine/record/record_store.h"
#include "engine/table/element_types.h"
#include "engine/table/table_files.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// Ceiling on log entries. With 16777200 changes already in the log, a set of 15 members reaches
// 16777215 and is refused with kLogOverflow.
constexpr uint32_t kChangeLimit = 0xFFFFFF;
constexpr int kProgressProcessing = 0;  // "Table %s data processing . . ."

// Two stamps match only when every counter, the slot and the generation agree. Any difference
// means the table changed since the set was made.
bool SameStamp(const SabStamp& a, const SabStamp& b) {
  return a.highest == b.highest && a.log_length == b.log_length && a.added == b.added &&
         a.deleted == b.deleted && a.modified == b.modified && a.slot == b.slot &&
         a.generation == b.generation;
}

// Sets the table's busy flag for its scope and clears it on every exit path, including early error
// returns. Copying is deleted so the flag is cleared exactly once.
class BusyMark {
 public:
  explicit BusyMark(OpenTable& t) : t_(t) { t_.busy = true; }
  ~BusyMark() { t_.busy = false; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  OpenTable& t_;
};

// The record set of a change: its table and members.
struct SetOfChange {
  int handle = -1;
  OpenTable* table = nullptr;
  SabStamp stamp;
  std::vector<uint8_t> members;
  int32_t count = 0;
};

// Accepts only a result holding a record set; anything else gives the caller's code, which differs
// between modify and delete. The member bitmap is left empty here and loaded later by the caller.
StatusOr<SetOfChange> TakeSet(Context& cx, void* set, Code not_a_set) {
  ResultRecord r(set);
  if (!r.has_content() || r.kind() != kKindRecordSet) return Status(not_a_set);
  SetOfChange out;
  out.handle = r.table();
  NX_ASSIGN_OR_RETURN(out.table, table::TableRegistry::Find(cx, out.handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *out.table));
  out.stamp = r.stamp();
  out.count = r.count();
  return out;
}

// Under the batch's header lock: the set's stamp is the table's state, the
// log has room for |count| more entries, and the holds allow the change.
Status CheckUnderLock(Context& cx, record::LogBatch& batch, SetOfChange& s, void* set,
                      lock::SetChange kind, bool* table_held_by_me = nullptr) {
  // The callbacks ran without the lock, so the set is compared with the table again here. A change
  // by anyone since the set was made gives kObsoleteOperand.
  NX_ASSIGN_OR_RETURN(SabStamp now, CurrentStamp(cx, *s.table));
  if (!SameStamp(now, s.stamp)) return Status(Code::kObsoleteOperand);
  const table::LogNumberHeader& h = batch.snapshot();
  if (static_cast<uint64_t>(s.count) + h.added + h.deleted + h.modified >= kChangeLimit)
    return Status(Code::kLogOverflow);
  return lock::CheckSetChange(cx, set, kind, true, table_held_by_me);
}

struct UniqueElement {
  size_t n = 0;
  const table::FieldInfo* field = nullptr;
};

// Element numbers are 1-based, fields first and then key elements. Unique incremental fields are
// skipped. Key elements carry a null field pointer, so the later null test applies only to fields.
std::vector<UniqueElement> UniqueElements(const table::TableSchema& s) {
  std::vector<UniqueElement> out;
  for (size_t n = 1; n <= s.element_count(); ++n) {
    bool is_field = n <= s.fields.size();
    table::KeyKind key = is_field ? s.fields[n - 1].key : s.key_elements[n - 1 - s.fields.size()].key;
    if (key != table::KeyKind::kUnique) continue;
    if (is_field && s.fields[n - 1].incremental) continue;
    out.push_back({n, is_field ? &s.fields[n - 1] : nullptr});
  }
  return out;
}

// Holds the work file of changed images (a 3-byte record number followed by the record) and, for
// each record number, the image's position in that file. Collect must run before Write.
class Modifier {
 public:
  Modifier(Context& cx, SetOfChange& s, ModifyFn modify, ErrorFn error, void* user, bool pure)
      : cx_(cx), s_(s), t_(*s.table), schema_(t_.schema), modify_(modify),
        error_(pure || error == nullptr ? AbortOnError : error), user_(user), pure_(pure) {}

  // Step one: every member through the callbacks into the work file.
  Status Collect() {
    const uint32_t sl = schema_.stored_length();
    VirtualFileEnv env{&cx_.main_heap(), &cx_.spill_store(), &cx_.vile()};
    NX_ASSIGN_OR_RETURN(work_, VirtualFile::Create(env, sl, 0, 1));
    NX_ASSIGN_OR_RETURN(SearchView view, OpenView(cx_, s_.handle, &s_.stamp));
    ProgressMeter progress(cx_, kProgressProcessing, t_.name.base,
                           static_cast<uint64_t>(std::max(0, s_.count)));
    std::vector<uint8_t> image(sl);
    std::vector<uint8_t> pending;  // images waiting for one append
    uint32_t pending_n = 0;
    // Images are buffered so that each Append carries up to 64 KiB. With a stored length of 300
    // that is 218 images, and at least one when an image is larger.
    const uint32_t per_append = std::max<uint32_t>(1, 65536 / sl);
    NX_RETURN_IF_ERROR(ForEachRecord(
        cx_, view, &s_.members, [&](uint32_t r, std::span<const uint8_t> stored) -> Status {
          std::copy(stored.begin(), stored.end(), image.begin());
          // The first three bytes are overwritten with the record number, so CheckUnique can tell
          // which record an image belongs to.
          StoreLe24(image.data(), r);
          NX_RETURN_IF_ERROR(Change(r, std::span<uint8_t>(image).subspan(3)));
          pending.insert(pending.end(), image.begin(), image.end());
          // This is the position the image will take once the pending buffer is appended. It is
          // computed before pending_n is incremented.
          index_[r] = work_->count() + pending_n;
          if (++pending_n == per_append) {
            NX_RETURN_IF_ERROR(work_->Append(pending_n, pending.data()));
            pending.clear();
            pending_n = 0;
          }
          progress.Add(1);
          return Status::Ok();
        }));
    if (pending_n > 0) NX_RETURN_IF_ERROR(work_->Append(pending_n, pending.data()));
    return Status::Ok();
  }

  // Step two, under the header lock: the unique check, then the images that
  // pass into the log.
  Status Write(record::LogBatch& batch) {
    const uint32_t n = work_->count();
    // Every image starts accepted; CheckUnique may clear entries. Write then skips the cleared
    // ones and counts only the rest in written_.
    accepted_.assign(n, true);
    NX_RETURN_IF_ERROR(CheckUnique());
    const uint32_t sl = schema_.stored_length();
    const uint32_t per_chunk = std::max<uint32_t>(1, 65536 / sl);
    std::vector<uint8_t> chunk, out;
    for (uint32_t first = 0; first < n; first += per_chunk) {
      uint32_t k = std::min(per_chunk, n - first);
      chunk.resize(static_cast<size_t>(k) * sl);
      NX_RETURN_IF_ERROR(work_->Read(first, k, chunk.data()));
      out.clear();
      size_t m = 0;
      for (uint32_t i = 0; i < k; ++i) {
        const uint8_t* img = chunk.data() + static_cast<size_t>(i) * sl;
        if (!accepted_[first + i]) {
          // Denied images are kept without their record-number prefix, as plain records for the
          // problem table.
          if (save_denied_) refused_.emplace_back(img + 3, img + sl);
          continue;
        }
        out.insert(out.end(), img, img + sl);
        ++m;
      }
      NX_RETURN_IF_ERROR(batch.AppendModified(out, m));
      written_ += static_cast<uint32_t>(m);
    }
    return Status::Ok();
  }

  void set_save_denied(bool on) { save_denied_ = on; }
  uint32_t written() const { return written_; }
  const std::vector<std::vector<uint8_t>>& refused() const { return refused_; }

 private:
  // The callbacks on record r until its image is accepted.
  Status Change(uint32_t r, std::span<uint8_t> rec) {
    // The surrogate field's bytes are kept and put back after the callbacks, so whatever the
    // callback writes there is discarded.
    std::vector<uint8_t> surrogate;
    if (schema_.autoinc_field >= 0) {
      const table::FieldInfo& f = schema_.fields[static_cast<size_t>(schema_.autoinc_field)];
      surrogate.assign(rec.begin() + f.offset, rec.begin() + f.offset + f.width);
    }
    for (;;) {
      // After a denial the modify callback gets the image as it last left it, not the stored
      // original.
      if (modify_(static_cast<int32_t>(r), rec.data(), user_) == 0)
        return Status(Code::kIoError);  // the caller's stop: -1
      bool again = false;
      for (;;) {
        record::Canonise(schema_, rec);
        Status d = record::CheckDomains(schema_, rec);
        if (d.ok()) break;
        int32_t answer = error_(static_cast<int16_t>(d.code()), rec.data(), user_);
        if (answer == 0) return d;
        // Answer 1 canonises and checks the same image again. Any answer other than 0 and 1 sends
        // the record back through the modify callback.
        if (answer == 1) continue;
        again = true;
        break;
      }
      if (!again) break;
    }
    if (!surrogate.empty()) {
      const table::FieldInfo& f = schema_.fields[static_cast<size_t>(schema_.autoinc_field)];
      std::copy(surrogate.begin(), surrogate.end(), rec.begin() + f.offset);
    }
    return Status::Ok();
  }

  // Repeats whole passes until one pass refuses nothing. Refusing an image keeps its record's old
  // value, and that value can collide with an image accepted earlier on the assumption that the
  // value was being given up.
  Status CheckUnique() {
    std::vector<UniqueElement> unique = UniqueElements(schema_);
    if (unique.empty()) return Status::Ok();
    const uint32_t n = work_->count();
    const uint32_t sl = schema_.stored_length();
    record::LogSnapshot view = record::CurrentSnapshot(t_);
    std::vector<uint8_t> img(sl), other(sl);
    for (bool changed = true; changed;) {
      changed = false;
      std::vector<std::unordered_set<std::string>> seen(unique.size());
      for (uint32_t i = 0; i < n; ++i) {
        if (!accepted_[i]) continue;
        NX_RETURN_IF_ERROR(work_->Read(i, 1, img.data()));
        uint32_t r = LoadLe24(img.data());
        auto rec = std::span<const uint8_t>(img).subspan(3);
        bool refused = false;
        for (size_t u = 0; u < unique.size() && !refused; ++u) {
          std::span<const uint8_t> v = record::KeyValue(schema_, unique[u].n, rec);
          const table::FieldInfo* f = unique[u].field;
          // Null values of fields never conflict; key elements are always compared.
          if (f != nullptr && table::IsNull(f->type, f->null_char, v)) continue;
          std::string key(reinterpret_cast<const char*>(v.data()), v.size());
          // When two images in this change ask for the same value, the later one in work-file
          // order is refused.
          if (seen[u].count(key) != 0) {
            refused = true;
            break;
          }
          // Looks up the record in the table that currently holds the value; 0 means none does.
          NX_ASSIGN_OR_RETURN(uint32_t holder, record::CurrentKeySearch().FindEqual(
                                                   cx_, t_, unique[u].n, v, r, view));
          if (holder == 0) continue;
          auto it = index_.find(holder);
          // A holder outside the change, or one whose image was refused, keeps its value, so this
          // image loses.
          if (it == index_.end() || !accepted_[it->second]) {
            refused = true;  // the holder keeps the value
            break;
          }
          NX_RETURN_IF_ERROR(work_->Read(it->second, 1, other.data()));
          std::span<const uint8_t> theirs =
              record::KeyValue(schema_, unique[u].n, std::span<const uint8_t>(other).subspan(3));
          // A holder inside the change gives up the value only if its new image has a different
          // one. Swaps pass this way: record 5 changing A to B and record 9 changing B to A are
          // both accepted while neither is refused.
          if (std::equal(theirs.begin(), theirs.end(), v.begin(), v.end())) refused = true;
        }
        if (refused) {
          // In pure mode a single conflict fails the whole operation before anything is written to
          // the log.
          if (pure_) return Status(Code::kUniqueKeyDoublet);
          accepted_[i] = false;
          changed = true;
          continue;
        }
        for (size_t u = 0; u < unique.size(); ++u) {
          std::span<const uint8_t> v = record::KeyValue(schema_, unique[u].n, rec);
          seen[u].emplace(reinterpret_cast<const char*>(v.data()), v.size());
        }
      }
    }
    return Status::Ok();
  }

  Context& cx_;
  SetOfChange& s_;
  OpenTable& t_;
  const table::TableSchema& schema_;
  ModifyFn modify_;
  ErrorFn error_;
  void* user_;
  bool pure_;
  bool save_denied_ = false;
  std::unique_ptr<VirtualFile> work_;
  // Filled during Collect. CheckUnique uses it to reach the new image of a record that holds a
  // conflicting value.
  std::unordered_map<uint32_t, uint32_t> index_;  // record number -> work item
  std::vector<bool> accepted_;
  std::vector<std::vector<uint8_t>> refused_;
  uint32_t written_ = 0;
};

}  // namespace

StatusOr<int32_t> ModifyRecords(Context& cx, void* set, ModifyFn modify, ErrorFn error,
                                void* user, bool save_denied, bool pure, void* stamp) {
  // The stamp is zeroed before any check, so it stays zero when the call fails.
  if (stamp != nullptr) ResultRecord(stamp).Zero();
  if (modify == nullptr || set == nullptr) return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(SetOfChange s, TakeSet(cx, set, Code::kInvalidOperand));
  OpenTable& t = *s.table;
  if (t.read_only || t.const_only || !t.log_present || t.busy || t.no_write_password ||
      (t.flags & open_flags::kNoModify))
    return Status(Code::kNotAllowed);
  // An empty set changes nothing but still gets a stamp.
  if (s.count <= 0) {
    NX_RETURN_IF_ERROR(StampPhoto(cx, s.handle, stamp));
    return 0;
  }
  NX_ASSIGN_OR_RETURN(s.members, LoadContent(cx, ResultRecord(set)));
  uint32_t written = 0;
  std::vector<std::vector<uint8_t>> refused;
  {
    BusyMark busy(t);
    Modifier m(cx, s, modify, error, user, pure);
    m.set_save_denied(save_denied && !pure);
    // Collect runs before Begin, so the callbacks run without the header lock held. The stamp
    // check under the lock catches any change made meanwhile.
    NX_RETURN_IF_ERROR(m.Collect());
    record::LogBatch batch(cx, t);
    NX_RETURN_IF_ERROR(batch.Begin());
    NX_RETURN_IF_ERROR(CheckUnderLock(cx, batch, s, set, lock::SetChange::kModify));
    NX_RETURN_IF_ERROR(m.Write(batch));
    NX_RETURN_IF_ERROR(batch.Commit());
    batch.Release();
    written = m.written();
    // The denied images are copied out before the scope ends, so they are saved after the busy
    // flag is cleared.
    refused = m.refused();
  }
  NX_RETURN_IF_ERROR(StampPhoto(cx, s.handle, stamp));
  // The change stands; a failed save is reported by the I/O layer and leaves
  // no `PROBLEM` behind.
  if (!refused.empty()) SaveDenied(cx, s.handle, refused).IgnoreError();
  // The denied members are the ones not written: a set of 10 with 7 written gives 3.
  return pure ? 0 : s.count - static_cast<int32_t>(written);
}

StatusOr<int32_t> DeleteRecords(Context& cx, void* set) {
  if (set == nullptr) return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(SetOfChange s, TakeSet(cx, set, Code::kInvalidOperandType));
  // Unlike ModifyRecords, an empty set returns before the permission checks.
  if (s.count <= 0) return 0;
  OpenTable& t = *s.table;
  if (t.read_only || t.const_only || !t.log_present || t.busy || t.no_write_password ||
      (t.flags & open_flags::kNoDelete))
    return Status(Code::kNotAllowed);
  NX_ASSIGN_OR_RETURN(s.members, LoadContent(cx, ResultRecord(set)));
  BusyMark busy(t);
  record::LogBatch batch(cx, t);
  NX_RETURN_IF_ERROR(batch.Begin());
  bool table_held_by_me = false;
  NX_RETURN_IF_ERROR(
      CheckUnderLock(cx, batch, s, set, lock::SetChange::kDelete, &table_held_by_me));
  record::LogSnapshot view = record::CurrentSnapshot(t);
  std::vector<uint32_t> gone;
  // Record numbers index a bitmap with 8 records per byte. The scan stops at the table's highest
  // record or at the end of the bitmap, whichever comes first.
  for (uint32_t r = 1; r <= view.highest && r / 8 < s.members.size(); ++r) {
    if (!TestBit(s.members, r)) continue;
    // Records already deleted are skipped, so the result counts only new deletions: 5 members with
    // 2 already deleted give 3.
    if (record::FindVersion(t, r, view).kind == record::Version::kDeleted) continue;
    NX_RETURN_IF_ERROR(batch.AppendDeleted(r));
    gone.push_back(r);
  }
  NX_RETURN_IF_ERROR(batch.Commit());
  // The deletions stand; hold marks left on deleted records hold nothing.
  for (uint32_t r : gone) lock::ForgetRecord(cx, t, r).IgnoreError();
  batch.Release();
  // The holds are the caller's business while it holds the table; otherwise
  // the operation took the table for itself and the set's holds end with it
  // (held mark included). The deletions stand whatever the release gives.
  if (!table_held_by_me) lock::ReleaseResults(cx, set).IgnoreError();
  return static_cast<int32_t>(gone.size());
}

}  // namespace nx::query
