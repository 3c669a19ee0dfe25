/*
 * Builds, completes and drops a table's indexes, and handles records the build denies.
 * BuildIndexes opens the table exclusively and runs BuildIndexesOfOpenTable. That function clears
 * indexes_valid, writes the index file through BuildAllIndexes and, if any records were denied,
 * optionally copies them into a PROBLEM table in the net directory and deletes them from the
 * table. Only after that does CompleteIndexes mark the header complete and reopen the table's
 * files. DropIndexes clears the complete flag and geometry and cuts the file back to its header
 * and record address table.
 */
#include "engine/query/index/index_ops.h"

#include <vector>

#include "engine/io/files.h"
#include "engine/os/path.h"
#include "engine/query/index/exclusive_table.h"
#include "engine/query/index/index_build.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/key_info.h"
#include "engine/query/index/space_check.h"
#include "engine/record/record_store.h"
#include "engine/table/data_files.h"
#include "engine/table/description.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {

using table::FileType;

namespace {

// Opens (or, for an empty constant part, creates) the index file read-write.
Status OpenIndexForWriting(Context& cx, OpenTable& t, ScopedFile& nas) {
  std::string path = t.name.PathOf(FileType::kIndex);
  if (FileExists(path)) return nas.Open(path, os::Access::kReadWrite);
  // A missing index file is accepted only when the constant part holds no records; otherwise the
  // table is damaged.
  if (t.const_count > 0) return Status(Code::kAssociatorDamaged);
  NX_RETURN_IF_ERROR(nas.Create(path));
  // A fresh header has N 0 and complete 0, with only the element count set.
  IndexHeader h;
  h.element_count = static_cast<uint16_t>(t.schema.element_count());
  return WriteIndexHeader(cx, nas.id(), h);
}

// Reopens the table's own files so that it sees the index file as written.
Status Reopen(Context& cx, OpenTable& t) {
  NX_RETURN_IF_ERROR(table::CloseDataFiles(cx, t));
  return table::OpenDataFiles(cx, t);
}

// Creates `PROBLEM` for the records of open table |t|: its description is a
// copy of |t|'s 48-byte header (the tokens of its crypto key and passwords
// and its character set, so the saved records stay scrambled and guarded as
// they were) with the key count cleared, and |t|'s element records with every
// key kind (and the counted flag that only a key carries) cleared.
StatusOr<int> CreateProblemTable(Context& cx, const OpenTable& t,
                                 const std::string& name) {
  const io::FileId desc = t.file(FileType::kDescription);
  // Without an open description file there is no header to copy.
  if (desc < 0) return Status(Code::kFileNotFound);
  uint8_t head[table::DescriptionHeader::kSize];
  NX_RETURN_IF_ERROR(io::ReadExactAt(cx, desc, 0, head));
  NX_ASSIGN_OR_RETURN(table::DescriptionHeader header, table::DescriptionHeader::Decode(head));
  header.key_count = 0;
  std::vector<table::StoredElement> elements = t.schema.ToStored();
  for (table::StoredElement& e : elements) {
    e.key = table::KeyKind::kNone;
    e.field_flags = static_cast<uint8_t>(e.field_flags & ~table::StoredElement::kFlagIncremental);
  }
  return table::CreateTableAsCopy(cx, name, header, elements);
}

}  // namespace

// Makes the same record-less, keyless copy of an open table that SaveDeniedRecords uses, under a
// name the caller chooses.
StatusOr<int> CreateDeniedTable(Context& cx, int handle, const std::string& name) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  return CreateProblemTable(cx, *t, name);
}

void DeleteDeniedTable(Context& cx, const std::string& name) {
  // An unparseable name deletes nothing; each of the five table files is removed if it exists, and
  // deletion errors are ignored.
  auto tn = table::CanonicalName(name);
  if (!tn.ok()) return;
  for (FileType type : {FileType::kDescription, FileType::kIndex, FileType::kConstPart,
                        FileType::kLogNumbers, FileType::kLogRecords}) {
    std::string path = tn->PathOf(type);
    if (FileExists(path)) io::DeleteFile(cx, path).IgnoreError();  // best effort
  }
}

