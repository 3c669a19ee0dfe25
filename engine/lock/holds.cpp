#include "engine/lock/holds.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/io/files.h"
#include "engine/io/wait.h"
#include "engine/lock/lock_file.h"
#include "engine/lock/lock_state.h"
#include "engine/os/claims.h"
#include "engine/os/file.h"
#include "engine/os/path.h"
#include "engine/record/log_view.h"
#include "engine/record/record_store.h"
#include "engine/table/table_files.h"
#include "engine/table/table_name.h"
#include "engine/table/table_registry.h"

namespace nx::lock {

using table::FileType;
using namespace internal;

namespace {

constexpr uint64_t kRangeLength = kLockRangeLength;

std::string OwnPath(const Context& cx, const OpenTable& t) {
  return cx.net_dir() + t.name.base + ".!" + cx.letters();
}

bool FileExists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

// The context number encoded by the two letters of an own lock file's
// extension ("!AB"), or 0 when they are not two letters A..P.
int NumberFromLetters(std::string_view ext) {
  if (ext.size() != 3 || ext[0] != '!') return 0;
  int hi = std::toupper(static_cast<unsigned char>(ext[1])) - 'A';
  int lo = std::toupper(static_cast<unsigned char>(ext[2])) - 'A';
  if (hi < 0 || hi > 15 || lo < 0 || lo > 15) return 0;
  int n = 16 * hi + lo;
  return n >= os::kFirstContextNumber && n <= os::kLastContextNumber ? n : 0;
}

}  // namespace

namespace internal {

// Writes a fresh header into a lock file that is still empty (a creator that
// has not written it yet, or a crash right after the creation).
Status InitIfEmpty(Context& cx, io::FileId id, FileType type) {
  NX_ASSIGN_OR_RETURN(uint64_t size, io::FileSize(cx, id));
  if (size != 0) return Status::Ok();
  LockFileHeader h;
  h.type = type;
  return WriteLockHeader(cx, id, h);
}

// Opens (or creates) the table's lock files when they are not open: the
// file-handle pool may have closed them, and the holds live in the files.
Status EnsureLockFiles(Context& cx, OpenTable& t) {
  if (t.file(FileType::kSharedLock) >= 0 && t.file(FileType::kOwnLock) >= 0) return Status::Ok();
  NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 2, &t));
  if (t.file(FileType::kSharedLock) < 0) {
    std::string path = t.name.PathOf(FileType::kSharedLock);
    auto created = io::CreateFile(cx, path, os::CreateMode::kExclusive);
    if (created.ok()) {
      t.file(FileType::kSharedLock) = *created;
      NX_RETURN_IF_ERROR(InitIfEmpty(cx, *created, FileType::kSharedLock));
    } else {
      if (cx.last_io_failure().code != os::kSysFileExists) return created.status();
      NX_ASSIGN_OR_RETURN(io::FileId id,
                          io::OpenWaiting(cx, path, os::Access::kReadWrite, io::Share::kNone));
      t.file(FileType::kSharedLock) = id;
    }
  }
  if (t.file(FileType::kOwnLock) < 0) {
    std::string path = OwnPath(cx, t);
    if (FileExists(path)) {
      NX_ASSIGN_OR_RETURN(io::FileId id, io::OpenFile(cx, path, os::Access::kReadWrite));
      t.file(FileType::kOwnLock) = id;
    } else {
      NX_ASSIGN_OR_RETURN(io::FileId id, io::CreateFile(cx, path, os::CreateMode::kTruncate));
      t.file(FileType::kOwnLock) = id;
    }
    NX_RETURN_IF_ERROR(InitIfEmpty(cx, t.file(FileType::kOwnLock), FileType::kOwnLock));
  }
  return Status::Ok();
}

}  // namespace internal

