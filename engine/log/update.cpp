#include "engine/log/update.h"

#include <algorithm>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/log/file_switch.h"
#include "engine/os/file.h"
#include "engine/os/path.h"
#include "engine/query/index/index_build.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/log_view.h"
#include "engine/record/record_image.h"
#include "engine/record/record_reader.h"
#include "engine/record/record_store.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::log {

using table::FileType;

namespace {

constexpr uint16_t kExclusiveOpen =
    open_flags::kDescriptionReadOnly | open_flags::kWrongWriteFails | open_flags::kNoIndexes;
constexpr size_t kChunk = 65536;

// The new files of an update and the files they replace (the log last).
SwitchPlan UpdatePlan() {
  SwitchPlan p;
  p.files = {{".ND$", ".NDT", ""}, {".NA$", ".NAS", ""}, {".$DN", ".NDN", ""}, {".$DR", ".NDR", ""}};
  return p;
}

std::string BasePath(const table::TableName& n) { return n.dir + n.base; }

Status SyncDir(Context& cx, const table::TableName& n) {
  os::OsStatus s = os::SyncDirectory(n.dir);
  if (!s.ok()) return Status(Code::kIoError, "directory sync");
  (void)cx;
  return Status::Ok();
}

// A file of the update, closed (and on failure deleted) at the end of the scope.
class NewFile {
 public:
  NewFile(Context& cx, std::string path) : cx_(cx), path_(std::move(path)) {}
  ~NewFile() {
    if (id_ >= 0) io::CloseFile(cx_, id_).IgnoreError();
  }
  Status Create() {
    NX_ASSIGN_OR_RETURN(id_, io::CreateFile(cx_, path_, os::CreateMode::kTruncate));
    return Status::Ok();
  }
  Status SyncAndClose() {
    NX_RETURN_IF_ERROR(io::Flush(cx_, id_));
    io::FileId id = id_;
    id_ = -1;
    return io::CloseFile(cx_, id);
  }
  io::FileId id() const { return id_; }

