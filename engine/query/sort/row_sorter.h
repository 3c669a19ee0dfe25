#pragma once
// RowSorter: an external merge sort of fixed-length rows that works in a
// small heap. Rows are gathered in chunks of at most 65,536 bytes (at least
// one row); each chunk is stable-sorted in memory and appended as a run to a
// virtual file (memory while the heap can spare it, else a temporary file,
// engine/mem/virtual_file.h). Finish merges all runs at once through one
// buffer per run, taking from the earliest run on ties, so the whole sort is
// stable.
//
// Outcomes: -2 when neither memory nor a spill file can take the rows, -1
// for spill file failures.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/mem/virtual_file.h"

namespace nx::query {

class RowSorter {
 public:
  // less(a, b): a goes before b. Rows are row_length bytes.
  using Less = std::function<bool(const uint8_t*, const uint8_t*)>;

  RowSorter(Context& cx, uint32_t row_length, Less less);

  Status Add(std::span<const uint8_t> row);
  // Calls emit(row) for every row in order; the sorter is spent afterwards.
  Status Finish(const std::function<Status(const uint8_t*)>& emit);

  uint64_t rows() const { return rows_; }

 private:
  Status FlushChunk();

  Context& cx_;
  uint32_t row_length_;
  Less less_;
  uint32_t chunk_rows_;
  std::vector<uint8_t> chunk_;
  std::unique_ptr<VirtualFile> runs_;
  std::vector<std::pair<uint64_t, uint64_t>> run_bounds_;  // [first row, end row)
  uint64_t rows_ = 0;
};

}  // namespace nx::query