namespace {

void CloseLockIds(Context& cx, OpenTable& t) {
  for (FileType type : {FileType::kSharedLock, FileType::kOwnLock}) {
    if (t.file(type) < 0) continue;
    io::CloseFile(cx, t.file(type)).IgnoreError();  // nothing more can be done for it
    t.file(type) = -1;
  }
}

// What live users hold: the union of their own lock files' bits and whether
// any of them holds the table. Bits of a dead or leftover own file are taken
// out of the shared file only where no live user holds them too (a crash
// between the two writes of a hold can leave a bit in one file only).
struct LiveHolds {
  std::vector<uint8_t> bits;
  bool table_held = false;
  bool Has(size_t i, uint8_t mask) const { return i < bits.size() && (bits[i] & mask); }
};

// Takes an own lock file's holds out of the shared file: its bits and, when it
// holds the table, the table-held mark, except what live users hold.
// REQUIRES: the lock-file lock.
Status SubtractHolds(Context& cx, io::FileId shared, std::span<const uint8_t> own_bits,
                     bool own_table_held, const LiveHolds& live) {
  if (CountBits(own_bits) != 0) {
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> bits, ReadBitmap(cx, shared));
    size_t n = std::min(bits.size(), own_bits.size());
    for (size_t i = 0; i < n; ++i) {
      uint8_t keep = i < live.bits.size() ? live.bits[i] : 0;
      bits[i] = static_cast<uint8_t>(bits[i] & ~(own_bits[i] & ~keep));
    }
    NX_RETURN_IF_ERROR(WriteBitmap(cx, shared, std::span<const uint8_t>(bits).first(n)));
  }
  if (own_table_held && !live.table_held) {
    NX_ASSIGN_OR_RETURN(LockFileHeader h, ReadLockHeader(cx, shared, FileType::kSharedLock));
    if (h.table_held) {
      h.table_held = false;
      NX_RETURN_IF_ERROR(WriteLockHeader(cx, shared, h));
    }
  }
  return Status::Ok();
}

// Every place an own lock file of a table may lie: the net files directory
// itself and each of its subdirectories (one per network name).
struct HolderDir {
  std::string path;  // ends in '/'
  std::string net_name;
};
std::vector<HolderDir> HolderDirs(const Context& cx) {
  std::string base = NetBaseDir(cx);
  std::vector<HolderDir> out{{base, ""}};
  auto subdirs = os::FindFiles(base, "*", os::FindKind::kDirectories);
  if (subdirs.ok()) {
    for (const os::DirEntry& e : *subdirs) out.push_back({base + e.name + "/", e.name});
  }
  return out;
}

// One own lock file of a table found on disk.
struct OwnFile {
  std::string path;
  std::string net_name;
  int number = 0;
};
std::vector<OwnFile> OwnFilesOf(const Context& cx, const std::string& base_name) {
  std::vector<OwnFile> out;
  for (const HolderDir& d : HolderDirs(cx)) {
    auto found = os::FindFiles(d.path, base_name + ".!??");
    if (!found.ok()) continue;
    for (const os::DirEntry& e : *found) {
      size_t dot = e.name.rfind('.');
      if (dot == std::string::npos) continue;
      int number = NumberFromLetters(std::string_view(e.name).substr(dot + 1));
      if (number == 0) continue;
      out.push_back({d.path + e.name, d.net_name, number});
    }
  }
  return out;
}

// Reads an own lock file's bits and mark (read-only, without a lock).
struct OwnHolds {
  std::vector<uint8_t> bits;
  bool table_held = false;
};
StatusOr<OwnHolds> ReadOwnFile(Context& cx, const std::string& path) {
  NX_ASSIGN_OR_RETURN(io::FileId id, io::OpenFile(cx, path, os::Access::kReadOnly));
  OwnHolds out;
  Status s = [&]() -> Status {
    auto h = ReadLockHeader(cx, id, FileType::kOwnLock);
    out.table_held = h.ok() && h->table_held;
    NX_ASSIGN_OR_RETURN(out.bits, ReadBitmap(cx, id));
    return Status::Ok();
  }();
  io::CloseFile(cx, id).IgnoreError();  // read-only: nothing was written through it
  NX_RETURN_IF_ERROR(s);
  return out;
}

// True when the own file's owner may be alive: this context's own file, or a
// file whose context number is claimed by someone.
bool OwnerAlive(Context& cx, const OwnFile& f, const std::string& mine) {
  if (f.number == cx.number()) return os::EqualsIgnoreCase(f.path, mine);
  auto free = os::IsContextNumberFree(NetBaseDir(cx), f.number);
  return !free.ok() || !*free;
}