 private:
  Context& cx_;
  std::string path_;
  io::FileId id_ = -1;
};

// Writes the new constant part and the address table of the new index file.
// Gives the number of records written.
StatusOr<uint32_t> WriteConstantPart(Context& cx, OpenTable& t, const std::vector<uint32_t>& live,
                                     NewFile& ndt, NewFile& nas) {
  const table::TableSchema& s = t.schema;
  const uint32_t len = s.stored_length();
  const record::LogSnapshot snap = record::CurrentSnapshot(t);
  std::vector<uint8_t> out, addresses;
  uint64_t at = table::ConstPartHeader::kSize;
  uint64_t written_at = at;
  uint64_t addr_at = query::IndexHeader::kSize;
  std::vector<uint8_t> stored(len);
  uint32_t nr = 0;
  for (uint32_t r : live) {
    NX_RETURN_IF_ERROR(record::ReadLatest(cx, t, r, snap, stored).status());
    ++nr;
    StoreLe24(stored.data(), nr);
    std::vector<uint8_t> packed = record::PackRecord(s, stored);
    record::ScrambleRecord(packed, t.crypto_token, nr, len);
    if (at > 0xFFFFFFFFull) return Status(Code::kRecordTooLong);
    uint8_t a[4];
    StoreLe32(a, static_cast<uint32_t>(at));
    addresses.insert(addresses.end(), a, a + 4);
    out.insert(out.end(), packed.begin(), packed.end());
    at += packed.size();
    if (out.size() >= kChunk) {
      NX_RETURN_IF_ERROR(io::WriteAt(cx, ndt.id(), written_at, out));
      written_at += out.size();
      out.clear();
    }
    if (addresses.size() >= kChunk) {
      NX_RETURN_IF_ERROR(io::WriteAt(cx, nas.id(), addr_at, addresses));
      addr_at += addresses.size();
      addresses.clear();
    }
  }
  if (!out.empty()) NX_RETURN_IF_ERROR(io::WriteAt(cx, ndt.id(), written_at, out));
  if (!addresses.empty()) NX_RETURN_IF_ERROR(io::WriteAt(cx, nas.id(), addr_at, addresses));
  return nr;
}

Status WriteHeaders(Context& cx, OpenTable& t, uint32_t n, NewFile& ndt, NewFile& nas,
                    NewFile& num, NewFile& rec, bool complete) {
  uint8_t buf[table::kDataHeaderSize];
  table::ConstPartHeader c;
  c.stored_length = static_cast<uint16_t>(t.schema.stored_length());
  c.record_count = n;
  c.crypto_token = t.crypto_token;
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
  lr.crypto_token = t.crypto_token;
  lr.EncodeTo(buf);
  return io::WriteAt(cx, rec.id(), 0, buf);
}

Status CheckSpace(Context& cx, OpenTable& t, uint64_t need) {
  auto space = os::GetDiskSpace(t.name.dir);
  if (!space.ok()) return Status::Ok();  // unknown: let the writes tell
  (void)cx;
  if (space->free_bytes_full < need) return Status(Code::kNoDiskSpace);
  return Status::Ok();
}

// The update of an open table (handle |h|); the table stays open.
Status UpdateOpenTable(Context& cx, int h, bool rebuild, bool check_space) {
  NX_ASSIGN_OR_RETURN(OpenTable * tp, table::TableRegistry::Find(cx, h));
  OpenTable& t = *tp;
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  NX_RETURN_IF_ERROR(record::SyncLogCache(cx, t));
  if (!t.log_present) return Status(Code::kNotAllowed);
  if (t.log.entries() == 0) {
    if (!rebuild) return Status::Ok();
    return query::BuildIndexesOfOpenTable(cx, h, /*save_denied=*/true).status();
  }

  const record::LogSnapshot snap = record::CurrentSnapshot(t);
  std::vector<uint32_t> live;
  for (uint32_t r = 1; r <= snap.highest; ++r) {
    record::Version v = record::FindVersion(t, r, snap);
    if (v.kind == record::Version::kDeleted) continue;
    if (v.kind == record::Version::kConstPart && r > t.const_count) continue;
    live.push_back(r);
  }
  if (check_space) {
    uint64_t need = static_cast<uint64_t>(live.size()) * (t.schema.stored_length() + 4 + 64) + 4096;
    NX_RETURN_IF_ERROR(CheckSpace(cx, t, need));
  }

  const table::TableName name = t.name;
  const std::string base = BasePath(name);
  FileSwitch sw(cx, name, UpdatePlan());
  NX_RETURN_IF_ERROR(sw.Begin());
  query::IndexBuildResult built;
  Status s = [&]() -> Status {
    NewFile ndt(cx, base + ".ND$"), nas(cx, base + ".NA$"), num(cx, base + ".$DN"),
        rec(cx, base + ".$DR");
    for (NewFile* f : {&ndt, &nas, &num, &rec}) NX_RETURN_IF_ERROR(f->Create());
    NX_ASSIGN_OR_RETURN(uint32_t n, WriteConstantPart(cx, t, live, ndt, nas));
    if (n != live.size()) return Status(Code::kTableNotUpdated);
    bool has_keys = t.schema.key_count() > 0;
    NX_RETURN_IF_ERROR(WriteHeaders(cx, t, n, ndt, nas, num, rec, !has_keys));
    if (has_keys && rebuild) {
      query::IndexBuildTarget target;
      target.nas = nas.id();
      target.ndt = ndt.id();
      target.schema = &t.schema;
      target.token = t.crypto_token;
      target.n = n;
      NX_ASSIGN_OR_RETURN(built, query::BuildAllIndexes(cx, target));
      NX_RETURN_IF_ERROR(query::MarkIndexComplete(cx, nas.id(), n,
                                                  static_cast<uint16_t>(t.schema.element_count())));
    }
    for (NewFile* f : {&ndt, &nas, &num, &rec}) NX_RETURN_IF_ERROR(f->SyncAndClose());
    NX_RETURN_IF_ERROR(SyncDir(cx, name));
    return Status::Ok();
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
  NX_RETURN_IF_ERROR(sw.Complete());
  NX_RETURN_IF_ERROR(table::OpenDataFiles(cx, t));
  // Records a unique key refuses (only a log that already held doublets):
  // saved, then deleted from the new table.
  if (built.denied_count > 0) {
    NX_RETURN_IF_ERROR(query::SaveDeniedRecords(cx, h, built.denied));
    for (uint32_t r = 1; r < built.denied.size() * 8; ++r)
      if (built.denied[r / 8] & (1u << (r % 8))) NX_RETURN_IF_ERROR(record::DeleteRecord(cx, h, r));
  }
  return Status::Ok();
}

}  // namespace

Status RecoverTableFiles(Context& cx, const OpenTable& t) {
  NX_ASSIGN_OR_RETURN(SwitchRecovery done, RecoverFileSwitch(cx, t.name));
  if (done == SwitchRecovery::kCompleted) query::RaiseTableGeneration(t.name);
  return Status::Ok();
}

void InstallUpdateRecovery() { table::SetOpenRecoveryHook(&RecoverTableFiles); }

namespace {
__attribute__((constructor)) void InstallAtLoad() { InstallUpdateRecovery(); }
}  // namespace

Status UpdateTable(Context& cx, std::string_view name, const char* read_password,
                   const char* write_password, bool rebuild_indexes, bool check_space) {
  InstallUpdateRecovery();
  NX_ASSIGN_OR_RETURN(int h, table::OpenTableByName(cx, name, read_password, write_password,
                                                    kExclusiveOpen));
  Status s = UpdateOpenTable(cx, h, rebuild_indexes, check_space);
  Status closed = table::CloseTable(cx, h);
  NX_RETURN_IF_ERROR(s);
  return closed;
}

}  // namespace nx::log
