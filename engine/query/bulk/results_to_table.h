#pragma once
// Copying the rows of a result into a table (NXRESULTSTOTABLE,
// NXRESULTSTOTABLESRV, NXCODEDRESULTSTOTABLE): the source is opened with the
// caller's element list (mode 1 and the code-page bit), read in chunks of at
// most 64 KiB, and each row is handed to the row callback with a new record
// filled with the target's empty values; the records are added through the
// bulk add (add_records.h) as one unit of the target's log.
//
// The list: for record sets and record lists, a list of bare element numbers
// none of which is 0 gets the record-number column (0) put in front, and so
// does the whole-record row of a call without a list; the row callback gets
// the row past that column. Coded lists (pairs of element and coder) are
// treated alike with a (0, 0) pair.
//
// Code pages: for record sets, record lists, value lists and histograms the
// rows are converted ANSI to OEM (source ANSI, target OEM) or OEM to ANSI
// (the other way round); join rows toward the target's code page (OEM to
// ANSI for an ANSI target, ANSI to OEM otherwise); group tables as stored.
//
// The row callback's answer (signed 8 bits): positive adds the record,
// negative skips the row, 0 stops the operation. Without a row callback the
// row is copied into the record (as much as fits).
//
// Check mode 0 adds without domain checks or error callback; any other value
// checks as NXADDRECORDS does; 2 makes any denied record fail the whole copy
// with -25. Assign mode nonzero gives counted and surrogate fields fresh
// values; 0 keeps the values the rows bring. Records a unique key refuses are
// denied and always written to `PROBLEM`.
//
// Deviation kept on purpose: a row callback's 0 ends the copy with -1 and
// nothing of it is added (the copy is one unit; a caller that stops never
// sees a part of its rows taken as a success).
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/bulk/add_records.h"

namespace nx::query {

// |coded|: |list| holds |count| pairs (element, coder); a count of 0 or less
// gives -5, and only record sets, joins and record lists are accepted (-6).
// |stamp| (the ...SRV form, may be null) is cleared and, on success, becomes
// an empty record list stamped with the target's state after the copy.
// Codes: -6 (null source, no content, a kind that cannot be copied), -7,
// -43, -2 (a chunk that cannot hold one row), -1 (the row callback's 0),
// the open's and the add's codes.
StatusOr<int32_t> ResultsToTable(Context& cx, void* source, int target, RowFn row, ErrorFn error,
                                 void* user, const uint16_t* list, int count, int check_mode,
                                 int assign_mode, void* stamp, bool coded = false);

}  // namespace nx::query
