/*
 * Streams result content in pieces. ContentReader reads sequentially from either a memory block or
 * a temporary file. ItemReader cuts those bytes into fixed-length items through a buffer of about
 * 64 KiB. ContentWriter collects appended bytes in memory or, when the announced size would not
 * fit, in a temporary file flushed 64 KiB at a time. Begin must precede Append and Finish, and a
 * writer that is destroyed or restarted before Finish deletes its unfinished file.
 */
#include "engine/query/results/content_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/io/files.h"
#include "engine/io/temp_files.h"
#include "engine/query/results/content.h"

namespace nx::query {

namespace {

constexpr size_t kPiece = 65536;

}  // namespace

Status ContentReader::Open(const ResultRecord& r) {
  Close();
  if (!r.has_content()) return Status(Code::kSabNotResults);
  if (r.storage() == kStorageMemory) {
    SabContent* c = r.memory();
    if (c == nullptr) return Status(Code::kSabNotResults);
    // The span refers to the record's block, not a copy, so the block must outlive the reader.
    bytes_ = c->bytes;
    length_ = c->bytes.size();
    return Status::Ok();
  }
  NX_ASSIGN_OR_RETURN(file_, io::OpenFile(cx_, cx_.tmp_dir() + r.file_name(),
                                          os::Access::kReadOnly));
  length_ = r.length();
  return Status::Ok();
}

void ContentReader::OpenBytes(std::span<const uint8_t> bytes) {
  Close();
  bytes_ = bytes;
  length_ = bytes.size();
}

void ContentReader::Close() {
  if (file_ >= 0) io::CloseFile(cx_, file_).IgnoreError();
  file_ = -1;
  bytes_ = {};
  length_ = pos_ = 0;
}

Status ContentReader::Read(std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  const uint64_t start = pos_;
  // The position advances by the full request even past the end, so later reads keep returning
  // zeros.
  pos_ += out.size();
  if (start >= length_) return Status::Ok();
  const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), length_ - start));
  if (file_ < 0) {
    std::memcpy(out.data(), bytes_.data() + start, n);
    return Status::Ok();
  }
  NX_ASSIGN_OR_RETURN(size_t got, io::ReadAt(cx_, file_, start, out.first(n)));
  (void)got;  // a file cut short reads as zeros, like bytes past the end
  return Status::Ok();
}

ItemReader::ItemReader(ContentReader& content, uint32_t item_length, uint64_t count)
    : content_(content), item_length_(std::max<uint32_t>(1, item_length)), count_(count) {}

Status ItemReader::Start() {
  // Whole items per buffer: 12-byte items give 5461 items in a 65532-byte buffer, and an item
  // longer than 64 KiB gets a buffer of one.
  const size_t per_piece = std::max<size_t>(1, kPiece / item_length_);
  buffer_.assign(per_piece * item_length_, 0);
  return Fill();
}

Status ItemReader::Fill() {
  at_ = 0;
  // The min keeps the subtraction from wrapping once index_ has passed count_.
  const uint64_t left = count_ - std::min(count_, index_);
  const size_t items = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size() / item_length_));
  filled_ = items * item_length_;
  if (filled_ == 0) return Status::Ok();
  return content_.Read(std::span<uint8_t>(buffer_.data(), filled_));
}

std::span<const uint8_t> ItemReader::item() const {
  return std::span<const uint8_t>(buffer_.data() + at_, item_length_);
}

Status ItemReader::Advance() {
  ++index_;
  at_ += item_length_;
  // Refilled only when the buffer is used up and items remain, so stepping past the last item
  // triggers no read.
  if (at_ >= filled_ && !done()) return Fill();
  return Status::Ok();
}

ContentWriter::~ContentWriter() { Abandon(); }

void ContentWriter::Abandon() {
  if (file_ >= 0) {
    io::CloseFile(cx_, file_).IgnoreError();
    io::DeleteFile(cx_, path_).IgnoreError();
  }
  file_ = -1;
  path_.clear();
}

Status ContentWriter::Begin(uint64_t capacity) {
  Abandon();
  bytes_.clear();
  written_ = flushed_ = 0;
  // Placement is chosen once, from the announced capacity, and Append never switches it; in memory
  // mode, bytes beyond the announced size still stay in memory.
  in_file_ = !MemoryCanHold(cx_, capacity);
  if (!in_file_) {
    bytes_.reserve(static_cast<size_t>(capacity));
    return Status::Ok();
  }
  NX_ASSIGN_OR_RETURN(file_, io::CreateTempFile(cx_, &path_));
  bytes_.reserve(kPiece);
  return Status::Ok();
}

Status ContentWriter::FlushPending() {
  if (bytes_.empty()) return Status::Ok();
  NX_RETURN_IF_ERROR(io::WriteAt(cx_, file_, flushed_, bytes_));
  flushed_ += bytes_.size();
  bytes_.clear();
  return Status::Ok();
}

Status ContentWriter::Append(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t n = bytes.size();
    // In file mode each chunk is capped at the room left in the 64 KiB buffer. Example: with 40
    // KiB pending, appending 100 KiB takes 24 KiB, flushes, then continues.
    if (in_file_) n = std::min(n, kPiece - bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<long>(n));
    written_ += n;
    bytes = bytes.subspan(n);
    if (in_file_ && bytes_.size() >= kPiece) NX_RETURN_IF_ERROR(FlushPending());
  }
  return Status::Ok();
}

Status ContentWriter::Finish(ResultRecord& r) {
  if (!in_file_) {
    // The record takes ownership of a new block built from the moved bytes.
    r.set_memory(new SabContent{std::move(bytes_)});
    r.set_storage(kStorageMemory);
    r.set_length(written_);
    bytes_.clear();
    return Status::Ok();
  }
  NX_RETURN_IF_ERROR(FlushPending());
  io::FileId f = file_;
  // Cleared before closing, so Abandon, whether from the destructor or a later Begin, neither
  // closes the handle again nor deletes the finished file.
  file_ = -1;
  Status closed = io::CloseFile(cx_, f);
  if (!closed.ok()) {
    io::DeleteFile(cx_, path_).IgnoreError();
    path_.clear();
    return closed;
  }
  size_t slash = path_.find_last_of('/');
  r.set_file_name(slash == std::string::npos ? path_ : path_.substr(slash + 1));
  r.set_storage(kStorageFile);
  r.set_length(written_);
  path_.clear();
  return Status::Ok();
}

}  // namespace nx::query
