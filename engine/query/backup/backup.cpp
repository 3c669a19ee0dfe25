/*
 * Writes table backups. BackupTable turns an optional stamp source into a stamp and calls
 * BackupAsOf, which refuses names that already hold a table, takes a locked stamp when none is
 * given, opens a search view as of the stamp, begins a fresh file set under the backup name and
 * has WriteBackupFiles stream the view's records into three new files before they are installed.
 * BackupTableGroup finds or opens every named table first, takes all stamps under one
 * transaction-file freeze, then backs the tables up in order and closes those it opened itself.
 */
#include "engine/query/backup/backup.h"

#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/log/fresh_table.h"
#include "engine/log/new_file.h"
#include "engine/os/file.h"
#include "engine/query/backup/photo.h"
#include "engine/query/backup/target_claim.h"
#include "engine/query/index/index_file.h"
#include "engine/query/results/result_record.h"
#include "engine/query/search/search.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"
#include "engine/trans/transactions.h"

namespace nx::query {
namespace {

using table::FileType;

// Limit on group members already open in the context; more gives kTooManyTables before anything is
// opened.
constexpr int kMaxGroupOpen = 95;

// Copies the description bytes, then streams the view's records into the data file and their
// offsets into the index file, filling both headers once the record count is known.
Status WriteBackupFiles(Context& cx, SearchView& v, log::FreshTable& fresh) {
  OpenTable& t = *v.table;
  const std::string desc_path = t.name.PathOf(FileType::kDescription);
  auto description = os::ReadWholeFile(desc_path);
  if (!description.ok()) {
    return RecordIoFailure(&cx, description.status().sys_code(), static_cast<int>(os::IoOp::kRead),
                           desc_path);
  }
  NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 3, &t));  // the three new files
  log::NewFile nxb(cx, fresh.PathOf(FileType::kDescription)),
      ndt(cx, fresh.PathOf(FileType::kConstPart)), nas(cx, fresh.PathOf(FileType::kIndex));
  for (log::NewFile* f : {&nxb, &ndt, &nas}) NX_RETURN_IF_ERROR(f->Create());
  NX_RETURN_IF_ERROR(nxb.Append(*description));

  const uint32_t len = t.schema.stored_length();
  // Both files get a zeroed header first; the real headers are written over it at the end, when n
  // is final.
  const std::vector<uint8_t> zero_head(table::kDataHeaderSize, 0);
  NX_RETURN_IF_ERROR(ndt.Append(zero_head));
  NX_RETURN_IF_ERROR(nas.Append(zero_head));
  std::vector<uint8_t> out, addresses;
  // Offset where the next record will start; the first follows the header. With 11-byte packed
  // records the address table reads 32, 43, 54.
  uint64_t at = table::kDataHeaderSize;
  uint32_t n = 0;
  NX_RETURN_IF_ERROR(ForEachRecord(cx, v, nullptr, [&](uint32_t, std::span<const uint8_t> rec) {
    // Checked before the increment, so the highest number written is kMax24 itself; the number has
    // to fit the 24 bits of StoreLe24.
    if (n >= table::kMax24) return Status(Code::kRecordTooLong);
    ++n;
    std::vector<uint8_t> stored(rec.begin(), rec.end());
    // The first three bytes of the copy take the new number, so survivors are renumbered 1, 2, 3
    // whatever their old numbers were.
    StoreLe24(stored.data(), n);
    std::vector<uint8_t> packed = record::PackRecord(t.schema, stored);
    // Scrambling is keyed on the new number n, so a restore unscrambles under the numbering of the
    // backup.
    record::ScrambleRecord(packed, t.crypto_token, n, len);
    // Addresses are stored as 32 bits, so a record that would end past 0xFFFFFFFF stops the
    // backup.
    if (at + packed.size() > 0xFFFFFFFFull) return Status(Code::kRecordTooLong);
    uint8_t a[4];
    StoreLe32(a, static_cast<uint32_t>(at));
    addresses.insert(addresses.end(), a, a + 4);
    out.insert(out.end(), packed.begin(), packed.end());
    at += packed.size();
    // Both buffers are flushed once they reach kCopyChunk, bounding memory; whatever remains is
    // appended after the loop.
    if (out.size() >= kCopyChunk) {
      NX_RETURN_IF_ERROR(ndt.Append(out));
      out.clear();
    }
    if (addresses.size() >= kCopyChunk) {
      NX_RETURN_IF_ERROR(nas.Append(addresses));
      addresses.clear();
    }
    return Status::Ok();
  }));
  // With no records these append nothing, leaving header-only files that restore into an empty
  // table.
  NX_RETURN_IF_ERROR(ndt.Append(out));
  NX_RETURN_IF_ERROR(nas.Append(addresses));

  uint8_t head[table::kDataHeaderSize];
  table::ConstPartHeader c;
  c.stored_length = static_cast<uint16_t>(len);
  c.record_count = n;
  c.crypto_token = t.crypto_token;
  // Taken from the log when one is present, so the backup keeps the latest autoincrement value
  // given.
  c.last_autoinc = t.log_present ? t.log.last_autoinc : t.const_autoinc;
  c.EncodeTo(head);
  NX_RETURN_IF_ERROR(ndt.WriteAt(0, head));