// The holds of every live user of table t, |exclude| (a leftover being
// voided) left out.
LiveHolds CollectLive(Context& cx, OpenTable& t, const std::vector<OwnFile>& files,
                      const std::string& exclude) {
  LiveHolds live;
  std::string mine = OwnPath(cx, t);
  for (const OwnFile& f : files) {
    if (os::EqualsIgnoreCase(f.path, exclude) || !OwnerAlive(cx, f, mine)) continue;
    auto holds = ReadOwnFile(cx, f.path);
    if (!holds.ok()) continue;  // released and deleted meanwhile
    if (live.bits.size() < holds->bits.size()) live.bits.resize(holds->bits.size(), 0);
    for (size_t i = 0; i < holds->bits.size(); ++i) live.bits[i] |= holds->bits[i];
    live.table_held = live.table_held || holds->table_held;
  }
  return live;
}

}  // namespace

namespace internal {

// Reclaims the holds of dead users of table t: every own lock file of the
// table, other than this context's, whose context number is claimed by
// nobody. Gives true when any was reclaimed. REQUIRES: the lock-file lock.
StatusOr<bool> ReclaimDead(Context& cx, OpenTable& t) {
  std::string mine = OwnPath(cx, t);
  std::vector<OwnFile> files = OwnFilesOf(cx, t.name.base);
  bool any_dead = false;
  for (const OwnFile& f : files) any_dead = any_dead || !OwnerAlive(cx, f, mine);
  if (!any_dead) return false;
  LiveHolds live = CollectLive(cx, t, files, "");
  bool any = false;
  for (const OwnFile& f : files) {
    if (OwnerAlive(cx, f, mine)) continue;
    auto holds = ReadOwnFile(cx, f.path);
    if (!holds.ok()) continue;  // gone meanwhile
    NX_RETURN_IF_ERROR(SubtractHolds(cx, t.file(FileType::kSharedLock), holds->bits,
                                     holds->table_held, live));
    NX_RETURN_IF_ERROR(io::DeleteFile(cx, f.path));
    any = true;
  }
  return any;
}

bool MayHold(const OpenTable& t) { return !t.no_write_password && !t.read_only; }

// The table-held check shared by the hold operations: -58 while the table is
// held by someone (|other_only|: by another user), after reclaiming dead holds.
Status CheckTableFree(LockState& st, bool other_only) {
  auto held = [&] { return other_only ? st.held_by_other() : st.held_by_someone(); };
  if (!held()) return Status::Ok();
  NX_RETURN_IF_ERROR(st.Reclaim().status());
  return held() ? Status(Code::kTableLocked) : Status::Ok();
}

// r's bits, with the holds of dead users reclaimed when another holds r.
StatusOr<LockState::Bits> BitsAfterReclaim(LockState& st, uint32_t r) {
  NX_ASSIGN_OR_RETURN(LockState::Bits b, st.ReadBits(r));
  if (!b.other()) return b;
  NX_ASSIGN_OR_RETURN(bool any, st.Reclaim());
  if (!any) return b;
  return st.ReadBits(r);
}

}  // namespace internal

namespace {

Status HoldOne(Context& cx, OpenTable& t, uint32_t r, bool for_read) {
  LockState st(cx, t);
  NX_RETURN_IF_ERROR(st.Take(false));
  NX_RETURN_IF_ERROR(CheckTableFree(st, /*other_only=*/false));
  if (r < 1 || r > st.highest()) return Status(Code::kInvalidRecordNumber);
  NX_ASSIGN_OR_RETURN(LockState::Bits b, BitsAfterReclaim(st, r));
  if (b.other()) return Status(Code::kRecordLocked);
  if (b.own) return Status(for_read ? Code::kRecordLocked : Code::kRecordsLockedTwice);
  NX_RETURN_IF_ERROR(record::SyncLogCache(cx, t));
  if (record::FindVersion(t, r, record::CurrentSnapshot(t)).kind == record::Version::kDeleted)
    return Status(Code::kRecordDeleted);
  return st.SetBits(r, true);
}

}  // namespace

std::string NetBaseDir(const Context& cx) {
  const std::string& dir = cx.net_dir();
  const std::string& name = cx.net_name();
  if (name.empty() || dir.size() < name.size() + 2) return dir;
  return dir.substr(0, dir.size() - name.size() - 1);
}

