/*
 * Connects the memory layer's spill interface to the context's file layer. The store makes each
 * spill file as a new temporary file of the context. The file object then sends reads, writes and
 * truncation to the context's file wrappers by id. Each file object owns its id and path, and
 * destroying it closes and then deletes the file. Both objects keep a reference to the context, so
 * the context must outlive them.
 */
#include "engine/io/spill.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/io/temp_files.h"

namespace nx::io {
namespace {

class ContextSpillFile : public SpillFile {
 public:
  ContextSpillFile(Context& cx, FileId id, std::string path) : cx_(cx), id_(id), path_(path) {}
  ~ContextSpillFile() override {
    // Closing comes first so the delete is not made on a file still open through this id.
    CloseFile(cx_, id_).IgnoreError();   // recorded; the file goes anyway
    DeleteFile(cx_, path_).IgnoreError();  // recorded; a leftover for the next start
  }

  Status ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx_, id_, offset, out));
    // Bytes past the n actually read are zeroed, so a read beyond the end gives zeros: out of 4096
    // with n = 1000 leaves 3096 zero bytes.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), uint8_t{0});
    return Status::Ok();
  }
  Status WriteAt(uint64_t offset, std::span<const uint8_t> in) override {
    return io::WriteAt(cx_, id_, offset, in);
  }
  Status Truncate(uint64_t length) override { return io::Truncate(cx_, id_, length); }

 private:
  Context& cx_;
  FileId id_;
  std::string path_;
};

class ContextSpillStore : public SpillStore {
 public:
  explicit ContextSpillStore(Context& cx) : cx_(cx) {}

  StatusOr<std::unique_ptr<SpillFile>> CreateTemp() override {
    std::string path;
    NX_ASSIGN_OR_RETURN(FileId id, CreateTempFile(cx_, &path));
    // The path moves into the file object so its destructor can delete the file.
    return std::unique_ptr<SpillFile>(new ContextSpillFile(cx_, id, std::move(path)));
  }
  Status RecordFailure(int system_code, IoOp op, std::string_view name) override {
    return RecordIoFailure(&cx_, system_code, static_cast<int>(op), name);
  }

 private:
  Context& cx_;
};

}  // namespace

std::unique_ptr<SpillStore> MakeContextSpillStore(Context& cx) {
  return std::make_unique<ContextSpillStore>(cx);
}

}  // namespace nx::io
