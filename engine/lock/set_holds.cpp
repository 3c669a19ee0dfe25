#include "engine/lock/set_holds.h"

#include <algorithm>
#include <vector>

#include "engine/lock/lock_file.h"
#include "engine/lock/lock_state.h"
#include "engine/query/results/content.h"
#include "engine/query/results/cursor.h"
#include "engine/query/results/result_record.h"
#include "engine/record/log_view.h"
#include "engine/table/table_registry.h"

namespace nx::lock {

using namespace internal;

namespace {

using Bitmap = std::vector<uint8_t>;

// A record set, its table and its members.
struct SetView {
  query::ResultRecord rec{nullptr};
  OpenTable* table = nullptr;
};

StatusOr<SetView> ViewSet(Context& cx, void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  query::ResultRecord r(record);
  if (!r.has_content() || r.kind() != query::kKindRecordSet)
    return Status(Code::kInvalidOperandType);
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, r.table()));
  return SetView{r, t};
}

uint8_t At(const Bitmap& b, size_t i) { return i < b.size() ? b[i] : 0; }

// True when a & b & ~c has a bit set (c may be shorter: missing bytes are 0).
bool AnyAndNot(const Bitmap& a, const Bitmap& b, const Bitmap* c) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t not_c = c == nullptr ? 0xFF : static_cast<uint8_t>(~At(*c, i));
    if (a[i] & b[i] & not_c) return true;
  }
  return false;
}

// The lock files' bitmaps under a taken lock state.
struct LockBits {
  Bitmap shared, own;
};
StatusOr<LockBits> ReadLockBits(Context& cx, LockState& st) {
  LockBits b;
  NX_ASSIGN_OR_RETURN(b.shared, ReadBitmap(cx, st.shared()));
  NX_ASSIGN_OR_RETURN(b.own, ReadBitmap(cx, st.own()));
  return b;
}

// The lock bits, after reclaiming dead users' holds when another user's
// holds meet the set.
StatusOr<LockBits> LockBitsAfterReclaim(Context& cx, LockState& st, const Bitmap& set) {
  NX_ASSIGN_OR_RETURN(LockBits b, ReadLockBits(cx, st));
  if (!AnyAndNot(set, b.shared, &b.own)) return b;
  NX_ASSIGN_OR_RETURN(bool any, st.Reclaim());
  if (!any) return b;
  return ReadLockBits(cx, st);
}

// Writes new lock bitmaps, the own one first (a crash in between leaves a
// bit in the own file only, which the owner's next open or a reclaim takes
// out). When the shared write fails the own file gets its old bits back.
Status WriteLockBits(Context& cx, LockState& st, const LockBits& before, const LockBits& after) {
  NX_RETURN_IF_ERROR(WriteBitmap(cx, st.own(), after.own));
  Status s = WriteBitmap(cx, st.shared(), after.shared);
  if (!s.ok()) WriteBitmap(cx, st.own(), before.own).IgnoreError();  // the first failure is the news
  return s;
}

// Members of |set| that no longer exist (above the highest record number or
// deleted) leave it. REQUIRES: the table's log header fresh.
Status DropMissing(Context& cx, OpenTable& t, Bitmap& set, bool* dropped) {
  NX_RETURN_IF_ERROR(record::SyncLogCache(cx, t));
  const record::LogSnapshot now = record::CurrentSnapshot(t);
  *dropped = false;
  for (size_t i = 0; i < set.size(); ++i) {
    if (set[i] == 0) continue;
    for (int bit = 0; bit < 8; ++bit) {
      if (!(set[i] & (1u << bit))) continue;
      uint64_t r = i * 8 + static_cast<uint64_t>(bit);
      if (r == 0 || r > now.highest ||
          record::FindVersion(t, static_cast<uint32_t>(r), now).kind ==
              record::Version::kDeleted) {
        set[i] = static_cast<uint8_t>(set[i] & ~(1u << bit));
        *dropped = true;
      }
    }
  }
  return Status::Ok();
}

// Gives the set new members (count and open cursor follow).
Status StoreMembers(Context& cx, query::ResultRecord& r, Bitmap set) {
  int64_t n = static_cast<int64_t>(CountBits(set));
  Bitmap copy = r.open() != nullptr ? set : Bitmap{};
  NX_RETURN_IF_ERROR(query::StoreContent(cx, r, std::move(set)));
  r.set_count(n);
  if (r.open() != nullptr) query::RefreshMembers(*r.open(), copy, n);
  return Status::Ok();
}

}  // namespace

Status HoldResults(Context& cx, void* record) {
  NX_ASSIGN_OR_RETURN(SetView v, ViewSet(cx, record));
  if (v.rec.held()) return Status::Ok();
  if (!MayHold(*v.table)) return Status(Code::kNotAllowed);
  NX_ASSIGN_OR_RETURN(Bitmap set, query::LoadContent(cx, v.rec));
  if (CountBits(set) == 0 || !v.table->network) {
    v.rec.set_held(true);
    return Status::Ok();
  }
  LockState st(cx, *v.table);
  NX_RETURN_IF_ERROR(st.Take(false));
  NX_RETURN_IF_ERROR(CheckTableFree(st, /*other_only=*/false));
  NX_ASSIGN_OR_RETURN(LockBits before, LockBitsAfterReclaim(cx, st, set));
  Bitmap existing = set;
  bool dropped = false;
  NX_RETURN_IF_ERROR(DropMissing(cx, *v.table, existing, &dropped));
  if (dropped) return Status(Code::kRecordDeleted);
  if (AnyAndNot(set, before.own, nullptr)) return Status(Code::kRecordsLockedTwice);
  if (AnyAndNot(set, before.shared, &before.own)) return Status(Code::kRecordLocked);
  LockBits after = before;
  // Every member lies within the bitmaps: it exists, so it is at most the
  // highest record number they are sized to.
  for (size_t i = 0; i < set.size() && i < after.own.size(); ++i) {
    after.own[i] |= set[i];
    after.shared[i] |= set[i];
  }
  NX_RETURN_IF_ERROR(WriteLockBits(cx, st, before, after));
  v.rec.set_held(true);
  return Status::Ok();
}

