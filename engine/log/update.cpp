#include "engine/log/update.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/env/progress_meter.h"
#include "engine/io/files.h"
#include "engine/log/file_switch.h"
#include "engine/log/new_file.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/query/index/index_build.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/index/space_check.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/log_view.h"
#include "engine/record/record_image.h"
#include "engine/record/read_cache.h"
#include "engine/record/record_reader.h"
#include "engine/record/record_store.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/description.h"
#include "engine/table/open_elsewhere.h"
#include "engine/table/password_token.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/trans/transactions.h"

namespace nx::log {

namespace {

constexpr uint16_t kExclusiveOpen =
    open_flags::kDescriptionReadOnly | open_flags::kWrongWriteFails | open_flags::kNoIndexes;
constexpr size_t kChunk = 65536;
constexpr int kProgressUpdating = 12;       // "Table %s updating . . ."
constexpr int32_t kInfoSpaceOneDisk = 13;   // total KB
constexpr int32_t kInfoSpaceTwoDisks = 14;  // work KB, temp KB

// What one update does beyond folding the log.
struct UpdateRequest {
  bool rebuild = false;      // indexes rebuilt
  bool build_after = false;  // ... by the full build after the switch
  bool check_space = false;
  std::optional<table::PasswordToken> new_token;  // a crypto key change
};

// The new files of an update and the files they replace (the log last); a
// new crypto token rides along as a patch of the description header.
SwitchPlan UpdatePlan(const UpdateRequest& req) {
  SwitchPlan p;
  p.files = {{".ND$", ".NDT", ""}, {".NA$", ".NAS", ""}, {".$DN", ".NDN", ""}, {".$DR", ".NDR", ""}};
  if (req.new_token)
    p.patches.push_back({".NXB", table::DescriptionHeader::kOffCryptoToken,
                         std::vector<uint8_t>(req.new_token->begin(), req.new_token->end())});
  return p;
}

Status SyncDir(Context& cx, const table::TableName& n) {
  os::OsStatus s = os::SyncDirectory(n.dir);
  if (!s.ok()) return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(os::IoOp::kWrite), n.dir);
  return Status::Ok();
}

// ---- Disk space ------------------------------------------------------------

// The space an update of |n| records writes. Beside the table: the constant
// part at its unpacked size (packing only shrinks records), the index file's
// address table and descriptors and, when the indexes are built during the
// update, what the index build writes; two log headers. In the temporary
// files directory: what the index sort spills (query::SortTempBytes).
struct SpaceNeed {
  uint64_t work = 0;
  uint64_t temp = 0;
};

SpaceNeed EstimateSpace(Context& cx, const OpenTable& t, uint32_t n, bool build_during) {
  const table::TableSchema& s = t.schema;
  SpaceNeed need;
  uint64_t ndt = table::ConstPartHeader::kSize + static_cast<uint64_t>(n) * s.stored_length();
  uint64_t nas = query::IndexHeader::kSize + 4ull * n +
                 static_cast<uint64_t>(query::IndexKeyDescriptor::kSize) * s.element_count();
  if (build_during) {
    auto build = query::EstimateBuildSpace(s, n);
    if (build.ok()) {
      nas += build->work_bytes;
      need.temp = query::SortTempBytes(cx, n, build->largest_entry);
    }
  }
  need.work = ndt + nas + 2 * table::kDataHeaderSize;
  return need;
}

// Compares the need with the free space of the table's disk and of the
// temporary files disk (texts 13 and 14 tell a shortfall, then -30).
Status CheckSpace(Context& cx, const OpenTable& t, const SpaceNeed& need) {
  std::string temp_dir = cx.tmp_dir().empty() ? t.name.dir : cx.tmp_dir();
  return query::CheckDiskSpace(cx, t.name.dir, temp_dir, need.work, need.temp,
                               {kInfoSpaceOneDisk, kInfoSpaceTwoDisks});
}

// Writes the new constant part, every record scrambled with |token|, and the
// address table of the new index file. Gives the number of records written.
StatusOr<uint32_t> WriteConstantPart(Context& cx, OpenTable& t, const std::vector<uint32_t>& live,
                                     const table::PasswordToken& token, NewFile& ndt,
                                     NewFile& nas) {
  const table::TableSchema& s = t.schema;
  const uint32_t len = s.stored_length();
  const record::LogSnapshot snap = record::CurrentSnapshot(t);
  ProgressMeter progress(cx, kProgressUpdating, t.name.base, static_cast<uint64_t>(s.record_length) * live.size());
  std::vector<uint8_t> out, addresses;
  uint64_t at = table::ConstPartHeader::kSize;
  uint64_t written_at = at;
  uint64_t addr_at = query::IndexHeader::kSize;
  std::vector<uint8_t> stored(len);
  uint32_t nr = 0, in_chunk = 0;
  auto flush_chunk = [&]() -> Status {
    NX_RETURN_IF_ERROR(io::WriteAt(cx, ndt.id(), written_at, out));
    written_at += out.size();
    out.clear();
    progress.Add(static_cast<uint64_t>(s.record_length) * in_chunk);
    in_chunk = 0;
    return Status::Ok();
  };
  record::ConstPartReader constant(t);  // the records in order: sequential pieces
  record::LogImageReader images(t);     // and the images of added records
  for (uint32_t r : live) {
    record::Version v = record::FindVersion(t, r, snap);
    if (v.kind == record::Version::kConstPart) {
      NX_RETURN_IF_ERROR(constant.Read(cx, r, stored));
    } else if (v.kind == record::Version::kLogImage) {
      NX_RETURN_IF_ERROR(images.Read(cx, v.slot, stored));
    } else {
      return Status(Code::kRecordDeleted);  // |live| holds no deleted record
    }
    ++nr;
    ++in_chunk;
    StoreLe24(stored.data(), nr);
    std::vector<uint8_t> packed = record::PackRecord(s, stored);
    record::ScrambleRecord(packed, token, nr, len);
    if (at > 0xFFFFFFFFull) return Status(Code::kRecordTooLong);
    uint8_t a[4];
    StoreLe32(a, static_cast<uint32_t>(at));
    addresses.insert(addresses.end(), a, a + 4);
    out.insert(out.end(), packed.begin(), packed.end());
    at += packed.size();
    if (out.size() >= kChunk) NX_RETURN_IF_ERROR(flush_chunk());
    if (addresses.size() >= kChunk) {
      NX_RETURN_IF_ERROR(io::WriteAt(cx, nas.id(), addr_at, addresses));
      addr_at += addresses.size();
      addresses.clear();
    }
  }
  if (!out.empty()) NX_RETURN_IF_ERROR(flush_chunk());
  if (!addresses.empty()) NX_RETURN_IF_ERROR(io::WriteAt(cx, nas.id(), addr_at, addresses));
  return nr;
}

Status WriteHeaders(Context& cx, OpenTable& t, uint32_t n, const table::PasswordToken& token,
                    NewFile& ndt, NewFile& nas, NewFile& num, NewFile& rec, bool complete) {
  uint8_t buf[table::kDataHeaderSize];
  table::ConstPartHeader c;
  c.stored_length = static_cast<uint16_t>(t.schema.stored_length());
  c.record_count = n;
  c.crypto_token = token;
  c.last_autoinc = t.log.last_autoinc;
  c.EncodeTo(buf);
  NX_RETURN_IF_ERROR(io::WriteAt(cx, ndt.id(), 0, buf));

  query::BlockGeometry g = query::GeometryFor(n);
  query::IndexHeader h;
  h.record_count = n;
  h.element_count = static_cast<uint16_t>(t.schema.element_count());
  h.complete = complete ? 1 : 0;
  h.blocks = static_cast<uint16_t>(g.blocks);
  h.block_length = static_cast<uint16_t>(g.block_length);
  NX_RETURN_IF_ERROR(query::WriteIndexHeader(cx, nas.id(), h));
  std::vector<uint8_t> descriptors(query::IndexKeyDescriptor::kSize * t.schema.element_count(), 0);
  NX_RETURN_IF_ERROR(io::WriteAt(cx, nas.id(), query::DescriptorTableOffset(n), descriptors));

  table::LogNumberHeader ln;
  ln.highest = n;
  ln.last_autoinc = t.log.last_autoinc;
  ln.EncodeTo(buf);
  NX_RETURN_IF_ERROR(io::WriteAt(cx, num.id(), 0, buf));
  table::LogRecordHeader lr;
  lr.stored_length = static_cast<uint16_t>(t.schema.stored_length());
  lr.crypto_token = token;
  lr.EncodeTo(buf);
  return io::WriteAt(cx, rec.id(), 0, buf);
}

// ---- The update --------------------------------------------------------------

// The update of an open table (handle |h|); the table stays open.
Status UpdateOpenTable(Context& cx, int h, const UpdateRequest& req) {
  NX_ASSIGN_OR_RETURN(OpenTable * tp, table::TableRegistry::Find(cx, h));
  OpenTable& t = *tp;
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  NX_RETURN_IF_ERROR(record::SyncLogCache(cx, t));
  if (!t.log_present) return Status(Code::kNotAllowed);
  const bool has_keys = t.schema.key_count() > 0;
  if (t.log.entries() == 0 && !req.new_token) {
    if (!req.rebuild) return Status::Ok();
    return query::BuildIndexesOfOpenTable(cx, h, /*save_denied=*/true, req.check_space).status();
  }

  const record::LogSnapshot snap = record::CurrentSnapshot(t);
  std::vector<uint32_t> live;
  for (uint32_t r = 1; r <= snap.highest; ++r) {
    record::Version v = record::FindVersion(t, r, snap);
    if (v.kind == record::Version::kDeleted) continue;
    if (v.kind == record::Version::kConstPart && r > t.const_count) continue;
    live.push_back(r);
  }
  // The key masks follow the crypto token: a key change always rebuilds.
  const bool build_during = has_keys && (req.new_token || (req.rebuild && !req.build_after));
  if (req.check_space)
    NX_RETURN_IF_ERROR(
        CheckSpace(cx, t, EstimateSpace(cx, t, static_cast<uint32_t>(live.size()), build_during)));

  const table::PasswordToken token = req.new_token.value_or(t.crypto_token);
  const table::TableName name = t.name;
  NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 4, &t));  // the four new files
  FileSwitch sw(cx, name, UpdatePlan(req));
  NX_RETURN_IF_ERROR(sw.Begin());
  query::IndexBuildResult built;
  Status s = [&]() -> Status {
    NewFile ndt(cx, sw.PathOf(".ND$")), nas(cx, sw.PathOf(".NA$")), num(cx, sw.PathOf(".$DN")),
        rec(cx, sw.PathOf(".$DR"));
    for (NewFile* f : {&ndt, &nas, &num, &rec}) NX_RETURN_IF_ERROR(f->Create());
    NX_ASSIGN_OR_RETURN(uint32_t n, WriteConstantPart(cx, t, live, token, ndt, nas));
    if (n != live.size()) return Status(Code::kTableNotUpdated);
    NX_RETURN_IF_ERROR(WriteHeaders(cx, t, n, token, ndt, nas, num, rec, !has_keys));
    if (build_during) {
      query::IndexBuildTarget target;
      target.nas = nas.id();
      target.ndt = ndt.id();
      target.schema = &t.schema;
      target.token = token;
      target.n = n;
      NX_ASSIGN_OR_RETURN(built, query::BuildAllIndexes(cx, target));
      NX_RETURN_IF_ERROR(query::MarkIndexComplete(cx, nas.id(), n,
                                                  static_cast<uint16_t>(t.schema.element_count())));
    }
    for (NewFile* f : {&ndt, &nas, &num, &rec}) NX_RETURN_IF_ERROR(f->Finish());
    return SyncDir(cx, name);
  }();
  if (!s.ok()) {
    sw.Abandon().IgnoreError();  // the update's own failure is the result
    return s;
  }

  // The switch: the journal appears atomically; from here on the update stands.
  NX_RETURN_IF_ERROR(table::CloseDataFiles(cx, t));
  Status committed = sw.Commit();
  if (!committed.ok()) {
    NX_RETURN_IF_ERROR(table::OpenDataFiles(cx, t));
    return committed;
  }
  query::RaiseTableGeneration(name);
  query::ForgetDigests(cx, name);
  // The update stands: a step of the switch left undone is finished by the
  // reopen below (its recovery), or else by the next open of the table, so
  // neither failure makes the update's result a failure; a caller told so
  // would go on with record numbers that are gone. The failure itself has
  // reached the I/O failure callback.
  sw.Complete().IgnoreError();
  t.crypto_token = token;
  Status reopened = table::OpenDataFiles(cx, t);
  const bool more = built.denied_count > 0 || (has_keys && req.rebuild && !build_during);
  if (!reopened.ok()) return more ? reopened : Status::Ok();
  // Records a unique key refuses (only a log that already held doublets):
  // saved, then deleted from the new table.
  if (built.denied_count > 0) {
    NX_RETURN_IF_ERROR(query::SaveDeniedRecords(cx, h, built.denied));
    for (uint32_t r = 1; r < built.denied.size() * 8; ++r)
      if (built.denied[r / 8] & (1u << (r % 8))) NX_RETURN_IF_ERROR(record::DeleteRecord(cx, h, r));
  }
  if (has_keys && req.rebuild && !build_during)
    return query::BuildIndexesOfOpenTable(cx, h, /*save_denied=*/true, req.check_space).status();
  return Status::Ok();
}

