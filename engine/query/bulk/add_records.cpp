/*
 * Adds a run of supplied records to an open table as one unit of its log. AddRecords checks that
 * the table may take additions, marks it busy and hands the work to an Adder. The Adder opens a
 * record::LogBatch and pulls batches from the RecordSupply. It checks and completes each record,
 * then appends it behind a three-byte record number. Records denied after numbering are appended
 * as deletions once the supply ends. Then before_commit runs and the batch commits. Denied images
 * can be returned or written to a fresh denied-records table through AddUnchecked, which reruns
 * AddRecords with domain checks and fresh values turned off.
 */
#include "engine/query/bulk/add_records.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/base/byte_order.h"
#include "engine/env/progress_meter.h"
#include "engine/lock/holds.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/results/result_ops.h"
#include "engine/record/key_search.h"
#include "engine/record/record_image.h"
#include "engine/record/record_store.h"
#include "engine/table/element_types.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// Run refuses an add whose count plus the log's added and modified counts would reach this bound;
// e.g. a count of 10 with 5 added and 0 modified is compared as 15.
constexpr uint32_t kAddLimit = 0xFFFFFE;
// Input buffer size in bytes per supply call; Run fits kChunk / record_length whole records in it,
// at least one, so a 100-byte record gives 655 records per batch.
constexpr size_t kChunk = 65536;

// One unique element checked by the add: element number n (from 1), and
// the field behind it when it is a field (NULL values are not checked).
struct UniqueElement {
  size_t n = 0;
  const table::FieldInfo* field = nullptr;
  std::unordered_set<std::string> seen;  // values of this operation's records
};

// Element numbers run from 1: the first fields.size() are fields, the rest index key_elements
// after them. With 4 fields, n = 5 reads key_elements[0]. Run passes !fresh_values, so incremental
// fields are left out exactly when fresh values are assigned.
std::vector<UniqueElement> UniqueElements(const table::TableSchema& s, bool with_counted) {
  std::vector<UniqueElement> out;
  for (size_t n = 1; n <= s.element_count(); ++n) {
    bool is_field = n <= s.fields.size();
    table::KeyKind key = is_field ? s.fields[n - 1].key : s.key_elements[n - 1 - s.fields.size()].key;
    if (key != table::KeyKind::kUnique) continue;
    UniqueElement u;
    u.n = n;
    if (is_field) {
      u.field = &s.fields[n - 1];
      if (u.field->incremental && !with_counted) continue;  // fresh values are unique
    }
    out.push_back(std::move(u));
  }
  return out;
}

// Marks the table busy for the length of one bulk operation.
class BusyMark {
 public:
  // The flag is set for the object's lifetime and cleared in the destructor, so it drops on every
  // return path of AddRecords, including errors; copying is deleted so only one object clears it.
  explicit BusyMark(OpenTable& t) : t_(t) { t_.busy = true; }
  ~BusyMark() { t_.busy = false; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  OpenTable& t_;
};

// Used once per add: Run is called once, and the object keeps references to the table and options,
// so it must not outlive AddRecords.
class Adder {
 public:
  Adder(Context& cx, OpenTable& t, const AddOptions& o)
      : cx_(cx), t_(t), s_(t.schema), o_(o), batch_(cx, t) {}

