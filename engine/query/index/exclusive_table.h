#pragma once
// Helpers of the whole-table index operations: a table opened for exclusive
// use for one operation, and an engine file opened for one operation, each
// closed at the end of its scope.
//
// Thread rules: owner thread of the context only.

#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/files.h"
#include "engine/os/path.h"
#include "engine/table/open_elsewhere.h"
#include "engine/table/open_table.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {

// Open flags of the whole-table operations: the description read-only, a
// wrong write password refused (-9), no indexes required.
inline constexpr uint16_t kExclusiveOpen =
    open_flags::kDescriptionReadOnly | open_flags::kWrongWriteFails | open_flags::kNoIndexes;

class ExclusiveTable {
 public:
  explicit ExclusiveTable(Context& cx) : cx_(cx) {}
  ~ExclusiveTable() {
    if (handle_ >= 0) table::CloseTable(cx_, handle_).IgnoreError();
  }
  ExclusiveTable(const ExclusiveTable&) = delete;
  ExclusiveTable& operator=(const ExclusiveTable&) = delete;

  // -57 at once when another user has the table open.
  Status Open(std::string_view name, const char* rp, const char* wp) {
    NX_RETURN_IF_ERROR(table::RefuseWhenOpenElsewhere(cx_, name));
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

class ScopedFile {
 public:
  explicit ScopedFile(Context& cx) : cx_(cx) {}
  ~ScopedFile() {
    if (id_ >= 0) io::CloseFile(cx_, id_).IgnoreError();
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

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

inline bool FileExists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

}  // namespace nx::query
