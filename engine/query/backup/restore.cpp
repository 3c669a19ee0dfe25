// NXRESTORETABLE: the backup checked whole, the restored table built with its
// indexes under a temporary name beside the target, then switched in for the
// target's files (backup.h).
#include <vector>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/log/fresh_table.h"
#include "engine/log/new_file.h"
#include "engine/os/file.h"
#include "engine/query/backup/backup.h"
#include "engine/query/backup/target_claim.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/search/log_digest.h"
#include "engine/query/search/search.h"
#include "engine/table/data_files.h"
#include "engine/table/open_table.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {
namespace {

using table::FileType;

// The backup: its constant part only (no log is created or read), its
// description left as it is, no indexes needed.
constexpr uint16_t kBackupOpen = open_flags::kConstNoIndexes | open_flags::kDescriptionReadOnly;

Status WriteWhole(Context& cx, const std::string& path, std::span<const uint8_t> bytes) {
  NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 1, nullptr));
  log::NewFile f(cx, path);
  NX_RETURN_IF_ERROR(f.Create());
  NX_RETURN_IF_ERROR(f.Append(bytes));
  return f.Finish();
}

// The files of the restored table, without indexes, under |temp|'s name,
// from the open backup |b| (null: a backup without data file, no records).
Status WriteRestoredFiles(Context& cx, const std::vector<uint8_t>& description, OpenTable* b,
                          const table::TableName& temp) {
  NX_RETURN_IF_ERROR(WriteWhole(cx, temp.PathOf(FileType::kDescription), description));
  NX_ASSIGN_OR_RETURN(table::DescriptionHeader d, table::DescriptionHeader::Decode(description));
  const uint16_t stored = static_cast<uint16_t>(d.record_length + 3u);
  uint32_t n = 0;
  int32_t autoinc = 0;
  uint8_t head[table::kDataHeaderSize];
  {
    NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 1, b));
    log::NewFile ndt(cx, temp.PathOf(FileType::kConstPart));
    NX_RETURN_IF_ERROR(ndt.Create());
    if (b != nullptr) {
      n = b->const_count;
      autoinc = b->const_autoinc;
      io::FileId from = b->file(FileType::kConstPart);
      NX_ASSIGN_OR_RETURN(uint64_t size, io::FileSize(cx, from));
      NX_RETURN_IF_ERROR(AppendBytes(cx, from, 0, size, ndt, nullptr));
    } else {
      table::ConstPartHeader c;
      c.stored_length = stored;
      c.crypto_token = d.crypto_token;
      c.EncodeTo(head);
      NX_RETURN_IF_ERROR(ndt.Append(head));
    }
    NX_RETURN_IF_ERROR(ndt.Finish());
  }
  {
    NX_RETURN_IF_ERROR(table::MakeHandlesFree(cx, 1, b));
    log::NewFile nas(cx, temp.PathOf(FileType::kIndex));
    NX_RETURN_IF_ERROR(nas.Create());
    const BlockGeometry g = GeometryFor(n);
    IndexHeader ih;
    ih.record_count = n;
    ih.element_count = d.element_count;
    ih.complete = d.key_count > 0 ? 0 : 1;
    ih.blocks = static_cast<uint16_t>(g.blocks);
    ih.block_length = static_cast<uint16_t>(g.block_length);
    NX_RETURN_IF_ERROR(WriteIndexHeader(cx, nas.id(), ih));
    if (n > 0) {
      log::NewFile* f = &nas;
      std::vector<uint8_t> buf;
      const uint64_t length = 4ull * n;
      for (uint64_t done = 0; done < length;) {
        buf.resize(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, length - done)));
        NX_RETURN_IF_ERROR(
            io::ReadExactAt(cx, b->file(FileType::kIndex), IndexHeader::kSize + done, buf));
        NX_RETURN_IF_ERROR(f->WriteAt(IndexHeader::kSize + done, buf));
        done += buf.size();
      }
    }
    std::vector<uint8_t> descriptors(IndexKeyDescriptor::kSize * d.element_count, 0);
    NX_RETURN_IF_ERROR(nas.WriteAt(DescriptorTableOffset(n), descriptors));
    NX_RETURN_IF_ERROR(nas.Finish());
  }
  table::LogNumberHeader ln;
  ln.highest = n;
  ln.last_autoinc = autoinc;
  ln.EncodeTo(head);
  NX_RETURN_IF_ERROR(WriteWhole(cx, temp.PathOf(FileType::kLogNumbers), head));
  table::LogRecordHeader lr;
  lr.stored_length = stored;
  lr.crypto_token = d.crypto_token;
  lr.EncodeTo(head);
  return WriteWhole(cx, temp.PathOf(FileType::kLogRecords), head);
}