  StatusOr<AddOutcome> Run(int64_t count, RecordSupply& supply) {
    // The batch begins before the change check and the snapshot, because the limit test below
    // reads the batch's snapshot header.
    NX_RETURN_IF_ERROR(batch_.Begin());
    NX_RETURN_IF_ERROR(lock::CheckChange(cx_, t_, lock::ChangeKind::kAdd, 0));
    const table::LogNumberHeader& snap = batch_.snapshot();
    if (static_cast<uint64_t>(count) + snap.added + snap.modified >= kAddLimit)
      return Status(Code::kLogOverflow);
    // Taken before anything is appended, so the unique checks compare against the table as the
    // operation found it, not against this operation's own added records.
    view_ = record::CurrentSnapshot(t_);
    unique_ = UniqueElements(s_, !o_.fresh_values);
    NX_RETURN_IF_ERROR(PrepareCounted());

    ProgressMeter progress(cx_, o_.progress_kind,
                           o_.progress_name.empty() ? t_.name.base : o_.progress_name,
                           static_cast<uint64_t>(count));
    const uint32_t rl = s_.record_length;
    const uint32_t sl = s_.stored_length();
    const size_t per_batch = std::max<size_t>(1, kChunk / rl);
    std::vector<uint8_t> in, stored;
    uint64_t taken = 0;
    bool first = true;
    while (taken < static_cast<uint64_t>(count)) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(per_batch, count - taken));
      in.assign(n * rl, 0);
      SupplyState st;
      st.record_length = rl;
      // Numbers continue from the batch's next header as it stands before this batch.
      st.first_record = batch_.next().highest + 1;
      st.surrogate = batch_.next().last_autoinc;
      st.counted = counted_;
      st.counted_maxima = maxima_;
      NX_ASSIGN_OR_RETURN(int64_t got, supply.Fill(first, in, st));
      first = false;
      // A negative answer from the supply ends the add, with that number used as the code.
      if (got < 0) return Status(static_cast<Code>(got));
      // Converts bytes to whole records, capped at the request: with rl 20, an answer of 50 gives
      // k = 2 and the extra 10 bytes are ignored; an answer under one record gives 0 and ends the
      // loop.
      size_t k = std::min<size_t>(static_cast<size_t>(got) / rl, n);
      if (k == 0) break;
      stored.assign(k * sl, 0);
      size_t j = 0;  // records of the batch that get a record number
      for (size_t i = 0; i < k; ++i) {
        std::span<uint8_t> rec(in.data() + i * rl, rl);
        NX_ASSIGN_OR_RETURN(bool withheld, Withhold(rec, supply.Refusal(i)));
        if (withheld) continue;
        // Withheld records take no number, but records denied inside Complete do. With highest 7
        // and three records where the second is withheld, the others get 8 and 9.
        uint32_t r = batch_.next().highest + 1 + static_cast<uint32_t>(j);
        uint8_t* out = stored.data() + j * sl;
        // Each stored slot holds the little-endian record number in its first three bytes and the
        // record image after it.
        StoreLe24(out, r);
        std::memcpy(out + 3, rec.data(), rl);
        // Complete works on the copy in stored, so canonising and assigned values land in what is
        // logged.
        NX_RETURN_IF_ERROR(Complete(r, std::span<uint8_t>(out + 3, rl)));
        ++j;
      }
      // Only the first j slots are appended; the slots left by withheld records stay unused.
      NX_RETURN_IF_ERROR(batch_.AppendAdded(stored, j));
      // taken counts every record read from the supply, withheld and denied ones included.
      taken += k;
      progress.Add(k);
    }
    // Reached only when the loop finishes or breaks; an early return above skips it.
    supply.Last();
    // Deletions come after every added batch, so each denied number is already in the log as
    // added.
    for (uint32_t r : denied_) NX_RETURN_IF_ERROR(batch_.AppendDeleted(r));
    if (o_.before_commit) NX_RETURN_IF_ERROR(o_.before_commit(denied_images_));
    NX_RETURN_IF_ERROR(batch_.Commit());
    batch_.Release();
    AddOutcome out;
    out.taken = static_cast<uint32_t>(taken);
    out.denied = static_cast<uint32_t>(denied_.size() + withheld_);
    return out;
  }

  const std::vector<std::vector<uint8_t>>& denied_images() const { return denied_images_; }

 private:
  // Whether the denied records' images are wanted (saved or handed out).
  bool KeepsImages() const {
    return o_.save_denied || o_.before_commit || o_.denied_images != nullptr;
  }

 public:

 private:
  // The counted fields and their current maxima (fresh values only).
  Status PrepareCounted() {
    for (size_t i = 0; i < s_.fields.size(); ++i) {
      const table::FieldInfo& f = s_.fields[i];
      if (!f.incremental) continue;
      CountedField c;
      c.element = static_cast<uint16_t>(i + 1);
      c.type = static_cast<uint16_t>(f.type);
      c.offset = f.offset;
      c.width = f.width;
      counted_.push_back(c);
      counted_index_.push_back(i);
      int64_t best = 0;
      if (o_.fresh_values) {
        NX_ASSIGN_OR_RETURN(auto m, record::CurrentKeySearch().MaxCounter(cx_, t_, i));
        if (m) best = *m;
      }
      maxima_.push_back(best);
    }
    return Status::Ok();
  }

  // A record the supply refused goes to the error callback first: 0 ends the
  // add with the refusal's code, 1 has the record checked as it now stands,
  // any other answer denies it before it gets a record number (nothing of it
  // is logged). Gives true for a record so denied.
  StatusOr<bool> Withhold(std::span<uint8_t> rec, const Status& refusal) {
    // With the domain check off, a refusal is ignored and the record goes on to Complete.
    // deny_fails turns any denial here into kUniqueKeyDoublet.
    if (refusal.ok() || !o_.check_domains) return false;
    ErrorFn fn = o_.error != nullptr ? o_.error : AbortOnError;
    int32_t answer = fn(static_cast<int16_t>(refusal.code()), rec.data(), o_.user);
    if (answer == 0) return refusal;
    if (answer == 1) return false;
    if (o_.deny_fails) return Status(Code::kUniqueKeyDoublet);
    ++withheld_;
    if (KeepsImages()) denied_images_.emplace_back(rec.begin(), rec.end());
    return true;
  }

  // Checks and completes record r in place; a denied record is noted.
  Status Complete(uint32_t r, std::span<uint8_t> rec) {
    bool denied = false;
    if (o_.check_domains) {
      for (;;) {
        Status d = record::CheckDomains(s_, rec);
        if (d.ok()) break;
        ErrorFn fn = o_.error != nullptr ? o_.error : AbortOnError;
        int32_t answer = fn(static_cast<int16_t>(d.code()), rec.data(), o_.user);
        if (answer == 0) return d;
        if (answer == 1) continue;
        denied = true;
        break;
      }
    }
    if (!denied) {
      record::Canonise(s_, rec);
      NX_RETURN_IF_ERROR(AssignValues(rec));
      NX_ASSIGN_OR_RETURN(bool unique, Unique(rec));
      denied = !unique;
    }
    if (denied) {
      if (o_.deny_fails) return Status(Code::kUniqueKeyDoublet);
      denied_.push_back(r);
      if (KeepsImages()) denied_images_.emplace_back(rec.begin(), rec.end());
      return Status::Ok();
    }
    for (UniqueElement& u : unique_) {
      std::span<const uint8_t> v = record::KeyValue(s_, u.n, rec);
      if (u.field != nullptr && table::IsNull(u.field->type, u.field->null_char, v)) continue;
      u.seen.emplace(reinterpret_cast<const char*>(v.data()), v.size());
    }
    return Status::Ok();
  }

  // With fresh values the surrogate becomes next.last_autoinc + 1 and the header is advanced, e.g.
  // 41 gives 42. With kept values the header follows the largest value brought, compared as signed
  // 32-bit. Each counted field becomes its running maximum + 1, at least 1: a maximum of 3 gives 4
  // and -5 gives 1.
  Status AssignValues(std::span<uint8_t> rec) {
    table::LogNumberHeader& next = batch_.next();
    if (s_.autoinc_field >= 0) {
      const table::FieldInfo& f = s_.fields[static_cast<size_t>(s_.autoinc_field)];
      uint8_t* at = rec.data() + f.offset;
      if (o_.fresh_values) {
        uint32_t last = static_cast<uint32_t>(next.last_autoinc);
        if (last >= 0xFFFFFFFEu) return Status(Code::kAutoincOverflow, f.name);
        next.last_autoinc = static_cast<int32_t>(last + 1);
        StoreLe32(at, last + 1);
      } else {
        int32_t brought = static_cast<int32_t>(LoadLe32(at));
        if (brought > next.last_autoinc) next.last_autoinc = brought;
      }
    }
    // Kept values leave the counted fields as the supply brought them.
    if (!o_.fresh_values) return Status::Ok();
    for (size_t c = 0; c < counted_.size(); ++c) {
      const table::FieldInfo& f = s_.fields[counted_index_[c]];
      int64_t v = maxima_[c] + 1;
      if (v < 1) v = 1;
      if (v > table::IncrementalLimit(f.type)) return Status(Code::kAutoincOverflow, f.name);
      table::StoreCounter(f.type, v, rec.subspan(f.offset, f.width));
      maxima_[c] = v;
    }
    return Status::Ok();
  }

  // False when a unique value repeats one of the table's (as the operation
  // found it) or one of an earlier record of the operation.
  StatusOr<bool> Unique(std::span<const uint8_t> rec) {
    for (UniqueElement& u : unique_) {
      std::span<const uint8_t> v = record::KeyValue(s_, u.n, rec);
      if (u.field != nullptr && table::IsNull(u.field->type, u.field->null_char, v)) continue;
      if (u.seen.count(std::string(reinterpret_cast<const char*>(v.data()), v.size())) != 0)
        return false;
      NX_ASSIGN_OR_RETURN(uint32_t found,
                          record::CurrentKeySearch().FindEqual(cx_, t_, u.n, v, 0, view_));
      if (found != 0) return false;
    }
    return true;
  }

  Context& cx_;
  OpenTable& t_;
  const table::TableSchema& s_;
  const AddOptions& o_;
  record::LogBatch batch_;
  // Set once in Run and used by every FindEqual, so no lookup sees this operation's records.
  record::LogSnapshot view_;
  std::vector<UniqueElement> unique_;
  std::vector<CountedField> counted_;
  std::vector<size_t> counted_index_;
  std::vector<int64_t> maxima_;
  std::vector<uint32_t> denied_;
  // Counted in AddOutcome::denied with denied_, but never logged.
  size_t withheld_ = 0;  // denied before they got a record number
  std::vector<std::vector<uint8_t>> denied_images_;
};

}  // namespace