Status SaveDeniedRecords(Context& cx, int handle, const std::vector<uint8_t>& denied) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_ASSIGN_OR_RETURN(int problem, CreateProblemTable(cx, *t, ProblemTableName(cx)));
  // The copy runs in a lambda so the problem table is closed on every path before the result is
  // judged.
  Status s = [&]() -> Status {
    std::vector<uint8_t> rec(t->schema.record_length);
    // Bit r % 8 of byte r / 8 marks record r; record numbers start at 1, so bit 0 is never looked
    // at.
    for (uint32_t r = 1; r < denied.size() * 8; ++r) {
      if (!(denied[r / 8] & (1u << (r % 8)))) continue;
      Status read = record::ReadRecord(cx, handle, r, nullptr, rec);
      // A record already deleted is skipped, not treated as an error.
      if (read.code() == Code::kRecordDeleted) continue;
      NX_RETURN_IF_ERROR(read);
      NX_RETURN_IF_ERROR(record::AddRecord(cx, problem, rec).status());
    }
    return record::FlushTable(cx, problem);
  }();
  Status closed = table::CloseTable(cx, problem);
  // A close failure only replaces a success, so the first error is the one returned.
  if (s.ok()) s = closed;
  // On any failure, the PROBLEM table's files in the net directory are removed so no partial copy
  // is left; deletion errors are ignored because the save has already failed.
  if (!s.ok()) {
    for (FileType type : {FileType::kDescription, FileType::kIndex, FileType::kConstPart,
                          FileType::kLogNumbers, FileType::kLogRecords}) {
      table::TableName tn{cx.net_dir(), "PROBLEM"};
      std::string path = tn.PathOf(type);
      if (FileExists(path)) io::DeleteFile(cx, path).IgnoreError();  // the save failed already
    }
  }
  return s;
}

// The net directory is used as a plain prefix; no separator is added.
std::string ProblemTableName(Context& cx) { return cx.net_dir() + "PROBLEM"; }

Status CheckBuildSpace(Context& cx, const OpenTable& t, const table::TableSchema& schema,
                       int only_element) {
  // Estimates work bytes for the keys (all of them when only_element is 0) and sort temp bytes,
  // then checks them against the table directory and the temp directory.
  NX_ASSIGN_OR_RETURN(BuildSpace space, EstimateBuildSpace(schema, t.const_count, only_element));
  uint64_t temp = SortTempBytes(cx, t.const_count, space.largest_entry);
  return CheckDiskSpace(cx, t.name.dir, cx.tmp_dir(), space.work_bytes, temp);
}

StatusOr<IndexBuildResult> BuildIndexesLeavingDenied(Context& cx, int handle, bool check_space,
                                                     const table::TableSchema& schema) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  if (check_space) NX_RETURN_IF_ERROR(CheckBuildSpace(cx, *t, schema, 0));
  // Cleared before the index file is opened; nothing in this function sets it back.
  t->indexes_valid = false;
  ScopedFile nas(cx);
  NX_RETURN_IF_ERROR(OpenIndexForWriting(cx, *t, nas));
  IndexBuildTarget target;
  target.nas = nas.id();
  target.ndt = t->file(FileType::kConstPart);
  target.schema = &schema;
  target.token = t->crypto_token;
  target.n = t->const_count;
  // Records exist but there is no constant-part file to read them from.
  if (target.n > 0 && target.ndt < 0) return Status(Code::kNoDataFile);
  NX_ASSIGN_OR_RETURN(IndexBuildResult built, BuildAllIndexes(cx, target));
  // Flushed and closed here so that the separate open in CompleteIndexes reads the written data.
  NX_RETURN_IF_ERROR(io::Flush(cx, nas.id()));
  NX_RETURN_IF_ERROR(nas.Close());
  // The result carries the denied bitmap and count; the header is not yet complete at this point.
  return built;
}

Status CompleteIndexes(Context& cx, int handle, const table::TableSchema& schema) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  ScopedFile nas(cx);
  NX_RETURN_IF_ERROR(nas.Open(t->name.PathOf(FileType::kIndex), os::Access::kReadWrite));
  // Given N and the element count of the schema used for the build.
  NX_RETURN_IF_ERROR(MarkIndexComplete(cx, nas.id(), t->const_count,
                                       static_cast<uint16_t>(schema.element_count())));
  NX_RETURN_IF_ERROR(nas.Close());
  return Reopen(cx, *t);
}

