#pragma once
// Finding a record's latest version through a table's modification log.
//
// The log's number entries are kept in memory (OpenTable::log_cache) and
// brought up to date from the log number file before each lookup: new entries
// are read and appended; a log that became shorter, or whose last remembered
// entry changed, is read afresh. The lookup then needs no file access.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::record {

// The state of a table's log a reader works from: the table's current state,
// or the stamp a result set recorded when it was made.
struct LogSnapshot {
  uint32_t highest = 0;  // highest record number
  uint32_t entries = 0;  // log entries that count
};

LogSnapshot CurrentSnapshot(const OpenTable& t);

// Where a record's latest version lies.
struct Version {
  enum Kind { kConstPart, kLogImage, kDeleted } kind = kConstPart;
  uint32_t slot = 0;  // kLogImage: the image's slot (from 1)
};

// Reads the entries the cache lacks (up to t.log.entries()).
Status SyncLogCache(Context& cx, OpenTable& t);

// The latest version of record r among the first snap.entries entries. A
// record with a deletion among them is deleted. REQUIRES: SyncLogCache done
// and snap.entries <= t.log_cache.size().
Version FindVersion(const OpenTable& t, uint32_t r, const LogSnapshot& snap);

// Remembers an entry just appended to the log.
void NoteEntry(OpenTable& t, const table::LogEntry& e);

}  // namespace nx::record
