/*
 * Wraps the OS file calls for one context. Files that are opened or created are entered in the
 * context's FileTable, and later calls reach them by FileId through Entry, which records a free or
 * out-of-range id as an invalid handle. Reads and writes first pass BeforeTransfer (yield, then
 * the break flag). Every OS failure is passed to RecordIoFailure with the operation number and a
 * file name, and the status that call gives is returned.
 */
#include "engine/io/files.h"

#include <utility>

#include "engine/env/io_failure.h"
#include "engine/os/path.h"
#include "engine/os/sys_error.h"

namespace nx::io {
namespace {

// Converts an IoOp to the int operation number the failure record stores, such as 1 for a read and
// 7 for a flush, as the tests check.
constexpr int Op(os::IoOp op) { return static_cast<int>(op); }

// Records the OS status's system code. Only OpenFile passes kSilent, and only for a quiet sharing
// violation.
Status Fail(Context& cx, const os::OsStatus& s, os::IoOp op, std::string_view name,
            IoReport report = IoReport::kReport) {
  return RecordIoFailure(&cx, s.sys_code(), Op(op), name, report);
}

// The entry's file, or a recorded "Invalid handle" failure.
StatusOr<os::File*> Entry(Context& cx, FileId id, os::IoOp op) {
  // Get returns null both for a free slot and for an out-of-range id. Name gives the slot's
  // cleared name or an empty string, so the recorded name is usually empty.
  os::File* f = cx.files().Get(id);
  if (f == nullptr) {
    return RecordIoFailure(&cx, os::kSysInvalidHandle, Op(op), cx.files().Name(id));
  }
  return f;
}

}  // namespace

Status BeforeTransfer(Context& cx, int op, std::string_view name) {
  // The yield comes before the flag test, so a break set during the yield already fails this
  // transfer. TakeBreak also clears the flag, so one break fails only one transfer.
  cx.callbacks().Yield(cx);
  if (cx.TakeBreak()) return RecordIoFailure(&cx, os::kSysInterrupted, op, name);
  return Status::Ok();
}

StatusOr<FileId> OpenFile(Context& cx, std::string_view path, os::Access access, Share share,
                          bool quiet_busy) {
  os::OsResult<os::File> f = os::File::Open(path, access);
  // A failed open is recorded under the path the caller asked for.
  if (!f.ok()) return Fail(cx, f.status(), os::IoOp::kOpen, path);
  if (share != Share::kNone) {
    os::LockMode mode = share == Share::kShared ? os::LockMode::kShared : os::LockMode::kExclusive;
    os::OsStatus s = os::LockShare(*f, mode);
    if (!s.ok()) {
      // Only a sharing violation can be silenced. Any other lock error is reported even when
      // quiet_busy is set.
      bool busy = s.sys_code() == os::kSysSharingViolation;
      return Fail(cx, s, os::IoOp::kOpen, path,
                  busy && quiet_busy ? IoReport::kSilent : IoReport::kReport);
    }
  }
  // The slot keeps the path the opened File reports, not the argument, and this is the name later
  // failures carry.
  std::string name = f->path();
  // When the table is full, Add closes the file and returns kTooFewFileHandles without recording
  // an I/O failure.
  return cx.files().Add(std::move(*f), std::move(name));
}

StatusOr<FileId> CreateFile(Context& cx, std::string_view path, os::CreateMode mode) {
  os::OsResult<os::File> f = os::File::Create(path, mode);
  if (!f.ok()) return Fail(cx, f.status(), os::IoOp::kCreate, path);
  std::string name = f->path();
  return cx.files().Add(std::move(*f), std::move(name));
}

Status CloseFile(Context& cx, FileId id) {
  // The entry's name is moved out, not copied: closing allocates nothing, so
  // a close never fails half-way for want of memory.
  std::string name;
  // Remove frees the slot before the close is tried, so the entry is gone even if Close fails. For
  // a free or bad id, name stays empty.
  os::File f = cx.files().Remove(id, &name);
  if (!f.is_open()) return RecordIoFailure(&cx, os::kSysInvalidHandle, Op(os::IoOp::kClose), name);
  os::OsStatus s = f.Close();
  if (!s.ok()) return Fail(cx, s, os::IoOp::kClose, name);
  return Status::Ok();
}

StatusOr<size_t> ReadAt(Context& cx, FileId id, uint64_t offset, std::span<uint8_t> out) {
  NX_ASSIGN_OR_RETURN(os::File * f, Entry(cx, id, os::IoOp::kRead));
  // The reference points into the table slot, which Entry has just shown to be open.
  const std::string& name = cx.files().Name(id);
  NX_RETURN_IF_ERROR(BeforeTransfer(cx, Op(os::IoOp::kRead), name));
  // The count may be smaller than out.size() at the end of the file. Only ReadExactAt turns a
  // short read into a failure.
  os::OsResult<size_t> n = f->ReadAt(offset, out);
  if (!n.ok()) return Fail(cx, n.status(), os::IoOp::kRead, name);
  return *n;
}

Status ReadExactAt(Context& cx, FileId id, uint64_t offset, std::span<uint8_t> out) {
  NX_ASSIGN_OR_RETURN(os::File * f, Entry(cx, id, os::IoOp::kRead));
  const std::string& name = cx.files().Name(id);
  NX_RETURN_IF_ERROR(BeforeTransfer(cx, Op(os::IoOp::kRead), name));
  os::OsStatus s = f->ReadExactAt(offset, out);
  if (!s.ok()) return Fail(cx, s, os::IoOp::kRead, name);
  return Status::Ok();
}

Status WriteAt(Context& cx, FileId id, uint64_t offset, std::span<const uint8_t> data,
               bool flush) {
  NX_ASSIGN_OR_RETURN(os::File * f, Entry(cx, id, os::IoOp::kWrite));
  const std::string& name = cx.files().Name(id);
  NX_RETURN_IF_ERROR(BeforeTransfer(cx, Op(os::IoOp::kWrite), name));
  os::OsStatus s = f->WriteAt(offset, data);
  if (!s.ok()) return Fail(cx, s, os::IoOp::kWrite, name);
  // The flush goes through Flush, so its failure is recorded as a flush rather than a write, and
  // only after the write has succeeded.
  if (flush) return Flush(cx, id);
  return Status::Ok();
}

Status Flush(Context& cx, FileId id) {
  NX_ASSIGN_OR_RETURN(os::File * f, Entry(cx, id, os::IoOp::kFlush));
  // Flush, FileSize, Truncate and the lock calls skip BeforeTransfer, so the break flag is neither
  // tested nor cleared by them.
  os::OsStatus s = f->Sync();
  if (!s.ok()) return Fail(cx, s, os::IoOp::kFlush, cx.files().Name(id));
  return Status::Ok();
}

StatusOr<uint64_t> FileSize(Context& cx, FileId id) {
  NX_ASSIGN_OR_RETURN(os::File * f, Entry(cx, id, os::IoOp::kSeek));
  os::OsResult<uint64_t> n = f->Size();
  if (!n.ok()) return Fail(cx, n.status(), os::IoOp::kSeek, cx.files().Name(id));
  return *n;
}

Status Truncate(Context& cx, FileId id, uint64_t length) {
  NX_ASSIGN_OR_RETURN(os::File * f, Entry(cx, id, os::IoOp::kWrite));
  os::OsStatus s = f->Truncate(length);
  if (!s.ok()) return Fail(cx, s, os::IoOp::kWrite, cx.files().Name(id));
  return Status::Ok();
}

Status LockRange(Context& cx, FileId id, uint64_t offset, uint64_t length, os::LockMode mode) {
  NX_ASSIGN_OR_RETURN(os::File * f, Entry(cx, id, os::IoOp::kLock));
  // This is a single attempt. A refusal returns at once, and any waiting is done by callers such
  // as LockWaiting.
  os::OsStatus s = os::LockRange(*f, offset, length, mode);
  if (!s.ok()) return Fail(cx, s, os::IoOp::kLock, cx.files().Name(id));
  return Status::Ok();
}

Status UnlockRange(Context& cx, FileId id, uint64_t offset, uint64_t length) {
  NX_ASSIGN_OR_RETURN(os::File * f, Entry(cx, id, os::IoOp::kLock));
  os::OsStatus s = os::UnlockRange(*f, offset, length);
  if (!s.ok()) return Fail(cx, s, os::IoOp::kLock, cx.files().Name(id));
  return Status::Ok();
}

Status DeleteFile(Context& cx, std::string_view path) {
  os::OsStatus s = os::DeleteFile(path);
  if (!s.ok()) return Fail(cx, s, os::IoOp::kDelete, path);
  return Status::Ok();
}

Status RenameFile(Context& cx, std::string_view from, std::string_view to) {
  os::OsStatus s = os::RenameFile(from, to);
  // Only the source name goes into the failure record.
  if (!s.ok()) return Fail(cx, s, os::IoOp::kRename, from);
  return Status::Ok();
}

Status MakeDirectory(Context& cx, std::string_view path) {
  os::OsStatus s = os::MakeDirectory(path);
  if (!s.ok()) return Fail(cx, s, os::IoOp::kMakeDir, path);
  return Status::Ok();
}

Status RemoveDirectory(Context& cx, std::string_view path) {
  os::OsStatus s = os::RemoveDirectory(path);
  // Recorded under the delete operation, the same as DeleteFile.
  if (!s.ok()) return Fail(cx, s, os::IoOp::kDelete, path);
  return Status::Ok();
}

// The file comes straight from the table, so a failure in calls made on it is not recorded here.
os::File* RawFile(Context& cx, FileId id) { return cx.files().Get(id); }

const std::string& FileName(Context& cx, FileId id) { return cx.files().Name(id); }

}  // namespace nx::io
