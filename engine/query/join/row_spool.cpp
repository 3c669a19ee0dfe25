/*
 * Rows gather in a pending byte buffer and are written in batches to a virtual file that is
 * created on the first flush. Only flushed rows can be read back. SpoolReader reads a row range in
 * pieces of about 64 KiB through RowSpool::Read. MoveTo streams every row into a result record's
 * content and then empties the spool.
 */
#include "engine/query/join/row_spool.h"

#include <algorithm>
#include <limits>

#include "engine/query/results/content_stream.h"

namespace nx::query {

namespace {
constexpr uint32_t kPiece = 65536;
}

RowSpool::RowSpool(Context& cx, uint32_t row_length)
    : cx_(cx), row_length_(std::max<uint32_t>(1, row_length)) {}

Status RowSpool::Add(const uint8_t* row) {
  pending_.insert(pending_.end(), row, row + row_length_);
  // The limit counts pending bytes, not rows, so a batch is about 64 KiB whatever the row length.
  if (pending_.size() >= kPiece) return Flush();
  return Status::Ok();
}

Status RowSpool::Flush() {
  const uint64_t n = pending_.size() / row_length_;
  if (n == 0) return Status::Ok();
  // The virtual file takes row counts as 32-bit values, so a larger total is refused before
  // anything is written.
  if (stored_ + n > std::numeric_limits<uint32_t>::max()) return Status(Code::kNoMemory);
  if (file_ == nullptr) {
    VirtualFileEnv env{&cx_.main_heap(), &cx_.spill_store(), &cx_.vile()};
    NX_ASSIGN_OR_RETURN(file_, VirtualFile::Create(env, row_length_, 0, 2));
  }
  NX_RETURN_IF_ERROR(file_->Append(static_cast<uint32_t>(n), pending_.data()));
  stored_ += n;
  pending_.clear();
  return Status::Ok();
}

Status RowSpool::Read(uint64_t first, uint64_t n, uint8_t* out) {
  if (n == 0) return Status::Ok();
  // Rows still pending lie at or past stored_, so reading them fails until Flush has run.
  if (file_ == nullptr || first + n > stored_) return Status(Code::kInvalidOperand);
  return file_->Read(static_cast<uint32_t>(first), static_cast<uint32_t>(n), out);
}

Status RowSpool::MoveTo(ResultRecord& r) {
  NX_RETURN_IF_ERROR(Flush());
  ContentWriter w(cx_);
  NX_RETURN_IF_ERROR(w.Begin(stored_ * row_length_));
  // Rows per copy piece: with 8-byte rows this is 8192, and a row longer than 64 KiB is copied one
  // at a time.
  const uint64_t per = std::max<uint64_t>(1, kPiece / row_length_);
  std::vector<uint8_t> piece;
  for (uint64_t i = 0; i < stored_; i += per) {
    uint64_t n = std::min(per, stored_ - i);
    piece.resize(n * row_length_);
    NX_RETURN_IF_ERROR(Read(i, n, piece.data()));
    NX_RETURN_IF_ERROR(w.Append(piece));
  }
  NX_RETURN_IF_ERROR(w.Finish(r));
  Clear();
  return Status::Ok();
}

void RowSpool::Clear() {
  file_.reset();
  pending_.clear();
  stored_ = 0;
}

SpoolReader::SpoolReader(RowSpool& spool, uint64_t first, uint64_t end)
    : spool_(spool), next_(first), end_(end) {}

Status SpoolReader::Fill() {
  const uint64_t per = std::max<uint64_t>(1, kPiece / spool_.row_length());
  // Past the range end n is 0, so Read returns at once and the buffer is left empty.
  const uint64_t n = std::min(per, end_ > next_ ? end_ - next_ : 0);
  buffer_.resize(n * spool_.row_length());
  NX_RETURN_IF_ERROR(spool_.Read(next_, n, buffer_.data()));
  next_ += n;
  at_ = 0;
  have_ = n;
  return Status::Ok();
}

Status SpoolReader::Advance() {
  if (++at_ >= have_ && next_ < end_) return Fill();
  return Status::Ok();
}

}  // namespace nx::query