// Answers 0 to everything, so any refusal or domain failure ends the add with its code.
int32_t AbortOnError(int16_t, void*, void*) { return 0; }

StatusOr<AddOutcome> AddRecords(Context& cx, int handle, int64_t count, RecordSupply& supply,
                                const AddOptions& options) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  // A busy table is allowed only to a caller that marked it busy itself.
  if (t->read_only || t->const_only || !t->log_present || (t->flags & open_flags::kNoAdd) ||
      (t->busy && !options.caller_marked_busy))
    return Status(Code::kNotAllowed);
  // Returns before the busy mark and before any supply call.
  if (count <= 0) return AddOutcome{};
  std::optional<BusyMark> busy;
  if (!options.caller_marked_busy) busy.emplace(*t);
  Adder adder(cx, *t, options);
  auto out = adder.Run(count, supply);
  if (!out.ok()) return out.status();
  // Copied only after a successful commit; a failed add leaves the caller's vector untouched.
  if (options.denied_images != nullptr) *options.denied_images = adder.denied_images();
  if (options.save_denied && out->denied > 0) {
    // The add stands; a failed save is reported by the I/O layer and leaves
    // no `PROBLEM` behind.
    SaveDenied(cx, handle, adder.denied_images()).IgnoreError();
  }
  return out;
}