// A transaction that still owns the table (its mark in the log header) must
// end before the log is folded: a dead one is rolled back here, as a writer
// would (gives true); a live one gives -72.
StatusOr<bool> SettleTransaction(Context& cx, OpenTable& t) {
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  auto marked = [&] {
    for (uint8_t b : t.log.trans_mark)
      if (b != 0) return true;
    return false;
  };
  if (!marked()) return false;
  if (!trans::Available(cx)) return Status(Code::kTableInOtherTrans);
  {
    trans::ChangeGate gate;
    NX_RETURN_IF_ERROR(gate.Enter(cx, t));
  }
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  if (marked()) return Status(Code::kTableInOtherTrans);
  return true;
}

// This context's own open of the table: inside a transaction -72, else -56.
Status RefuseWhenOpenHere(Context& cx, std::string_view name) {
  auto n = table::CanonicalName(name);
  if (!n.ok()) return Status::Ok();  // the open reports it
  for (OpenTable* t : cx.table_slots()) {
    if (t == nullptr || !table::SameTable(t->name, *n)) continue;
    return Status(t->in_transaction ? Code::kTableInOtherTrans : Code::kTableAlreadyOpened);
  }
  return Status::Ok();
}

Status RunUpdate(Context& cx, std::string_view name, const char* read_password,
                 const char* write_password, const UpdateRequest& req,
                 const char* old_key = nullptr) {
  InstallUpdateRecovery();
  NX_RETURN_IF_ERROR(RefuseWhenOpenHere(cx, name));
  NX_RETURN_IF_ERROR(table::RefuseWhenOpenElsewhere(cx, name));
  auto open = [&] {
    return table::OpenTableByName(cx, name, read_password, write_password, kExclusiveOpen);
  };
  NX_ASSIGN_OR_RETURN(int h, open());
  Status s = [&]() -> Status {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    if (req.new_token && table::MakeToken(old_key) != t->crypto_token)
      return Status(Code::kAccessDenied);
    NX_ASSIGN_OR_RETURN(bool rolled_back, SettleTransaction(cx, *t));
    if (rolled_back) {
      // The rollback shortened the log: start again from a fresh open.
      NX_RETURN_IF_ERROR(table::CloseTable(cx, h));
      h = -1;
      NX_ASSIGN_OR_RETURN(h, open());
    }
    return UpdateOpenTable(cx, h, req);
  }();
  if (h < 0) return s;
  Status closed = table::CloseTable(cx, h);
  NX_RETURN_IF_ERROR(s);
  return closed;
}

}  // namespace