Status OpenLockFiles(Context& cx, OpenTable& t) {
  if (!t.network) return Status::Ok();
  bool leftover = FileExists(OwnPath(cx, t));
  Status s = [&]() -> Status {
    NX_RETURN_IF_ERROR(EnsureLockFiles(cx, t));
    LockState st(cx, t);
    NX_RETURN_IF_ERROR(st.Take(false));
    if (leftover) {
      // An earlier session of this network name and context number ended
      // without closing the table: its holds are void.
      NX_ASSIGN_OR_RETURN(std::vector<uint8_t> bits, ReadBitmap(cx, st.own()));
      LiveHolds live = CollectLive(cx, t, OwnFilesOf(cx, t.name.base), OwnPath(cx, t));
      NX_RETURN_IF_ERROR(SubtractHolds(cx, st.shared(), bits, st.held_by_me(), live));
      NX_RETURN_IF_ERROR(io::Truncate(cx, st.own(), 0));
      NX_RETURN_IF_ERROR(WriteLockHeader(cx, st.own(), LockFileHeader{FileType::kOwnLock, false}));
      NX_RETURN_IF_ERROR(ResizeBitmap(cx, st.own(), st.highest()));
    }
    return ReclaimDead(cx, t).status();
  }();
  if (!s.ok()) CloseLockIds(cx, t);
  return s;
}

Status CloseLockFiles(Context& cx, OpenTable& t) {
  if (!t.network) return Status::Ok();
  Status s = [&]() -> Status {
    NX_RETURN_IF_ERROR(EnsureLockFiles(cx, t));
    io::FileId shared = t.file(FileType::kSharedLock);
    NX_RETURN_IF_ERROR(io::LockWaiting(cx, shared, 0, kRangeLength, os::LockMode::kExclusive));
    Status inner = [&]() -> Status {
      io::FileId own = t.file(FileType::kOwnLock);
      auto h = ReadLockHeader(cx, own, FileType::kOwnLock);
      NX_ASSIGN_OR_RETURN(std::vector<uint8_t> bits, ReadBitmap(cx, own));
      LiveHolds live = CollectLive(cx, t, OwnFilesOf(cx, t.name.base), OwnPath(cx, t));
      NX_RETURN_IF_ERROR(SubtractHolds(cx, shared, bits, h.ok() && h->table_held, live));
      NX_RETURN_IF_ERROR(ReclaimDead(cx, t).status());
      io::CloseFile(cx, own).IgnoreError();  // deleted next; its holds are gone
      t.file(FileType::kOwnLock) = -1;
      return io::DeleteFile(cx, OwnPath(cx, t));
    }();
    io::UnlockRange(cx, shared, 0, kRangeLength).IgnoreError();
    return inner;
  }();
  CloseLockIds(cx, t);
  return s;
}

Status HoldRecord(Context& cx, int handle, uint32_t r) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  if (!MayHold(*t)) return Status(Code::kNotAllowed);
  if (!t->network) return Status::Ok();
  return HoldOne(cx, *t, r, /*for_read=*/false);
}

Status HoldReadRecord(Context& cx, int handle, uint32_t r, std::span<uint8_t> record) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  if (!MayHold(*t)) return Status(Code::kNotAllowed);
  if (t->network) NX_RETURN_IF_ERROR(HoldOne(cx, *t, r, /*for_read=*/true));
  return record::ReadRecord(cx, handle, r, nullptr, record);
}

Status ReleaseRecord(Context& cx, int handle, uint32_t r) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  if (!t->network) return Status::Ok();
  LockState st(cx, *t);
  NX_RETURN_IF_ERROR(st.Take(false));
  if (r < 1 || r > st.highest()) return Status::Ok();
  NX_ASSIGN_OR_RETURN(LockState::Bits b, st.ReadBits(r));
  if (b.other()) return Status::Ok();
  return st.SetBits(r, false);
}

Status HoldTable(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  if (!MayHold(*t)) return Status(Code::kNotAllowed);
  if (!t->network) return Status::Ok();
  LockState st(cx, *t);
  NX_RETURN_IF_ERROR(st.Take(false));
  NX_RETURN_IF_ERROR(CheckTableFree(st, /*other_only=*/false));
  // Records held by other users keep the table from being held; the caller's
  // own record holds do not.
  auto others_hold = [&]() -> StatusOr<bool> {
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> shared, ReadBitmap(cx, st.shared()));
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> own, ReadBitmap(cx, st.own()));
    for (size_t i = 0; i < shared.size(); ++i) {
      uint8_t mine = i < own.size() ? own[i] : 0;
      if (shared[i] & ~mine) return true;
    }
    return false;
  };
  NX_ASSIGN_OR_RETURN(bool busy, others_hold());
  if (busy) {
    NX_ASSIGN_OR_RETURN(bool any, st.Reclaim());
    if (any) {
      NX_ASSIGN_OR_RETURN(busy, others_hold());
    }
    if (busy) return Status(Code::kRecordLocked);
  }
  return st.SetTableMark(true);
}

