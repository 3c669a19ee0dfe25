#pragma once
// Cursors as holders of engine result sets (the cursor family of exports):
// set algebra between the results of two cursors, copies, orders,
// histograms, value lists, filters, raw reading, key aggregates and the
// deletion of a result's records.
//
// Every operation that makes a new result builds it in a fresh result-set
// slot and only then installs it as the target cursor's results, so a
// failed operation leaves the target as it was. Installing:
//   - the target keeps the description of its own query (select items,
//     columns, tables) when the new result has rows of the same layout: a
//     record set or record list of the same table, or a join of the same
//     tables in the same order (a value list, histogram or group table only
//     when it was made from the target itself), and the query's items do not
//     hold aggregates computed over the old set; the new result is re-pointed
//     at the target's own table handles (NXREPLACERESULTSTABLE);
//   - otherwise the target's results become bare: the result set alone, with
//     a private duplicate handle of each of its tables (closed with the
//     results), so the result never depends on handles that another cursor
//     or the host closes. Bare results are read with the raw exports
//     (SQLCURSOROPENRESULTS, SQLCURSORREADRESULTS); they have no select items.
// The record count of the target and the context's last record count
// become the new result's item count.
//
// Errors: a missing cursor or result records 44 ("Недопустимые операнды");
// an operation on the cursor whose statement is running records 5; a full
// slot table records 17; an engine failure records the operation's
// 2000-class code with the engine's completion code, which also becomes the
// last engine code on success (0). Each function gives the last error
// unless it says otherwise.

#include <cstdint>
#include <vector>

#include "nxcore.h"
#include "sql/run/context.h"