Status RecoverTableFiles(Context& cx, OpenTable& t) {
  NX_ASSIGN_OR_RETURN(SwitchRecovery done, RecoverFileSwitch(cx, t.name));
  if (done != SwitchRecovery::kCompleted) return Status::Ok();
  query::RaiseTableGeneration(t.name);
  // Take what the description holds now, in case it was read before the
  // switch was finished (a crypto key change patches its token, a key kind
  // change its key kinds).
  if (t.file(table::FileType::kDescription) < 0) return Status::Ok();
  return table::RereadDescription(cx, t);
}

void InstallUpdateRecovery() { table::SetOpenRecovery({&FileSwitchPending, &RecoverTableFiles}); }

namespace {
__attribute__((constructor)) void InstallAtLoad() { InstallUpdateRecovery(); }
}  // namespace

Status UpdateTable(Context& cx, std::string_view name, const char* read_password,
                   const char* write_password, bool rebuild_indexes, bool check_space) {
  UpdateRequest req;
  req.rebuild = rebuild_indexes;
  req.check_space = check_space;
  return RunUpdate(cx, name, read_password, write_password, req);
}

Status PackTable(Context& cx, std::string_view name, const char* read_password,
                 const char* write_password, bool check_space, int32_t index_mode) {
  UpdateRequest req;
  req.rebuild = true;
  req.build_after = index_mode != 0;
  req.check_space = check_space;
  return RunUpdate(cx, name, read_password, write_password, req);
}

Status ChangeCryptoKey(Context& cx, std::string_view name, const char* read_password,
                       const char* write_password, const char* old_key, const char* new_key,
                       bool check_space) {
  UpdateRequest req;
  req.rebuild = true;
  req.check_space = check_space;
  req.new_token = table::MakeToken(new_key);
  return RunUpdate(cx, name, read_password, write_password, req, old_key);
}

}  // namespace nx::log