  const BlockGeometry g = GeometryFor(n);
  IndexHeader ih;
  ih.record_count = n;
  ih.element_count = static_cast<uint16_t>(t.schema.element_count());
  // No index is written, so the header is marked complete only when the schema has no keys.
  ih.complete = t.schema.key_count() > 0 ? 0 : 1;
  ih.blocks = static_cast<uint16_t>(g.blocks);
  ih.block_length = static_cast<uint16_t>(g.block_length);
  NX_RETURN_IF_ERROR(WriteIndexHeader(cx, nas.id(), ih));
  std::vector<uint8_t> descriptors(IndexKeyDescriptor::kSize * t.schema.element_count(), 0);
  // One zeroed descriptor per element, at the offset that follows the address table for n records.
  NX_RETURN_IF_ERROR(nas.WriteAt(DescriptorTableOffset(n), descriptors));
  // Files are finished only after every write succeeded; an earlier error returns with none
  // finished.
  for (log::NewFile* f : {&nxb, &ndt, &nas}) NX_RETURN_IF_ERROR(f->Finish());
  return Status::Ok();
}

// The backup of table |handle| as of |stamp| (current state when null).
Status BackupAsOf(Context& cx, const SabStamp* stamp, int handle, std::string_view backup_name) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_ASSIGN_OR_RETURN(table::TableName bn, table::CanonicalName(backup_name));
  // Refused when the name resolves to the source table itself or its description file already
  // exists.
  if (table::SameTable(bn, t->name) || IsFile(bn.PathOf(FileType::kDescription)))
    return Status(Code::kTableExists);
  SabStamp now;
  if (stamp == nullptr) {
    // now lives in this frame, so the pointer stays valid through OpenView and the writes.
    NX_ASSIGN_OR_RETURN(now, LockedStamp(cx, *t));
    stamp = &now;
  }
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, stamp));
  log::FreshTable fresh(cx, bn, {FileType::kDescription, FileType::kIndex, FileType::kConstPart});
  NX_RETURN_IF_ERROR(fresh.Begin());
  if (fresh.existed()) return Status(Code::kTableExists);  // created meanwhile
  NX_RETURN_IF_ERROR(WriteBackupFiles(cx, v, fresh));
  NX_RETURN_IF_ERROR(DeleteLockFiles(cx, bn));  // leftovers of an earlier table of the name
  // Installation comes last, after every file is finished.
  return InstallStanding(fresh);
}

}  // namespace

// A null source backs up the current state; otherwise it is read as a result record, and one
// without content gives kSabNotResults.
Status BackupTable(Context& cx, void* stamp_source, int handle, std::string_view backup_name) {
  if (stamp_source == nullptr) return BackupAsOf(cx, nullptr, handle, backup_name);
  ResultRecord ss(stamp_source);
  if (!ss.has_content()) return Status(Code::kSabNotResults);
  SabStamp stamp = ss.stamp();
  return BackupAsOf(cx, &stamp, handle, backup_name);
}

Status BackupTableGroup(Context& cx, const char* const* names, const char* const* read_passwords,
                        const char* const* write_passwords, const char* const* backup_names,
                        int count) {
  // Password arrays may be null, and each table then opens with null passwords.
  if (names == nullptr || backup_names == nullptr || count <= 0)
    return Status(Code::kInvalidOperand);
  struct Member {
    int handle = -1;
    bool opened_here = false;
    SabStamp stamp;
  };
  std::vector<Member> members(static_cast<size_t>(count));
  int open_count = 0;
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr || backup_names[i] == nullptr) return Status(Code::kInvalidOperand);
    // A failed lookup only means the table is not open here yet; it is opened below.
    auto h = table::HandleByName(cx, names[i]);
    if (h.ok()) {
      members[static_cast<size_t>(i)].handle = *h;
      ++open_count;
    }
  }
  if (open_count > kMaxGroupOpen) return Status(Code::kTooManyTables);
  // The tables not open here are opened first (as network tables), so that
  // every stamp is taken at one moment and no backup is written for a group
  // that cannot be read whole.
  auto close_opened = [&]() {
    for (Member& m : members) {
      if (m.opened_here) table::CloseTable(cx, m.handle).IgnoreError();
      m.opened_here = false;
    }
  };
  for (int i = 0; i < count; ++i) {
    Member& m = members[static_cast<size_t>(i)];
    if (m.handle >= 0) continue;
    auto h = table::OpenTableByName(
        cx, names[i], read_passwords != nullptr ? read_passwords[i] : nullptr,
        write_passwords != nullptr ? write_passwords[i] : nullptr, open_flags::kNetwork);
    // A failed open closes the ones opened so far and returns before any stamp is taken or backup
    // written.
    if (!h.ok()) {
      close_opened();
      return h.status();
    }
    m.handle = *h;
    m.opened_here = true;
  }
  // The freeze object lives only inside this lambda, so it covers every stamp taken and ends
  // before the backups are written.
  Status s = [&]() -> Status {
    trans::TransFileFreeze freeze;
    NX_RETURN_IF_ERROR(freeze.Take(cx));
    for (Member& m : members) {
      NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, m.handle));
      NX_ASSIGN_OR_RETURN(m.stamp, LockedStamp(cx, *t));
    }
    return Status::Ok();
  }();
  // Stops at the first failure; backups already written stay, and close_opened runs either way.
  for (int i = 0; s.ok() && i < count; ++i) {
    const Member& m = members[static_cast<size_t>(i)];
    s = BackupAsOf(cx, &m.stamp, m.handle, backup_names[i]);
  }
  close_opened();
  return s;
}

}  // namespace nx::query
