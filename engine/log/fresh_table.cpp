#include "engine/log/fresh_table.h"

#include <algorithm>
#include <new>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"

namespace nx::log {
namespace {

// Past the commit point the new files stand: memory running out in what is
// left (the switch's completion, the directory's sync) is a failure given as
// a code with committed() true, never an exception that would hide from the
// caller that the change happened.
template <typename Step>
Status AfterCommit(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return Status(Code::kNoMemory);
  }
}

using table::FileType;

constexpr FileType kDataTypes[] = {FileType::kIndex, FileType::kConstPart, FileType::kLogNumbers,
                                   FileType::kLogRecords};

bool Exists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

Status DeleteIfExists(Context& cx, const std::string& path) {
  return Exists(path) ? io::DeleteFile(cx, path) : Status::Ok();
}

Status SyncDir(Context& cx, const std::string& dir) {
  os::OsStatus s = os::SyncDirectory(dir);
  if (!s.ok()) return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(os::IoOp::kFlush), dir);
  return Status::Ok();
}

}  // namespace

const char* FreshExtension(FileType type) {
  switch (type) {
    case FileType::kDescription: return ".NX$";
    case FileType::kIndex: return ".NA$";
    case FileType::kConstPart: return ".ND$";
    case FileType::kLogNumbers: return ".$DN";
    case FileType::kLogRecords: return ".$DR";
    default: return ".NO$";
  }
}

FreshTable::FreshTable(Context& cx, table::TableName name, std::vector<FileType> types)
    : cx_(cx), name_(std::move(name)), types_(std::move(types)) {
  // The description goes first: a switch completed by a later open must find
  // the table's description in place before anything else.
  std::stable_sort(types_.begin(), types_.end());
}

FreshTable::~FreshTable() {
  if (begun_ && !done_) Abandon();
}

std::string FreshTable::PathOf(FileType type) const {
  return name_.dir + name_.base + FreshExtension(type);
}

Status FreshTable::Begin() {
  existed_ = Exists(name_.PathOf(FileType::kDescription));
  begun_ = true;
  if (existed_) {
    SwitchPlan plan;
    for (FileType t : types_)
      plan.files.push_back({FreshExtension(t), table::TableName::Extension(t), ""});
    switch_.emplace(cx_, name_, std::move(plan));
    return switch_->Begin();
  }
  for (FileType t : types_) NX_RETURN_IF_ERROR(DeleteIfExists(cx_, PathOf(t)));
  return Status::Ok();
}

Status FreshTable::Install() {
  if (existed_) {
    // The new description's file carries the exclusive share lock from before
    // it takes its place until every file has: no open sees a mix.
    std::optional<os::File> hold;
    if (std::find(types_.begin(), types_.end(), FileType::kDescription) != types_.end()) {
      auto f = os::AcquireDestructiveGate(PathOf(FileType::kDescription));
      if (!f.ok()) return Status(Code::kIoError);
      hold.emplace(std::move(*f));
    }
    Status s = switch_->Commit();
    if (!s.ok()) {
      done_ = true;  // Commit deleted the fresh files
      return s;
    }
    done_ = true;
    committed_ = true;
    return AfterCommit([&] { return switch_->Complete(); });
  }
  for (FileType t : types_) {
    if (t == FileType::kDescription) continue;
    NX_RETURN_IF_ERROR(io::RenameFile(cx_, PathOf(t), name_.PathOf(t)));
  }
  for (FileType t : kDataTypes) {
    if (std::find(types_.begin(), types_.end(), t) == types_.end())
      NX_RETURN_IF_ERROR(DeleteIfExists(cx_, name_.PathOf(t)));
  }
  NX_RETURN_IF_ERROR(SyncDir(cx_, name_.dir));
  if (std::find(types_.begin(), types_.end(), FileType::kDescription) != types_.end()) {
    NX_RETURN_IF_ERROR(io::RenameFile(cx_, PathOf(FileType::kDescription),
                                      name_.PathOf(FileType::kDescription)));
  }
  done_ = true;
  committed_ = true;
  return AfterCommit([&] { return SyncDir(cx_, name_.dir); });
}

void FreshTable::Abandon() {
  done_ = true;
  if (switch_) {
    switch_->Abandon().IgnoreError();
    return;
  }
  for (FileType t : types_) DeleteIfExists(cx_, PathOf(t)).IgnoreError();
}

}  // namespace nx::log
