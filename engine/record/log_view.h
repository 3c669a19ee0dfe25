#pragma once
// Finding a record's latest version through a table's modification log.
//
// The log's number entries are kept in memory (OpenTable::log_cache) and
// brought up to date from the log number file before each lookup: new entries
// are read and appended. They are dropped and read afresh (raising the open
// table's log epoch) when the log became shorter or its last remembered entry
// changed; when the table's generation changed (an update, repair or rollback
// in this process); and when a transaction may have been rolled back since
// the last look: entries seen while the log header carried another
// transaction's mark, or this context's own mark that the header no longer
// carries, may be undone by a rollback and the log then grown again to the
// same length. Entries seen while the header carried no mark are permanent
// while the table stays open here (a rollback goes back at most to its
// transaction's start, and updates and repairs need the table for
// themselves). The lookup then needs no file access.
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

// Drops the remembered entries (the log's counters went back).
void ForgetLog(OpenTable& t);

}  // namespace nx::record
