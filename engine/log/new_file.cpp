/*
 * Writes a new file in pieces: Create truncates it and resets the size, Append writes at the
 * current size, and WriteAt may extend it. Finish flushes and closes the file, then sets the id to
 * -1 so the destructor does not close it again.
 */
#include "engine/log/new_file.h"

#include <algorithm>

#include "engine/io/files.h"
#include "engine/os/file.h"

namespace nx::log {

NewFile::~NewFile() {
  if (id_ >= 0) io::CloseFile(cx_, id_).IgnoreError();  // an unfinished file is abandoned
}

Status NewFile::Create() {
  NX_ASSIGN_OR_RETURN(id_, io::CreateFile(cx_, path_, os::CreateMode::kTruncate));
  size_ = 0;
  return Status::Ok();
}

Status NewFile::Append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Status::Ok();
  NX_RETURN_IF_ERROR(io::WriteAt(cx_, id_, size_, bytes));
  size_ += bytes.size();
  return Status::Ok();
}

Status NewFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  NX_RETURN_IF_ERROR(io::WriteAt(cx_, id_, offset, bytes));
  size_ = std::max<uint64_t>(size_, offset + bytes.size());
  return Status::Ok();
}

Status NewFile::Finish() {
  NX_RETURN_IF_ERROR(io::Flush(cx_, id_));
  int id = id_;
  id_ = -1;
  return io::CloseFile(cx_, id);
}

}  // namespace nx::log