Status ReleaseTable(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  if (!t->network) return Status::Ok();
  LockState st(cx, *t);
  NX_RETURN_IF_ERROR(st.Take(false));
  NX_RETURN_IF_ERROR(CheckTableFree(st, /*other_only=*/true));
  return st.SetTableMark(false);
}

Status CheckChange(Context& cx, OpenTable& t, ChangeKind kind, uint32_t r) {
  if (!t.network) return Status::Ok();
  LockState st(cx, t);
  NX_RETURN_IF_ERROR(st.Take(/*header_held=*/true));
  NX_RETURN_IF_ERROR(CheckTableFree(st, /*other_only=*/true));
  if (st.held_by_me() || kind == ChangeKind::kAdd) return Status::Ok();
  NX_ASSIGN_OR_RETURN(LockState::Bits b, BitsAfterReclaim(st, r));
  if (b.other()) return Status(Code::kRecordLocked);
  if (kind == ChangeKind::kModify && !b.own && !t.in_transaction)
    return Status(Code::kRecordMustBeLocked);
  return Status::Ok();
}

Status ForgetRecord(Context& cx, OpenTable& t, uint32_t r) {
  if (!t.network) return Status::Ok();
  LockState st(cx, t);
  NX_RETURN_IF_ERROR(st.Take(/*header_held=*/true));
  NX_ASSIGN_OR_RETURN(LockState::Bits b, st.ReadBits(r));
  if (b.other()) return Status::Ok();
  return st.SetBits(r, false);
}

void EncodeHolder(const Holder& h, std::span<uint8_t, kHolderRecordSize> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  out[0] = static_cast<uint8_t>(h.context_number);
  out[1] = static_cast<uint8_t>(h.context_number >> 8);
  std::memcpy(out.data() + 2, h.net_name.data(), std::min<size_t>(h.net_name.size(), 8));
}

namespace {

// Looks through the own lock files of a table for the first that answers yes.
StatusOr<bool> FindHolder(Context& cx, const std::string& base_name, Holder* out,
                          const std::function<StatusOr<bool>(io::FileId)>& holds) {
  for (const OwnFile& f : OwnFilesOf(cx, base_name)) {
    auto id = io::OpenFile(cx, f.path, os::Access::kReadOnly);
    if (!id.ok()) continue;  // released and deleted meanwhile
    StatusOr<bool> yes = holds(*id);
    io::CloseFile(cx, *id).IgnoreError();  // read-only
    if (!yes.ok() || !*yes) continue;
    if (out != nullptr) *out = Holder{static_cast<uint16_t>(f.number), f.net_name};
    return true;
  }
  return false;
}

}  // namespace

StatusOr<bool> WhoHoldsRecord(Context& cx, std::string_view table_name, uint32_t r, Holder* out) {
  NX_ASSIGN_OR_RETURN(table::TableName n, table::CanonicalName(table_name));
  return FindHolder(cx, n.base, out, [&](io::FileId id) -> StatusOr<bool> {
    NX_RETURN_IF_ERROR(ReadLockHeader(cx, id, FileType::kOwnLock).status());
    return ReadBit(cx, id, r);
  });
}

StatusOr<bool> WhoHoldsTable(Context& cx, std::string_view table_name, Holder* out) {
  NX_ASSIGN_OR_RETURN(table::TableName n, table::CanonicalName(table_name));
  return FindHolder(cx, n.base, out, [&](io::FileId id) -> StatusOr<bool> {
    NX_ASSIGN_OR_RETURN(LockFileHeader h, ReadLockHeader(cx, id, FileType::kOwnLock));
    return h.table_held;
  });
}

StatusOr<bool> WhoHoldsAny(Context& cx, const table::TableName& name,
                           std::span<const uint8_t> bits, Holder* out) {
  if (CountBits(bits) == 0) return false;
  return FindHolder(cx, name.base, out, [&](io::FileId id) -> StatusOr<bool> {
    NX_RETURN_IF_ERROR(ReadLockHeader(cx, id, FileType::kOwnLock).status());
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> own, ReadBitmap(cx, id));
    size_t n = std::min(own.size(), bits.size());
    for (size_t i = 0; i < n; ++i)
      if (own[i] & bits[i]) return true;
    return false;
  });
}

}  // namespace nx::lock
