/*
 * Keeps a context's engine result sets in one vector sized at construction, so each TSAB keeps its
 * address while in use. used_, loose_ and keep_ hold per-slot flags and attachments alongside it,
 * and free_ is a stack of free slot numbers. Take pops a number and zeroes its record; Free
 * releases the engine set, resets the flags, pushes the number back and only then destroys the
 * attachment. Get checks only the range, while At also requires the slot to be in use and records
 * an error otherwise.
 */
#include "sql/query/result_slots.h"

#include <algorithm>
#include <cstring>

namespace nx::sql {

void ReleaseResultSet(TSAB& sab) {
  int32_t type = NXRESULTSTYPE(&sab);
  // Only a results type from 0 to 6 has its set closed (when open) and cleared; any other type
  // just has its record zeroed.
  if (type >= 0 && type <= 6) {
    if (NXISRESULTOPEN(&sab) > 0) NXCLOSERESULTS(&sab);
    NXCLEARRESULTS(&sab);
  }
  std::memset(&sab, 0, sizeof sab);
}

// A count below kMinResultSlots is raised to it, so 10 gives 30 slots.
ResultSlots::ResultSlots(int32_t count)
    : sabs_(static_cast<size_t>(std::max(count, kMinResultSlots))),
      used_(sabs_.size(), false),
      loose_(sabs_.size(), false),
      keep_(sabs_.size()) {
  std::memset(sabs_.data(), 0, sabs_.size() * sizeof(TSAB));
  free_.reserve(sabs_.size());
  // Pushed from the highest number down, so the top of the stack is 0 and Take hands out 0, 1, 2
  // and so on.
  for (int32_t i = size() - 1; i >= 0; --i) free_.push_back(i);
}

ResultSlots::~ResultSlots() {
  // Frees every slot in number order; free slots are skipped by Free itself.
  for (int32_t i = 0; i < size(); ++i) Free(i);
}

int32_t ResultSlots::Take(SqlContext& cx) {
  if (free_.empty()) {
    cx.RecordError(SqlErr::kTooManyResultSets);
    return -1;
  }
  int32_t slot = free_.back();
  free_.pop_back();
  used_[static_cast<size_t>(slot)] = true;
  std::memset(&sabs_[static_cast<size_t>(slot)], 0, sizeof(TSAB));
  return slot;
}

TSAB* ResultSlots::Get(int32_t slot) {
  if (slot < 0 || slot >= size()) return nullptr;
  return &sabs_[static_cast<size_t>(slot)];
}

TSAB* ResultSlots::At(SqlContext& cx, int32_t slot) {
  if (slot < 0 || slot >= size() || !used_[static_cast<size_t>(slot)]) {
    cx.RecordError(SqlErr::kBadResultSetIndex, ErrorArg::Int(slot));
    return nullptr;
  }
  return &sabs_[static_cast<size_t>(slot)];
}

void ResultSlots::Free(int32_t slot) {
  // Freeing a free or out-of-range slot does nothing, so a repeated Free of one number has no
  // effect.
  if (slot < 0 || slot >= size() || !used_[static_cast<size_t>(slot)]) return;
  size_t i = static_cast<size_t>(slot);
  ReleaseResultSet(sabs_[i]);
  used_[i] = false;
  loose_[i] = false;
  free_.push_back(slot);
  // After the bookkeeping: what the result set rested on may free slots of
  // its own while it is destroyed.
  std::unique_ptr<CursorResults> keep = std::move(keep_[i]);
  keep.reset();
}

void ResultSlots::MarkLoose(int32_t slot) {
  if (slot >= 0 && slot < size() && used_[static_cast<size_t>(slot)]) {
    loose_[static_cast<size_t>(slot)] = true;
  }
}

bool ResultSlots::IsLoose(int32_t slot) const {
  return slot >= 0 && slot < size() && used_[static_cast<size_t>(slot)] &&
         loose_[static_cast<size_t>(slot)];
}

void ResultSlots::Attach(int32_t slot, std::unique_ptr<CursorResults> keep) {
  if (slot >= 0 && slot < size() && used_[static_cast<size_t>(slot)]) {
    // The old attachment is moved into a local so it is destroyed only after the slot already
    // holds the new one.
    std::unique_ptr<CursorResults> old = std::move(keep_[static_cast<size_t>(slot)]);
    keep_[static_cast<size_t>(slot)] = std::move(keep);
  }
}

std::unique_ptr<CursorResults> ResultSlots::Adopt(int32_t slot) {
  // Adopt does not require the slot to be in use; a freed slot gives nullptr, since Free moved its
  // attachment out.
  if (slot < 0 || slot >= size()) return nullptr;
  loose_[static_cast<size_t>(slot)] = false;
  return std::move(keep_[static_cast<size_t>(slot)]);
}

}  // namespace nx::sql
