#include "engine/query/index/index_ops.h"

#include <vector>

#include "engine/io/files.h"
#include "engine/os/path.h"
#include "engine/query/index/index_build.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/key_info.h"
#include "engine/record/record_store.h"
#include "engine/table/data_files.h"
#include "engine/table/description.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {

using table::FileType;

namespace {

constexpr uint16_t kExclusiveOpen =
    open_flags::kDescriptionReadOnly | open_flags::kWrongWriteFails | open_flags::kNoIndexes;

// A table opened for one whole-table operation, closed at the end of the scope.
class ExclusiveTable {
 public:
  explicit ExclusiveTable(Context& cx) : cx_(cx) {}
  ~ExclusiveTable() {
    if (handle_ >= 0) table::CloseTable(cx_, handle_).IgnoreError();
  }
  Status Open(std::string_view name, const char* rp, const char* wp) {
    NX_ASSIGN_OR_RETURN(handle_, table::OpenTableByName(cx_, name, rp, wp, kExclusiveOpen));
    NX_ASSIGN_OR_RETURN(t_, table::TableRegistry::Find(cx_, handle_));
    return table::EnsureFiles(cx_, *t_);
  }
  Status Close() {
    int h = handle_;
    handle_ = -1;
    return h >= 0 ? table::CloseTable(cx_, h) : Status::Ok();
  }
  int handle() const { return handle_; }
  OpenTable& table() { return *t_; }

 private:
  Context& cx_;
  int handle_ = -1;
  OpenTable* t_ = nullptr;
};

// A file of the engine opened for one operation, closed at the end of the scope.
class ScopedFile {
 public:
  explicit ScopedFile(Context& cx) : cx_(cx) {}
  ~ScopedFile() {
    if (id_ >= 0) io::CloseFile(cx_, id_).IgnoreError();
  }
  Status Open(const std::string& path, os::Access access) {
    NX_ASSIGN_OR_RETURN(id_, io::OpenFile(cx_, path, access));
    return Status::Ok();
  }
  Status Create(const std::string& path) {
    NX_ASSIGN_OR_RETURN(id_, io::CreateFile(cx_, path, os::CreateMode::kTruncate));
    return Status::Ok();
  }
  Status Close() {
    io::FileId id = id_;
    id_ = -1;
    return id >= 0 ? io::CloseFile(cx_, id) : Status::Ok();
  }
  io::FileId id() const { return id_; }

 private:
  Context& cx_;
  io::FileId id_ = -1;
};

bool FileExists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

// Opens (or, for an empty constant part, creates) the index file read-write.
Status OpenIndexForWriting(Context& cx, OpenTable& t, ScopedFile& nas) {
  std::string path = t.name.PathOf(FileType::kIndex);
  if (FileExists(path)) return nas.Open(path, os::Access::kReadWrite);
  if (t.const_count > 0) return Status(Code::kAssociatorDamaged);
  NX_RETURN_IF_ERROR(nas.Create(path));
  IndexHeader h;
  h.element_count = static_cast<uint16_t>(t.schema.element_count());
  return WriteIndexHeader(cx, nas.id(), h);
}

// Reopens the table's own files so that it sees the index file as written.
Status Reopen(Context& cx, OpenTable& t) {
  NX_RETURN_IF_ERROR(table::CloseDataFiles(cx, t));
  return table::OpenDataFiles(cx, t);
}

}  // namespace