namespace nx::sql {

enum class CursorSetOp { kAnd, kOr, kXor };

// target := target AND/OR/XOR other (NXANDRESULTS 2023, NXORRESULTS 2031,
// NXXORRESULTS 2032).
int32_t CursorCombine(SqlContext& cx, int32_t target, int32_t other, CursorSetOp op);
// cursor := complement of its results (NXNOTRESULTS, 2033).
int32_t CursorComplement(SqlContext& cx, int32_t cursor);
// target := the source's record set brought up to date (NXTOUCHRESULTS, 2034).
int32_t CursorTouch(SqlContext& cx, int32_t target, int32_t source);
// target := a copy of the source's results (NXCOPYRESULTS, 2000; a copy of an
// open result is closed).
int32_t CursorCopy(SqlContext& cx, int32_t target, int32_t source);
// target := the source sorted by the key list (negative: descending;
// NXSORTRESULTS, 2035).
int32_t CursorOrder(SqlContext& cx, int32_t target, int32_t source, int32_t count,
                    const int16_t* keys);
// target := histogram of the source's key: NXHISTOGRAMBYCOUNT with the two
// counts when maximum > 0, else NXHISTOGRAMOFKEY. An engine failure records
// no SQL error: the last error stays 0, the engine's code becomes the last
// engine code and is the result (negative), so the failure is still seen.
int32_t CursorHistogram(SqlContext& cx, int32_t target, int32_t source, int32_t key,
                        int32_t minimum, int32_t maximum);
// target := the distinct values of the source's key (NXVALUESOFKEY, 2036).
int32_t CursorValuesOfKey(SqlContext& cx, int32_t target, int32_t source, int32_t key);
// target := NXFILTERRECORDS of the source's result with the element list and
// the host's callback and user data. An engine failure records 2020 (the
// filter is a search of the engine's key search family).
int32_t CursorFilter(SqlContext& cx, int32_t target, int32_t source, int32_t count,
                     const uint16_t* elements, TNXFILTERFUNC callback, void* user);
// Moves the host's result-set record (sizeof(TSAB) bytes) into a new slot
// that becomes the cursor's results; the host's record is zeroed. Unknown
// cursor: -7 (nothing recorded); no free slot: -17.
int32_t CursorSubstitute(SqlContext& cx, int32_t cursor, TSAB* sab);

// The engine result set of the cursor's results: nullptr when the cursor is
// unknown or has no results (*has_results false) or when their slot holds
// no result set (*has_results true). Records nothing.
TSAB* CursorResultSet(SqlContext& cx, int32_t cursor, bool* has_results);

// Takes the cursor's results out of it (SabFromCurs): gives the slot of
// their result set, marked loose (result_slots.h), with the rest of the
// results (select items, table handles, temporary table) attached to the
// slot, so the result set stays readable until the slot is freed; the
// cursor keeps no results. -1 (nothing recorded) when the cursor is
// unknown, holds no result set, or has its results open for reading.
int32_t CursorTakeSlot(SqlContext& cx, int32_t cursor);
// Gives a loose slot to the cursor as its results (SabToCurs), freeing the
// ones it had. Results taken by CursorTakeSlot come back whole (select items
// and all) to a cursor that holds the statement they were made by; to any
// other cursor, and for any other result set, the result set is installed as
// the family's operations install theirs (bare, or under the target's own
// description when the layout matches). 0, or -1 (nothing recorded) when
// the cursor is unknown or running, its results are open for reading, the
// slot is not loose, or taken results whose rows live in their temporary
// table (a union's, a join's) would lose it (the slot then stays loose).
int32_t CursorGiveSlot(SqlContext& cx, int32_t cursor, int32_t slot);

// Frees the cursor's results (CursClear); its statement stays. 0, or -1
// (nothing recorded) for cursor 0 or a negative number, an unknown cursor,
// the running cursor or results open for reading.
int32_t CursorClearResults(SqlContext& cx, int32_t cursor);

// Deletes the records of the cursor's results (NXDELETERECORDS, 2025). Only
// a record set can be deleted: a join, a record list (an ordered query) or
// any other kind is refused by the engine (-6, recorded as 2025), as is a
// set whose table changed since it was made (-42). The cursor keeps its
// results, which now name deleted records and read as they were selected;
// the cursor's record count and the context's last record count become the
// number of records deleted (a failure deletes nothing and changes neither).
// Gives the last error.
int32_t CursorDeleteResults(SqlContext& cx, int32_t cursor);

enum class CursorAggregate { kMax, kMin, kSum, kAvg };
// The maximum, minimum, sum or average of the key over the cursor's result
// written to `out` (NXKEYMAXIMUM 2029, NXKEYMINIMUM 2028, NXSUMOFKEYVALUES
// 2030, NXAVERAGEOFKEYVALUES 2027); the width is the engine's (the key's
// width for maximum and minimum, 8 or 4 bytes for sum and average).
int32_t CursorKeyValue(SqlContext& cx, int32_t cursor, int32_t key, void* out,
                       CursorAggregate which);

// Raw reading of the cursor's result set. Open: NXOPENRESULTS with the mode
// and no element list (2008), then the item length (NXRESULTSITEMLEN, 2013)
// and the result type; rows the cursor had open for its select items are
// closed first. Read: the engine's byte count, or the last error (2010).
// Seek: the new position, or the last error (2009). Close: 0.
int32_t CursorOpenRaw(SqlContext& cx, int32_t cursor, int32_t mode, int32_t* item_length,
                      int32_t* type);
int32_t CursorReadRaw(SqlContext& cx, int32_t cursor, void* buffer, int32_t length);
int32_t CursorSeekRaw(SqlContext& cx, int32_t cursor, int32_t position, int32_t mode);
int32_t CursorCloseRaw(SqlContext& cx, int32_t cursor);

// The query description of the cursor (query_description.h) into buffer:
// whole parts only, as many as fit in `size` bytes; the full length is
// stored in *length. -1 when the cursor or its results are missing.
int32_t CursorDescribe(SqlContext& cx, int32_t cursor, void* buffer, int32_t size,
                       int32_t* length);

}  // namespace nx::sql
