#pragma once
// RowSpool: fixed-length rows appended in order and read back in order,
// kept in a virtual file (engine/mem/virtual_file.h), so they stay in the
// context's heap while it can spare them and move to a temporary file when
// it cannot. Appends and reads go through 64 KiB buffers.
//
// SpoolReader walks a range of a spool's rows front to back.
//
// Outcomes: -2 when neither memory nor a temporary file can take the rows,
// -1 for temporary-file failures.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/mem/virtual_file.h"
#include "engine/query/results/result_record.h"

namespace nx::query {

class RowSpool {
 public:
  RowSpool(Context& cx, uint32_t row_length);

  uint32_t row_length() const { return row_length_; }
  uint64_t rows() const { return stored_ + pending_.size() / row_length_; }

  Status Add(const uint8_t* row);
  Status Flush();
  // Copies |n| rows from row |first| on (after Flush).
  Status Read(uint64_t first, uint64_t n, uint8_t* out);
  // Moves the rows into |r| as its content (memory or a temporary file by the
  // placement rule of results/content.h); the spool is empty afterwards.
  Status MoveTo(ResultRecord& r);
  void Clear();

 private:
  Context& cx_;
  uint32_t row_length_;
  std::unique_ptr<VirtualFile> file_;
  std::vector<uint8_t> pending_;
  uint64_t stored_ = 0;
};

class SpoolReader {
 public:
  // Rows [first, end) of |spool| (flushed).
  SpoolReader(RowSpool& spool, uint64_t first, uint64_t end);
  bool done() const { return next_ >= end_ && at_ >= have_; }
  uint64_t index() const { return next_ - (have_ - at_); }
  // The current row; call only when not done() and after Start.
  const uint8_t* row() const { return buffer_.data() + at_ * spool_.row_length(); }
  Status Start() { return Fill(); }
  Status Advance();

 private:
  Status Fill();
  RowSpool& spool_;
  uint64_t next_, end_;
  std::vector<uint8_t> buffer_;
  uint64_t at_ = 0, have_ = 0;
};

}  // namespace nx::query
