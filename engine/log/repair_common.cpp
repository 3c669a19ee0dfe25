/*
 * Shared steps of the repairs. ReadTableFacts resolves the table's name, settles any interrupted
 * file switch, reads the description file directly, checks both passwords, and decodes each stored
 * element into a schema. ClaimTable takes the table's exclusive gate, refusing when this context
 * has the table open or when another user holds it. FileWindow reads a file through one cached
 * window of up to 64 KiB. It records its first I/O failure and returns short or zero reads after
 * it, so callers must check the failure rather than the byte counts. ReplacedExt forms backup
 * extensions.
 */
#include "engine/log/repair_common.h"

#include <algorithm>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/log/file_switch.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/os/sys_error.h"
#include "engine/table/element_record.h"
#include "engine/table/password_token.h"
#include "engine/table/table_generation.h"
#include "engine/table/table_ops.h"

namespace nx::log {

using table::FileType;

namespace {

// Finishes or undoes an interrupted switch of the table's files, as an open
// of the table would, under the table's exclusive share lock: until then the
// files on disk are a mix of old and new ones that no open would ever see.
Status SettleFileSwitch(Context& cx, const table::TableName& name) {
  // With no switch pending, the table is not claimed at all.
  if (!FileSwitchPending(name)) return Status::Ok();
  // The claim is held in this local while the recovery runs.
  NX_ASSIGN_OR_RETURN(os::File claim, ClaimTable(cx, name));
  NX_ASSIGN_OR_RETURN(SwitchRecovery done, RecoverFileSwitch(cx, name));
  // The generation is raised only when the switch was completed, not when it was undone.
  if (done == SwitchRecovery::kCompleted) table::RaiseTableGeneration(name);
  return Status::Ok();
}

}  // namespace

StatusOr<TableFacts> ReadTableFacts(Context& cx, std::string_view table_name,
                                    const char* read_password, const char* write_password) {
  TableFacts f;
  NX_ASSIGN_OR_RETURN(f.name, table::CanonicalName(table_name));
  NX_RETURN_IF_ERROR(SettleFileSwitch(cx, f.name));
  std::string path = f.name.PathOf(FileType::kDescription);
  auto desc = os::ReadWholeFile(path);
  if (!desc.ok())
    return RecordIoFailure(&cx, desc.status().sys_code(), static_cast<int>(os::IoOp::kOpen), path);
  NX_ASSIGN_OR_RETURN(f.header, table::DescriptionHeader::Decode(*desc));
  // Both password tokens must match the header's, or the repair is refused with kAccessDenied.
  if (table::MakeToken(read_password) != f.header.read_token ||
      table::MakeToken(write_password) != f.header.write_token)
    return Status(Code::kAccessDenied);
  std::vector<table::StoredElement> elements;
  for (size_t i = 0; i < f.header.element_count; ++i) {
    size_t at = table::DescriptionHeader::kSize + i * table::StoredElement::kSize;
    // Each stored element must lie wholly inside the file read; otherwise the description counts
    // as corrupted.
    if (at + table::StoredElement::kSize > desc->size()) return Status(Code::kDescriptionCorrupted);
    NX_ASSIGN_OR_RETURN(table::StoredElement e,
                        table::StoredElement::Decode(std::span<const uint8_t>(*desc).subspan(at)));
    elements.push_back(std::move(e));
  }
  NX_ASSIGN_OR_RETURN(f.schema, table::SchemaFromDescription(f.header, elements));
  return f;
}

StatusOr<os::File> ClaimTable(Context& cx, const table::TableName& name) {
  // A table this context has open by name is refused before any lock is tried.
  if (table::HandleByName(cx, name.Full()).ok()) return Status(Code::kTableAlreadyOpened);
  std::string path = name.PathOf(FileType::kDescription);
  auto gate = os::AcquireDestructiveGate(path);
  if (gate.ok()) return std::move(*gate);
  // A sharing violation means another user has the table, which gives kTableShared; any other
  // failure is recorded as an I/O failure.
  if (gate.status().sys_code() == os::kSysSharingViolation) return Status(Code::kTableShared);
  return RecordIoFailure(&cx, gate.status().sys_code(), static_cast<int>(os::IoOp::kOpen), path);
}

bool FileExists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

StatusOr<std::optional<std::vector<uint8_t>>> ReadIfExists(Context& cx, const std::string& path) {
  // A missing file gives an empty optional, not an error.
  if (!FileExists(path)) return std::optional<std::vector<uint8_t>>();
  auto bytes = os::ReadWholeFile(path);
  if (!bytes.ok())
    return RecordIoFailure(&cx, bytes.status().sys_code(), static_cast<int>(os::IoOp::kRead), path);
  return std::optional<std::vector<uint8_t>>(std::move(*bytes));
}

Status DeleteIfPresent(Context& cx, const std::string& path) {
  if (!FileExists(path)) return Status::Ok();
  return io::DeleteFile(cx, path);
}

StatusOr<FileWindow> FileWindow::Open(Context& cx, const std::string& path) {
  FileWindow w;
  w.cx_ = &cx;
  w.path_ = path;
  // A missing file gives a window of size 0, so every Read on it returns 0.
  if (!FileExists(path)) return w;
  auto f = os::File::Open(path, os::Access::kReadOnly);
  // An open failure is carried into the size result, so both failures take the same error path.
  os::OsResult<uint64_t> size = f.ok() ? f->Size() : os::OsResult<uint64_t>(f.status());
  if (!size.ok())
    return RecordIoFailure(&cx, size.status().sys_code(), static_cast<int>(os::IoOp::kOpen), path);
  w.file_ = std::move(*f);
  w.size_ = *size;
  return w;
}

size_t FileWindow::Read(uint64_t at, std::span<uint8_t> out) {
  constexpr size_t kWindow = 65536;
  // Once a failure is recorded, every later Read returns 0.
  if (at >= size_ || !error_.ok()) return 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - at));
  size_t done = 0;
  while (done < n) {
    uint64_t pos = at + done;
    // The window is reloaded only when |pos| falls outside it. With a window over 0..65535,
    // reading 10 bytes at 65530 takes 6, then reloads at 65536 for the last 4.
    if (window_.empty() || pos < window_at_ || pos >= window_at_ + window_.size()) {
      window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - pos)));
      auto got = file_.ReadAt(pos, window_);
      // A read of zero bytes before the known size is recorded as an end-of-file failure.
      if (!got.ok() || *got == 0) {
        window_.clear();
        int code = got.ok() ? os::kSysEndOfFile : got.status().sys_code();
        error_ = RecordIoFailure(cx_, code, static_cast<int>(os::IoOp::kRead), path_);
        // The bytes copied before the failure are still returned.
        return done;
      }
      window_.resize(*got);
      window_at_ = pos;
    }
    size_t off = static_cast<size_t>(pos - window_at_);
    size_t take = std::min(n - done, window_.size() - off);
    std::copy_n(window_.begin() + static_cast<long>(off), take,
                out.begin() + static_cast<long>(done));
    done += take;
  }
  return done;
}

std::vector<uint8_t> FileWindow::Slice(uint64_t at, size_t n) {
  std::vector<uint8_t> out(n);
  // The result is shortened to the bytes actually read.
  out.resize(Read(at, out));
  return out;
}

uint32_t FileWindow::Le24(uint64_t at) {
  // The buffer is zeroed, so a short read yields a value built from zeros for the missing bytes.
  uint8_t b[3] = {};
  Read(at, b);
  return LoadLe24(b);
}

uint32_t FileWindow::Le32(uint64_t at) {
  uint8_t b[4] = {};
  Read(at, b);
  return LoadLe32(b);
}

// Replaces the character after the dot: ".NDT" with '~' gives ".~DT". An extension of one
// character or less is returned unchanged.
std::string ReplacedExt(const char* ext, char first) {
  std::string out(ext);
  if (out.size() > 1) out[1] = first;
  return out;
}

}  // namespace nx::log
