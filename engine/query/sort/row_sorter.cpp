/*
 * Sorts fixed-length rows externally. Add copies each row into an in-memory chunk; each full chunk
 * is stable-sorted through an index permutation and appended as one run to a single virtual file,
 * with its [first, end) row span kept in run_bounds_. Finish flushes the last partial chunk, then
 * merges every run through its own small buffer with a priority queue and emits the rows in order.
 * Add may be called any number of times before one Finish, and Finish drops the runs.
 */
#include "engine/query/sort/row_sorter.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <queue>

namespace nx::query {

namespace {

constexpr uint32_t kChunkBytes = 65536;
constexpr uint32_t kMergeBufferBytes = 8192;

}  // namespace

RowSorter::RowSorter(Context& cx, uint32_t row_length, Less less)
    : cx_(cx), row_length_(std::max<uint32_t>(1, row_length)), less_(std::move(less)) {
  // A chunk holds at least one row even when a row is longer than 65,536 bytes; a 100-byte row
  // gives 655 rows per chunk.
  chunk_rows_ = std::max<uint32_t>(1, kChunkBytes / row_length_);
}

Status RowSorter::Add(std::span<const uint8_t> row) {
  // Only the first row_length_ bytes of the span are copied, so the span must hold at least that
  // many.
  chunk_.insert(chunk_.end(), row.begin(), row.begin() + row_length_);
  ++rows_;
  if (chunk_.size() / row_length_ >= chunk_rows_) return FlushChunk();
  return Status::Ok();
}

Status RowSorter::FlushChunk() {
  const size_t n = chunk_.size() / row_length_;
  if (n == 0) return Status::Ok();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Indices are sorted instead of the rows, and the stable sort keeps equal rows in the order they
  // were added within a run.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return less_(chunk_.data() + size_t{a} * row_length_, chunk_.data() + size_t{b} * row_length_);
  });
  std::vector<uint8_t> sorted(chunk_.size());
  for (size_t i = 0; i < n; ++i)
    std::memcpy(sorted.data() + i * row_length_, chunk_.data() + size_t{order[i]} * row_length_,
                row_length_);
  // The file is created on the first non-empty flush; if it stays null, no row was added and
  // Finish emits nothing.
  if (runs_ == nullptr) {
    VirtualFileEnv env{&cx_.main_heap(), &cx_.spill_store(), &cx_.vile()};
    NX_ASSIGN_OR_RETURN(runs_, VirtualFile::Create(env, row_length_, 0, 1));
  }
  uint64_t first = runs_->count();
  NX_RETURN_IF_ERROR(runs_->Append(static_cast<uint32_t>(n), sorted.data()));
  run_bounds_.emplace_back(first, first + n);
  chunk_.clear();
  return Status::Ok();
}

Status RowSorter::Finish(const std::function<Status(const uint8_t*)>& emit) {
  NX_RETURN_IF_ERROR(FlushChunk());
  if (runs_ == nullptr) return Status::Ok();
  struct Cursor {
    uint64_t next = 0, end = 0;       // rows of the run not yet buffered
    std::vector<uint8_t> buffer;
    size_t at = 0, have = 0;          // rows in the buffer
  };
  // With 100-byte rows, each run is refilled 81 rows at a time.
  const uint32_t per_buffer = std::max<uint32_t>(1, kMergeBufferBytes / row_length_);
  std::vector<Cursor> cursors(run_bounds_.size());
  auto refill = [&](Cursor& c) -> Status {
    uint64_t n = std::min<uint64_t>(per_buffer, c.end - c.next);
    c.buffer.resize(n * row_length_);
    if (n > 0) NX_RETURN_IF_ERROR(runs_->Read(static_cast<uint32_t>(c.next), static_cast<uint32_t>(n), c.buffer.data()));
    c.next += n;
    c.at = 0;
    c.have = n;
    return Status::Ok();
  };
  for (size_t i = 0; i < cursors.size(); ++i) {
    cursors[i].next = run_bounds_[i].first;
    cursors[i].end = run_bounds_[i].second;
    NX_RETURN_IF_ERROR(refill(cursors[i]));
  }
  auto row_of = [&](size_t i) { return cursors[i].buffer.data() + cursors[i].at * row_length_; };
  // Heap of run numbers: the smallest row on top, the earlier run on ties.
  auto later = [&](size_t a, size_t b) {
    // std::priority_queue pops its largest element, so later(a, b) is true when a's row must come
    // after b's. Equal rows go by run number, so the earlier run, which holds earlier-added rows,
    // pops first.
    if (less_(row_of(b), row_of(a))) return true;
    if (less_(row_of(a), row_of(b))) return false;
    return a > b;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
  for (size_t i = 0; i < cursors.size(); ++i)
    if (cursors[i].have > 0) heap.push(i);
  while (!heap.empty()) {
    size_t i = heap.top();
    heap.pop();
    NX_RETURN_IF_ERROR(emit(row_of(i)));
    Cursor& c = cursors[i];
    // A cursor whose refill brings no rows has reached the end of its run and is not pushed back.
    if (++c.at >= c.have) NX_RETURN_IF_ERROR(refill(c));
    if (c.have > 0) heap.push(i);
  }
  runs_.reset();
  run_bounds_.clear();
  return Status::Ok();
}

}  // namespace nx::query