namespace {

// The images of a denied-records table, handed out as they are.
class ImageSupply : public RecordSupply {
 public:
  explicit ImageSupply(const std::vector<std::span<const uint8_t>>& images) : images_(images) {}
  // The first flag is ignored. Images shorter than a record leave the zero-filled tail Run
  // prepared, and longer ones are cut to record_length. Once the images run out it answers 0,
  // which ends the supply.
  StatusOr<int64_t> Fill(bool, std::span<uint8_t> buffer, const SupplyState& st) override {
    size_t n = 0;
    while ((n + 1) * st.record_length <= buffer.size() && next_ < images_.size()) {
      std::span<const uint8_t> img = images_[next_++];
      std::copy_n(img.begin(), std::min<size_t>(img.size(), st.record_length),
                  buffer.begin() + static_cast<std::ptrdiff_t>(n * st.record_length));
      ++n;
    }
    return static_cast<int64_t>(n * st.record_length);
  }

 private:
  // A reference, so the vector of spans must outlive the supply.
  const std::vector<std::span<const uint8_t>>& images_;
  size_t next_ = 0;
};

// Domain checks are off, so no error callback runs, and values are kept as brought; unique keys
// are still checked. save_denied stays off, so this never recurses into SaveDenied.
Status AddUnchecked(Context& cx, int problem, const std::vector<std::span<const uint8_t>>& images) {
  ImageSupply supply(images);
  AddOptions o;
  o.check_domains = false;
  o.fresh_values = false;
  NX_RETURN_IF_ERROR(AddRecords(cx, problem, static_cast<int64_t>(images.size()), supply, o).status());
  return record::FlushTable(cx, problem);
}

}  // namespace

Status AddDeniedRecord(Context& cx, int problem, std::span<const uint8_t> record) {
  return AddUnchecked(cx, problem, {record});
}

Status SaveDenied(Context& cx, int handle, const std::vector<std::vector<uint8_t>>& records) {
  const std::string name = ProblemTableName(cx);
  NX_ASSIGN_OR_RETURN(int problem, CreateDeniedTable(cx, handle, name));
  std::vector<std::span<const uint8_t>> images(records.begin(), records.end());
  // The table is closed even after a failed add. The add's failure wins over the close's, and on
  // either failure the table is deleted by name.
  Status s = AddUnchecked(cx, problem, images);
  Status closed = table::CloseTable(cx, problem);
  if (s.ok()) s = closed;
  if (!s.ok()) DeleteDeniedTable(cx, name);
  return s;
}

Status StampPhoto(Context& cx, int handle, void* stamp) {
  if (stamp == nullptr) return Status::Ok();
  return CreateEmpty(cx, nullptr, stamp, handle, 0, 4);
}

StatusOr<int32_t> AddRecordsExport(Context& cx, int16_t table, int32_t count,
                                   RecordSupply* supply, ErrorFn error, void* user,
                                   bool save_denied, bool pure, void* stamp) {
  // The stamp is cleared before any check, so a failed call leaves it zeroed.
  if (stamp != nullptr) ResultRecord(stamp).Zero();
  if (supply == nullptr) return Status(Code::kInvalidOperand);
  AddOptions o;
  // The pure form drops the caller's callback, so AbortOnError ends the add at the first domain
  // failure; deny_fails makes any denial fail it, and nothing is saved.
  o.error = pure ? nullptr : error;
  o.user = user;
  o.deny_fails = pure;
  o.save_denied = !pure && save_denied;
  NX_ASSIGN_OR_RETURN(AddOutcome out, AddRecords(cx, table, count, *supply, o));
  NX_RETURN_IF_ERROR(StampPhoto(cx, table, stamp));
  return pure ? 0 : static_cast<int32_t>(out.denied);
}

}  // namespace nx::query