Status SaveDeniedRecords(Context& cx, int handle, const std::vector<uint8_t>& denied) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  std::vector<table::CallerElement> elements;
  for (size_t n = 1; n <= t->schema.element_count(); ++n) {
    table::CallerElement e = t->schema.ToCaller(n, /*with_name=*/true);
    e.flags = static_cast<uint8_t>(e.flags & ~(table::CallerElement::kFlagKeyMask |
                                               table::CallerElement::kFlagIncremental));
    elements.push_back(e);
  }
  std::string name = cx.net_dir() + "PROBLEM";
  uint16_t flags = create_flags::kReplace;
  if (t->schema.windows_charset) flags |= create_flags::kWindowsCharset;
  NX_ASSIGN_OR_RETURN(int problem, table::CreateTable(cx, name, elements, nullptr, nullptr,
                                                      nullptr, flags));
  Status s = [&]() -> Status {
    std::vector<uint8_t> rec(t->schema.record_length);
    for (uint32_t r = 1; r < denied.size() * 8; ++r) {
      if (!(denied[r / 8] & (1u << (r % 8)))) continue;
      Status read = record::ReadRecord(cx, handle, r, nullptr, rec);
      if (read.code() == Code::kRecordDeleted) continue;
      NX_RETURN_IF_ERROR(read);
      NX_RETURN_IF_ERROR(record::AddRecord(cx, problem, rec).status());
    }
    return record::FlushTable(cx, problem);
  }();
  Status closed = table::CloseTable(cx, problem);
  if (s.ok()) s = closed;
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

StatusOr<int32_t> BuildIndexesOfOpenTable(Context& cx, int handle, bool save_denied) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  t->indexes_valid = false;
  ScopedFile nas(cx);
  NX_RETURN_IF_ERROR(OpenIndexForWriting(cx, *t, nas));
  IndexBuildTarget target;
  target.nas = nas.id();
  target.ndt = t->file(FileType::kConstPart);
  target.schema = &t->schema;
  target.token = t->crypto_token;
  target.n = t->const_count;
  if (target.n > 0 && target.ndt < 0) return Status(Code::kNoDataFile);
  NX_ASSIGN_OR_RETURN(IndexBuildResult built, BuildAllIndexes(cx, target));
  NX_RETURN_IF_ERROR(io::Flush(cx, nas.id()));
  if (built.denied_count > 0) {
    if (save_denied) NX_RETURN_IF_ERROR(SaveDeniedRecords(cx, handle, built.denied));
    for (uint32_t r = 1; r <= target.n; ++r) {
      if (!(built.denied[r / 8] & (1u << (r % 8)))) continue;
      Status s = record::DeleteRecord(cx, handle, r);
      if (!s.ok() && s.code() != Code::kRecordDeleted) return s;
    }
  }
  NX_RETURN_IF_ERROR(
      MarkIndexComplete(cx, nas.id(), target.n, static_cast<uint16_t>(t->schema.element_count())));
  NX_RETURN_IF_ERROR(nas.Close());
  NX_RETURN_IF_ERROR(Reopen(cx, *t));
  return static_cast<int32_t>(built.denied_count);
}

StatusOr<int32_t> BuildIndexes(Context& cx, std::string_view name, const char* read_password,
                               const char* write_password, bool check_space, bool save_denied) {
  (void)check_space;  // the build writes within the index file's own region sizes
  ExclusiveTable t(cx);
  NX_RETURN_IF_ERROR(t.Open(name, read_password, write_password));
  NX_ASSIGN_OR_RETURN(int32_t denied, BuildIndexesOfOpenTable(cx, t.handle(), save_denied));
  NX_RETURN_IF_ERROR(t.Close());
  return denied;
}

Status DropIndexes(Context& cx, std::string_view name, const char* read_password,
                   const char* write_password) {
  ExclusiveTable et(cx);
  NX_RETURN_IF_ERROR(et.Open(name, read_password, write_password));
  OpenTable& t = et.table();
  t.indexes_valid = false;
  std::string path = t.name.PathOf(FileType::kIndex);
  if (!FileExists(path)) return et.Close();
  ScopedFile nas(cx);
  NX_RETURN_IF_ERROR(nas.Open(path, os::Access::kReadWrite));
  NX_ASSIGN_OR_RETURN(IndexHeader h, ReadIndexHeader(cx, nas.id()));
  h.complete = 0;
  h.blocks = 0;
  h.block_length = 0;
  NX_RETURN_IF_ERROR(WriteIndexHeader(cx, nas.id(), h));
  NX_RETURN_IF_ERROR(io::Truncate(cx, nas.id(), DescriptorTableOffset(h.record_count)));
  NX_RETURN_IF_ERROR(io::Flush(cx, nas.id()));
  NX_RETURN_IF_ERROR(nas.Close());
  return et.Close();
}

}  // namespace nx::query
