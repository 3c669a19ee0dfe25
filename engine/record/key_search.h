#pragma once
// The key searches record changes need: the unique-key check and the largest
// value of a counted (incremental) key. They sit behind one seam so that the
// index-based search can take over; until then ScanKeySearch reads every
// current record of the table (constant part and log).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/record/log_view.h"
#include "engine/table/open_table.h"

namespace nx::record {

class KeySearch {
 public:
  virtual ~KeySearch() = default;
  // A current record (as of |snap|) other than |exclude| whose value of
  // element n (from 1) equals |value| byte for byte: its record number, or 0.
  virtual StatusOr<uint32_t> FindEqual(Context& cx, OpenTable& t, size_t n,
                                       std::span<const uint8_t> value, uint32_t exclude,
                                       const LogSnapshot& snap) = 0;
  // The largest value of field f (index from 0, types 2..8) among the current
  // records, NULL encodings skipped; nullopt when there is none.
  virtual StatusOr<std::optional<int64_t>> MaxCounter(Context& cx, OpenTable& t, size_t f) = 0;
  // Told of every entry this context appends to the log, right after it was
  // written and remembered (NoteEntry): |stored| is the image as the record
  // layer built it, before scrambling (empty for a deletion).
  virtual void Appended(OpenTable& t, const table::LogEntry& e, std::span<const uint8_t> stored) {
    (void)t, (void)e, (void)stored;
  }
};

// The search in use (ScanKeySearch unless replaced).
KeySearch& CurrentKeySearch();
// Replaces the search (null: back to ScanKeySearch). Process-wide; set once at
// start-up by the index layer.
void SetKeySearch(KeySearch* search);

class ScanKeySearch : public KeySearch {
 public:
  StatusOr<uint32_t> FindEqual(Context& cx, OpenTable& t, size_t n, std::span<const uint8_t> value,
                               uint32_t exclude, const LogSnapshot& snap) override;
  StatusOr<std::optional<int64_t>> MaxCounter(Context& cx, OpenTable& t, size_t f) override;
};

}  // namespace nx::record
