#pragma once
// Building the indexes of a constant part: entries (value, 3-byte record
// number) are extracted from the data file, sorted by an external merge sort
// that works in small buffers, and written into the key regions of the index
// file (layout in index_file.h).
//
// Sort: entries are taken in chunks of at most 65,536 bytes, each chunk is
// sorted in memory (value order, ties by record number) and stored as a run
// in a virtual file (memory while the heap can spare it, else a temporary
// file). Runs are merged in passes between two virtual files, at most 8 at a
// time (for 9 to 63 runs at most isqrt(runs) + 1), with input buffers of
// 8,192 bytes, until the last merge writes the key's region. Up to 32 keys
// share one extraction pass over the data file when that is cheaper than a
// pass per key (the data file is large against the keys' entries).
//
// Unique keys: during the last merge an entry equal to its predecessor marks
// its record (the later record number) in the denied bitmap, except NULL
// values of NULL-allowed fields. An entry smaller than its predecessor gives
// -15.
//
// Progress: every key's build runs under a progress indicator of kind 1 (a
// field), 2 (a group) or 3 (a substring) with the element's name; its total
// counts the entries the sort moves (the pass over the data file, counted in
// the first key of a shared pass, each merge pass and the last merge), and
// the steps add up to the total exactly.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"
#include "engine/table/password_token.h"
#include "engine/table/schema.h"

namespace nx::query {

// The files an index build works on; the index file must already hold its
// header and record address table for N records.
struct IndexBuildTarget {
  io::FileId nas = -1;  // read-write
  io::FileId ndt = -1;  // read
  const table::TableSchema* schema = nullptr;
  table::PasswordToken token{};
  uint32_t n = 0;  // records of the constant part
};

struct IndexBuildResult {
  int keys = 0;                 // keys indexed
  uint32_t denied_count = 0;    // records refused by a unique key
  std::vector<uint8_t> denied;  // bitmap by record number (bit r)
};

// Rewrites the header (complete 0), cuts the file to its address table, lays
// out and builds every key, and writes every descriptor. The complete flag
// stays 0: the caller sets it (MarkIndexComplete) once denied records are
// dealt with. Codes: -15, -61, -12 (data file damaged), -2, -1.
StatusOr<IndexBuildResult> BuildAllIndexes(Context& cx, const IndexBuildTarget& target);

// Builds the single key |element| into a new region at the end of the file
// and writes its descriptor (the other keys stay as they are).
StatusOr<IndexBuildResult> BuildOneIndex(Context& cx, const IndexBuildTarget& target, int element);

// The space a build writes into the index file (12 + the region of each key,
// or of element |only_element| alone when it is above 0) and the largest
// sort entry (key length + 3) among those keys.
struct BuildSpace {
  uint64_t work_bytes = 0;
  uint32_t largest_entry = 0;
};
StatusOr<BuildSpace> EstimateBuildSpace(const table::TableSchema& schema, uint32_t n,
                                        int only_element = 0);

// Writes the header with the complete flag set and the geometry of N.
Status MarkIndexComplete(Context& cx, io::FileId nas, uint32_t n, uint16_t element_count);

}  // namespace nx::query