Status ReleaseResults(Context& cx, void* record) {
  NX_ASSIGN_OR_RETURN(SetView v, ViewSet(cx, record));
  if (!v.table->network) {
    v.rec.set_held(false);
    return Status::Ok();
  }
  NX_ASSIGN_OR_RETURN(Bitmap set, query::LoadContent(cx, v.rec));
  LockState st(cx, *v.table);
  NX_RETURN_IF_ERROR(st.Take(false));
  NX_RETURN_IF_ERROR(CheckTableFree(st, /*other_only=*/true));
  NX_ASSIGN_OR_RETURN(LockBits before, ReadLockBits(cx, st));
  // Only this user's holds end: a member held by another user keeps its
  // shared bit.
  LockBits after = before;
  bool any = false;
  for (size_t i = 0; i < set.size() && i < after.own.size(); ++i) {
    uint8_t mine = set[i] & after.own[i];
    if (mine == 0) continue;
    any = true;
    after.own[i] = static_cast<uint8_t>(after.own[i] & ~mine);
    if (i < after.shared.size()) after.shared[i] = static_cast<uint8_t>(after.shared[i] & ~mine);
  }
  if (any) NX_RETURN_IF_ERROR(WriteLockBits(cx, st, before, after));
  v.rec.set_held(false);
  return Status::Ok();
}

Status HoldFreeRecords(Context& cx, int handle, void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_ASSIGN_OR_RETURN(SetView v, ViewSet(cx, record));
  if (t != v.table && !table::SameTable(t->name, v.table->name))
    return Status(Code::kOperandTablesDiffer);
  if (!MayHold(*t)) return Status(Code::kNotAllowed);
  if (v.rec.held()) return Status::Ok();
  NX_ASSIGN_OR_RETURN(Bitmap set, query::LoadContent(cx, v.rec));
  const Bitmap original = set;
  bool dropped = false;
  if (!t->network) {
    // Nothing to hold: the set keeps the members that still exist.
    NX_RETURN_IF_ERROR(DropMissing(cx, *t, set, &dropped));
    NX_RETURN_IF_ERROR(StoreMembers(cx, v.rec, std::move(set)));
    v.rec.set_held(true);
    return Status::Ok();
  }
  LockState st(cx, *t);
  NX_RETURN_IF_ERROR(st.Take(false));
  NX_RETURN_IF_ERROR(CheckTableFree(st, /*other_only=*/false));
  NX_ASSIGN_OR_RETURN(LockBits before, LockBitsAfterReclaim(cx, st, set));
  NX_RETURN_IF_ERROR(DropMissing(cx, *t, set, &dropped));
  LockBits after = before;
  for (size_t i = 0; i < set.size(); ++i) {
    set[i] = static_cast<uint8_t>(set[i] & ~At(before.shared, i));  // held by some user
    if (i < after.own.size()) {
      after.own[i] |= set[i];
      after.shared[i] |= set[i];
    }
  }
  if (set != original) {
    // The set is stored first: a failure there leaves the lock files as
    // they were.
    NX_RETURN_IF_ERROR(StoreMembers(cx, v.rec, set));
  }
  Status s = WriteLockBits(cx, st, before, after);
  if (!s.ok()) {
    if (set != original) StoreMembers(cx, v.rec, original).IgnoreError();  // the write failure is the news
    return s;
  }
  v.rec.set_count(static_cast<int64_t>(CountBits(set)));
  v.rec.set_held(true);
  return Status::Ok();
}

StatusOr<bool> WhoHoldsSet(Context& cx, void* record, Holder* out) {
  NX_ASSIGN_OR_RETURN(SetView v, ViewSet(cx, record));
  if (!v.table->network) return false;
  NX_ASSIGN_OR_RETURN(Bitmap set, query::LoadContent(cx, v.rec));
  return WhoHoldsAny(cx, v.table->name, set, out);
}

Status CheckSetChange(Context& cx, void* record, SetChange kind, bool header_held,
                      bool* table_held_by_me) {
  if (table_held_by_me != nullptr) *table_held_by_me = false;
  NX_ASSIGN_OR_RETURN(SetView v, ViewSet(cx, record));
  if (!v.table->network) return Status::Ok();
  LockState st(cx, *v.table);
  NX_RETURN_IF_ERROR(st.Take(header_held));
  NX_RETURN_IF_ERROR(CheckTableFree(st, /*other_only=*/true));
  if (table_held_by_me != nullptr) *table_held_by_me = st.held_by_me();
  if (st.held_by_me() || v.rec.held()) return Status::Ok();
  NX_ASSIGN_OR_RETURN(Bitmap set, query::LoadContent(cx, v.rec));
  if (kind == SetChange::kDelete) {
    // (NOT shared OR own) AND set must be the set: no member held by another.
    NX_ASSIGN_OR_RETURN(LockBits b, LockBitsAfterReclaim(cx, st, set));
    return AnyAndNot(set, b.shared, &b.own) ? Status(Code::kRecordLocked) : Status::Ok();
  }
  // own AND set must be the set: every member held by this user.
  NX_ASSIGN_OR_RETURN(LockBits b, ReadLockBits(cx, st));
  for (size_t i = 0; i < set.size(); ++i)
    if (set[i] & ~At(b.own, i)) return Status(Code::kRecordMustBeLocked);
  return Status::Ok();
}

}  // namespace nx::lock
