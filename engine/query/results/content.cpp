/*
 * Stores, reads, rewrites and frees the bytes behind a result record. These bytes live either in a
 * SabContent block in memory or in a temporary file named by its base name in the context's
 * temporary directory. MemoryCanHold decides where new content goes. StoreContent and
 * StoreRecordSet build the new content before freeing the old, and WriteTempContent writes files
 * in 64 KiB chunks, deleting the file on failure. Each file access opens, uses and closes the file
 * within one call.
 */
#include "engine/query/results/content.h"

#include <algorithm>
#include <cstring>

#include "engine/io/files.h"
#include "engine/io/temp_files.h"
#include "engine/mem/virtual_file.h"

namespace nx::query {

namespace {

constexpr size_t kChunk = 65536;

// The record holds only a base name, so every access prefixes the context's temporary directory.
std::string FilePath(Context& cx, const std::string& name) { return cx.tmp_dir() + name; }

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool MemoryCanHold(Context& cx, uint64_t bytes) {
  StatusOr<uint32_t> largest = cx.main_heap().LargestFree();
  if (!largest.ok()) return false;
  // A block fits only if it also leaves room for the virtual files' spare bytes and window; when
  // the free size cannot be found, content goes to a file.
  return *largest >= bytes + VirtualFile::kSpareBytes + VirtualFile::kWindowSize;
}

StatusOr<std::vector<uint8_t>> LoadContent(Context& cx, const ResultRecord& r) {
  if (!r.has_content()) return Status(Code::kSabNotResults);
  if (r.storage() == kStorageMemory) {
    SabContent* c = r.memory();
    if (c == nullptr) return Status(Code::kSabNotResults);
    // Memory content is returned as a copy of the block's bytes.
    return c->bytes;
  }
  std::vector<uint8_t> out(r.length());
  NX_RETURN_IF_ERROR(ReadContent(cx, r, 0, out));
  return out;
}

Status ReadContent(Context& cx, const ResultRecord& r, uint64_t offset, std::span<uint8_t> out) {
  if (!r.has_content()) return Status(Code::kSabNotResults);
  // Zero-filled first, so bytes past the content's end, or missing from a short file read, read as
  // zero.
  std::fill(out.begin(), out.end(), 0);
  if (r.storage() == kStorageMemory) {
    SabContent* c = r.memory();
    if (c == nullptr) return Status(Code::kSabNotResults);
    if (offset < c->bytes.size()) {
      size_t n = std::min<uint64_t>(out.size(), c->bytes.size() - offset);
      std::memcpy(out.data(), c->bytes.data() + offset, n);
    }
    return Status::Ok();
  }
  NX_ASSIGN_OR_RETURN(io::FileId f, io::OpenFile(cx, FilePath(cx, r.file_name()),
                                                 os::Access::kReadOnly));
  StatusOr<size_t> got = io::ReadAt(cx, f, offset, out);
  Status closed = io::CloseFile(cx, f);
  // A read error takes precedence over a close error; after a good read the close status is
  // returned.
  if (!got.ok()) return got.status();
  return closed;
}

Status WriteContentAt(Context& cx, ResultRecord& r, uint64_t offset,
                      std::span<const uint8_t> bytes, bool grow) {
  if (!r.has_content()) return Status(Code::kSabNotResults);
  const uint64_t end = offset + bytes.size();
  // Example: with length 100, writing 8 bytes at offset 96 gives end 104, which is refused unless
  // grow is set.
  if (end > r.length() && !grow) return Status(Code::kInvalidOperand);
  if (r.storage() == kStorageMemory) {
    SabContent* c = r.memory();
    if (c == nullptr) return Status(Code::kSabNotResults);
    if (end > c->bytes.size()) c->bytes.resize(end, 0);
    std::copy(bytes.begin(), bytes.end(), c->bytes.begin() + static_cast<long>(offset));
    // The cached member summary is dropped because the bitmap bytes may now differ.
    c->members.reset();
  } else {
    NX_ASSIGN_OR_RETURN(io::FileId f, io::OpenFile(cx, FilePath(cx, r.file_name()),
                                                   os::Access::kReadWrite));
    Status s = io::WriteAt(cx, f, offset, bytes);
    Status closed = io::CloseFile(cx, f);
    NX_RETURN_IF_ERROR(s);
    NX_RETURN_IF_ERROR(closed);
  }
  // The length only grows; a write inside the content leaves it unchanged.
  if (end > r.length()) r.set_length(end);
  return Status::Ok();
}

StatusOr<std::string> WriteTempContent(Context& cx, std::span<const uint8_t> bytes) {
  std::string path;
  NX_ASSIGN_OR_RETURN(io::FileId f, io::CreateTempFile(cx, &path));
  Status s;
  // The loop stops at the first failed chunk; a close error counts only when every write
  // succeeded.
  for (size_t at = 0; at < bytes.size() && s.ok(); at += kChunk) {
    s = io::WriteAt(cx, f, at, bytes.subspan(at, std::min(kChunk, bytes.size() - at)));
  }
  Status closed = io::CloseFile(cx, f);
  if (s.ok()) s = closed;
  if (!s.ok()) {
    io::DeleteFile(cx, path).IgnoreError();
    return s;
  }
  // Only the base name is returned, because FilePath adds the directory again.
  return BaseName(path);
}

Status StoreContent(Context& cx, ResultRecord& r, std::vector<uint8_t> bytes) {
  uint64_t n = bytes.size();
  if (MemoryCanHold(cx, n)) {
    // The new block or file is made before FreeContent, so a failed file write leaves the old
    // content in place.
    auto* c = new SabContent{std::move(bytes)};
    FreeContent(cx, r);
    r.set_memory(c);
    r.set_storage(kStorageMemory);
  } else {
    NX_ASSIGN_OR_RETURN(std::string name, WriteTempContent(cx, bytes));
    FreeContent(cx, r);
    r.set_file_name(name);
    r.set_storage(kStorageFile);
  }
  r.set_length(n);
  return Status::Ok();
}

Status StoreRecordSet(Context& cx, void* result, int16_t table, int16_t key, const void* a,
                      const void* b, const SabStamp& stamp, std::vector<uint8_t> bitmap,
                      const MemberSummary* known) {
  ResultRecord r(result);
  // Counted before the bitmap is moved into StoreContent, which leaves this vector empty.
  const uint64_t n = known != nullptr ? known->count : CountMembers(bitmap.data(), bitmap.size());
  r.Zero();
  r.set_table(table);
  r.set_key(key);
  r.set_values(a, b);
  r.set_stamp(stamp);
  // Storage starts as none, so StoreContent's FreeContent finds nothing to free in the zeroed
  // record.
  r.set_kind(kKindRecordSet, kStorageNone);
  Status s = StoreContent(cx, r, std::move(bitmap));
  if (!s.ok()) {
    r.Zero();
    return s;
  }
  // A file-stored set does not keep the summary; only its count is used.
  if (known != nullptr && r.storage() == kStorageMemory && r.memory() != nullptr)
    r.memory()->members = *known;
  r.set_count(static_cast<int64_t>(n));
  return Status::Ok();
}

void FreeContent(Context& cx, ResultRecord& r) {
  if (r.storage() == kStorageMemory) {
    ReleaseContent(r.memory());
    r.set_memory(nullptr);
  } else if (r.storage() == kStorageFile) {
    std::string name = r.file_name();
    // An empty name deletes nothing.
    if (!name.empty()) io::DeleteFile(cx, FilePath(cx, name)).IgnoreError();
    r.set_file_name("");
  }
  r.set_storage(kStorageNone);
}

Status MoveContentToFile(Context& cx, ResultRecord& r) {
  if (r.storage() != kStorageMemory) return Status::Ok();
  SabContent* c = r.memory();
  std::span<const uint8_t> bytes;
  // With no block, an empty file is written.
  if (c != nullptr) bytes = c->bytes;
  NX_ASSIGN_OR_RETURN(std::string name, WriteTempContent(cx, bytes));
  uint32_t length = static_cast<uint32_t>(bytes.size());
  // Released only after the file was written, so a failed write keeps the content in memory.
  ReleaseContent(c);
  r.set_file_name(name);
  r.set_storage(kStorageFile);
  r.set_length(length);
  return Status::Ok();
}

}  // namespace nx::query
