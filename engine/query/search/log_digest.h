#pragma once
// The log digest of a table as of a stamp, and the per-context search cache
// that keeps digests between searches.
//
// A digest summarises the first `entries` entries of the modification log:
//   changed  the constant-part record numbers (ascending) that were modified
//            or deleted: their index entries are stale;
//   live     the current version (record number, image slot) of every record
//            that lives in the log: added or modified and not deleted since,
//            ascending by record number.
// The images of the live records are read once, on first use, and kept with
// the digest, so repeated searches of an unchanged log read no log file.
//
// Generation: every update, pack, rollback and repair of a table raises its
// generation (process-wide, by the table's canonical name). Stamps and cached
// digests carry it, so a state taken before such a change is recognised as
// obsolete even when the log counters match again.
//
// Cache: per context, per table, the digests of the last few log lengths;
// a digest for a longer log is made from the longest cached one not beyond
// it by merging only the newer entries. Entries of another generation are
// dropped. (Record sets do not pin digests: a digest is rebuilt from the
// in-memory log entries when it has been dropped.)
//
// Thread rules: owner thread of the context only; the generation registry is
// process-wide and guarded by a mutex.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::query {

uint32_t TableGeneration(const table::TableName& name);
void RaiseTableGeneration(const table::TableName& name);

struct LiveRecord {
  uint32_t record = 0;
  uint32_t slot = 0;
};

class LogDigest {
 public:
  uint32_t entries() const { return entries_; }
  const std::vector<uint32_t>& changed() const { return changed_; }
  const std::vector<LiveRecord>& live() const { return live_; }
  bool IsChanged(uint32_t r) const;

  // The stored image (record number + record) of live record i; reads all
  // live images on first use. REQUIRES: the table's log files open.
  StatusOr<std::span<const uint8_t>> Image(Context& cx, OpenTable& t, size_t i);

 private:
  friend StatusOr<std::shared_ptr<LogDigest>> GetDigest(Context&, OpenTable&, uint32_t);
  uint32_t entries_ = 0;
  uint32_t const_count_ = 0;
  std::vector<uint32_t> changed_;
  std::vector<LiveRecord> live_;
  std::vector<uint8_t> images_;  // live_.size() stored records, once loaded
  bool images_loaded_ = false;
};

// The digest of the first |entries| log entries of |t|. REQUIRES:
// record::SyncLogCache done and entries <= t.log_cache.size().
StatusOr<std::shared_ptr<LogDigest>> GetDigest(Context& cx, OpenTable& t, uint32_t entries);

// Drops the cached digests of a table of this context (its state changed as a whole).
void ForgetDigests(Context& cx, const table::TableName& name);

}  // namespace nx::query
