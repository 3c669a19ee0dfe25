/*
 * Records one log entry at a time in three places: the record's cell on its page, the record's bit
 * in the dense presence array, and the chain of previous entries. The pages and arrays are grown
 * before any of them is written.
 */
#include "engine/table/latest_entries.h"

namespace nx::table {

void LatestEntries::Clear() {
  has_.clear();
  pages_.clear();
  previous_.clear();
}

void LatestEntries::Note(uint32_t r, uint32_t slot) {
  const size_t p = r / kPageRecords;
  if (r / 64 >= has_.size()) has_.resize(r / 64 + 1, 0);
  if (p >= pages_.size()) pages_.resize(p + 1);
  if (!pages_[p]) pages_[p] = std::make_unique<Page>();
  // Room first, so that a failure changes nothing.
  if (previous_.size() == previous_.capacity())
    previous_.reserve(previous_.empty() ? 64 : 2 * previous_.size());
  Page& page = *pages_[p];
  const uint32_t i = r % kPageRecords;
  // The record's old latest index becomes this entry's back link (0 when it is the record's
  // first). The new latest index is the entry number plus one: entry 0 gives 1.
  previous_.push_back(page.latest[i].index);
  page.latest[i] = {static_cast<uint32_t>(previous_.size()), slot};
  // The deletion bit is only ever set here, so it stays set until Clear.
  if (slot == 0) page.deleted[i / 64] |= uint64_t{1} << (i % 64);
  has_[r / 64] |= uint64_t{1} << (r % 64);
}

}  // namespace nx::table