// Opens the backup and reads every record of it (each unpacked and checked
// against its address), then writes the restored files from it.
Status CheckAndWrite(Context& cx, const table::TableName& bn, const char* read_password,
                     const char* write_password, const std::vector<uint8_t>& description,
                     const table::TableName& temp) {
  // A description alone is the backup of a table without records; a data
  // file without its index file, or the reverse, is a backup half gone.
  const bool has_data = IsFile(bn.PathOf(FileType::kConstPart));
  if (has_data != IsFile(bn.PathOf(FileType::kIndex))) return Status(Code::kFileNotFound);
  if (!has_data) return WriteRestoredFiles(cx, description, nullptr, temp);
  NX_ASSIGN_OR_RETURN(
      int bh, table::OpenTableByName(cx, bn.Full(), read_password, write_password, kBackupOpen));
  Status s = [&]() -> Status {
    NX_ASSIGN_OR_RETURN(OpenTable * b, table::TableRegistry::Find(cx, bh));
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *b));
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, bh, nullptr));
    uint32_t seen = 0;
    NX_RETURN_IF_ERROR(ForEachRecord(cx, v, nullptr, [&](uint32_t r, std::span<const uint8_t>) {
      return r == ++seen ? Status::Ok() : Status(Code::kDataFileCorrupted);
    }));
    if (seen != b->const_count) return Status(Code::kDataFileCorrupted);
    return WriteRestoredFiles(cx, description, b, temp);
  }();
  Status closed = table::CloseTable(cx, bh);
  NX_RETURN_IF_ERROR(s);
  return closed;
}

}  // namespace

StatusOr<int32_t> RestoreTable(Context& cx, std::string_view backup_name, const char* read_password,
                               const char* write_password, std::string_view table_name) {
  NX_ASSIGN_OR_RETURN(table::TableName bn, table::CanonicalName(backup_name));
  NX_ASSIGN_OR_RETURN(table::TableName tn, table::CanonicalName(table_name));
  if (table::SameTable(bn, tn))
    return BuildIndexes(cx, tn.Full(), read_password, write_password, true, false);
  const std::string bdesc = bn.PathOf(FileType::kDescription);
  if (!IsFile(bdesc)) return Status(Code::kFileNotFound);
  auto description = os::ReadWholeFile(bdesc);
  if (!description.ok()) {
    return RecordIoFailure(&cx, description.status().sys_code(), static_cast<int>(os::IoOp::kRead),
                           bdesc);
  }
  if (description->size() < table::DescriptionHeader::kSize)
    return Status(Code::kDescriptionCorrupted);
  NX_ASSIGN_OR_RETURN(TargetClaim claim, ClaimTable(cx, tn, read_password, write_password));

  TempTable temp(cx, tn.dir);
  temp.Delete();
  NX_RETURN_IF_ERROR(
      CheckAndWrite(cx, bn, read_password, write_password, *description, temp.name()));
  NX_ASSIGN_OR_RETURN(int32_t denied, BuildIndexes(cx, temp.name().Full(), read_password,
                                                   write_password, true, false));
  DeleteLockFiles(cx, temp.name()).IgnoreError();

  log::FreshTable fresh(cx, tn, std::vector<FileType>(std::begin(kAllTypes), std::end(kAllTypes)));
  NX_RETURN_IF_ERROR(SwitchInTable(cx, temp.name(), fresh));
  RaiseTableGeneration(tn);
  ForgetDigests(cx, tn);
  // The restored table stands; lock files left by its predecessor are the
  // next exclusive open's to clear when they cannot go now.
  DeleteLockFiles(cx, tn).IgnoreError();
  return denied;
}

}  // namespace nx::query
