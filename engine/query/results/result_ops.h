#pragma once
// Operations on a result record as such: creating an empty result, clearing,
// copying, moving the content to a file, the table's stamp and obsolescence,
// bringing a record set up to a newer stamp, statistics and change lists.
//
// Every function takes the caller's record by address (null where the export
// accepts it is checked here). A result-making operation zeroes its result
// record first, without freeing what it held (callers clear a record before
// reusing it), and fills it only on success.
//
// Stamp: the table's live counters (highest record number, log number file
// length, added, deleted, modified, table slot) plus the table's generation,
// which every update, pack, rollback and repair raises, so a result taken
// before such a change is obsolete even when the counters match again.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/results/result_record.h"
#include "engine/table/open_table.h"

namespace nx::query {

// The table's current stamp (shared counters re-read first). -7 for a bad handle.
StatusOr<SabStamp> TableStamp(Context& cx, int handle);

// Two handles naming the same open table.
bool SameTable(Context& cx, int a, int b);

// Bytes per item of the record's kind (1 for a record set's bitmap).
StatusOr<uint32_t> ItemLength(Context& cx, const ResultRecord& r);

// NXCREATEEMPTYSAB: type 0, 1, 2 or 4 (else -6); -20 for a key number
// outside 0..keys; -4 for a stamp source without content, -37 when the handle
// is not open in the source stamp's slot; -33 / -36 for value lists and
// histograms of a key that cannot be read.
Status CreateEmpty(Context& cx, void* stamp_source, void* result, int handle, int key, int type);

// NXCLEARRESULTS: closes, frees the content and zeroes the record.
void ClearResult(Context& cx, void* record);

// NXCOPYRESULTS: -5 for a null source or the destination being the source.
Status CopyResult(Context& cx, void* destination, void* source);

// NXRESULTSTOHARD: -6 without content; -6 for an open result (-8 at offset 4).
Status ResultToFile(Context& cx, void* record);

// NXISRESULTOBSOLETE: 1 or 0; -5 null, -6 for joins and records without content.
StatusOr<int32_t> IsObsolete(Context& cx, void* record);

// NXSYNCRESULTS (reference given) and NXTOUCHRESULTS (reference null: the
// table's current state).
Status SyncResult(Context& cx, void* result, void* reference, void* source, bool touch);

// NXGETSABSTAT: constant-part records, added, modified, deleted as of the stamp.
Status SabStat(Context& cx, void* record, uint32_t out[4]);
StatusOr<int32_t> DiffLength(Context& cx, void* record);
// NXREADSABCHANGES / NXREADTABLECHANGES: 8-byte entries (record number, log
// image index | 0x1000000) of the log number file from byte |start| on.
StatusOr<int32_t> ReadSabChanges(Context& cx, void* record, void* buffer, int32_t wanted,
                                 uint32_t* end);
StatusOr<int32_t> ReadTableChanges(Context& cx, int handle, uint32_t start, void* buffer,
                                   int32_t wanted, uint32_t* end);

// NXREPLACERESULTSTABLE, NXRESULTSTABLE, NXRESULTSELEMENT, NXTELLJOINORDER.
Status ReplaceResultTable(Context& cx, void* record, int handle, int position);
StatusOr<int32_t> ResultTable(void* record);
StatusOr<int32_t> ResultElement(void* record);
StatusOr<int32_t> TellJoinOrder(void* record, int16_t* handles);

}  // namespace nx::query