StatusOr<int32_t> BuildIndexesOfOpenTable(Context& cx, int handle, bool save_denied,
                                          bool check_space, const table::TableSchema* schema) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  // The table's own schema is the default; a caller may build for another one.
  if (schema == nullptr) schema = &t->schema;
  NX_ASSIGN_OR_RETURN(IndexBuildResult built,
                      BuildIndexesLeavingDenied(cx, handle, check_space, *schema));
  // Denied records are deleted, and saved first if asked, before the header is marked complete.
  if (built.denied_count > 0)
    NX_RETURN_IF_ERROR(SaveAndDeleteDenied(cx, handle, built.denied, save_denied));
  NX_RETURN_IF_ERROR(CompleteIndexes(cx, handle, *schema));
  return static_cast<int32_t>(built.denied_count);
}

Status SaveAndDeleteDenied(Context& cx, int handle, const std::vector<uint8_t>& denied,
                           bool save_denied) {
  if (save_denied) NX_RETURN_IF_ERROR(SaveDeniedRecords(cx, handle, denied));
  // Uses the same bitmap layout as SaveDeniedRecords, starting at record 1.
  for (uint32_t r = 1; r < denied.size() * 8; ++r) {
    if (!(denied[r / 8] & (1u << (r % 8)))) continue;
    Status s = record::DeleteRecord(cx, handle, r);
    // A record that is already deleted is tolerated; any other failure stops the deletions.
    if (!s.ok() && s.code() != Code::kRecordDeleted) return s;
  }
  return record::FlushTable(cx, handle);
}

StatusOr<int32_t> BuildIndexes(Context& cx, std::string_view name, const char* read_password,
                               const char* write_password, bool check_space, bool save_denied) {
  ExclusiveTable t(cx);
  NX_RETURN_IF_ERROR(t.Open(name, read_password, write_password));
  // The key count is taken before the build, while the table is open.
  const int32_t keys = t.table().schema.key_count();
  NX_ASSIGN_OR_RETURN(int32_t denied,
                      BuildIndexesOfOpenTable(cx, t.handle(), save_denied, check_space));
  NX_RETURN_IF_ERROR(t.Close());
  // Reports one of three outcomes through the info callback: no keys, all keys indexed, or keys
  // indexed with denied records.
  if (keys == 0) {
    cx.callbacks().Info(cx, 0, 0, 0, kInfoNoKey);
  } else if (denied == 0) {
    cx.callbacks().Info(cx, 0, 0, keys, kInfoKeysIndexed);
  } else {
    std::string problem = ProblemTableName(cx);
    // The PROBLEM path's pointer is passed as an integer and points into a local string that lives
    // only until this function returns.
    cx.callbacks().Info(cx, reinterpret_cast<intptr_t>(problem.c_str()), denied, keys,
                        kInfoKeysIndexedDenied);
  }
  return denied;
}

Status DropIndexes(Context& cx, std::string_view name, const char* read_password,
                   const char* write_password) {
  ExclusiveTable et(cx);
  NX_RETURN_IF_ERROR(et.Open(name, read_password, write_password));
  OpenTable& t = et.table();
  t.indexes_valid = false;
  std::string path = t.name.PathOf(FileType::kIndex);
  // With no index file there is nothing to drop, so the table is just closed.
  if (!FileExists(path)) return et.Close();
  ScopedFile nas(cx);
  NX_RETURN_IF_ERROR(nas.Open(path, os::Access::kReadWrite));
  NX_ASSIGN_OR_RETURN(IndexHeader h, ReadIndexHeader(cx, nas.id()));
  // With complete 0, IndexKeyReader::Open refuses the file; N and the element count are kept.
  h.complete = 0;
  h.blocks = 0;
  h.block_length = 0;
  NX_RETURN_IF_ERROR(WriteIndexHeader(cx, nas.id(), h));
  // Truncating at 32 + 4N keeps the header and record address table and removes the descriptors
  // and key regions.
  NX_RETURN_IF_ERROR(io::Truncate(cx, nas.id(), DescriptorTableOffset(h.record_count)));
  NX_RETURN_IF_ERROR(io::Flush(cx, nas.id()));
  NX_RETURN_IF_ERROR(nas.Close());
  return et.Close();
}

}  // namespace nx::query
