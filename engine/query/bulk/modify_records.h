#pragma once
// Changing the records of a record set in one operation: NXMODIFYRECORDS,
// NXPUREMODIFYRECORDS (and their ...SRV forms) and NXDELETERECORDS.
//
// Modifying. The set's records are read as of the set's stamp and handed one
// by one to the modify callback (an answer of 0 ends the operation with -1).
// The changed image is canonised and its domains checked; a refused image
// goes to the error callback: 0 ends the operation with the code, 1 checks
// the image again as it stands, any other answer gives it to the modify
// callback once more. An accepted image gets its surrogate value back and is
// kept in a work file (a virtual file: memory, or a temporary file when
// large). The callbacks run before the table is locked.
//
// Then, under the table's header lock, as one unit of the log
// (record::LogBatch): the set's stamp must still be the table's (-42); the
// log must stay below 16,777,215 entries (-26); on a network table a set not
// marked held must be held by this user record by record (-48, -58; nothing
// is held by the check); the new images are checked against the unique keys
// and those that pass are written as modified records, the entries and the
// header last. A failure anywhere leaves the table exactly as it was.
//
// The unique check of a modification sees the whole set at once: a value is
// refused when a record outside the set holds it, when a record of the set
// that keeps it (its new image holds it too, or it is itself refused) holds
// it, or when an earlier image of the set takes it. Records that swap values
// pass. Refusals are repeated until none follows from another (a refused
// record keeps its old values). Counted fields are not unique-checked (as
// single-record modifications do).
//
// Deleting. Under the header lock: the stamp (-42), the log limit (-26), on
// a network table the holds of other users (-46, -58) unless the set is
// marked held; a deleted-record entry for each member that still exists, the
// header last; the members' hold marks are cleared. Then, unless this user
// held the table, the set's holds are released (NXRELEASERESULTS: this
// user's holds of the members end and the held mark is cleared); a caller
// that holds the table keeps its holds and the mark as they were.
//
// Deviation kept on purpose: the records a unique key refuses are written
// to `PROBLEM` (with the save-denied flag) after the commit; a failed save
// leaves the written records standing and removes `PROBLEM`.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/bulk/add_records.h"

namespace nx::query {

// NXMODIFYRECORDS (pure: NXPUREMODIFYRECORDS), with the optional stamp of the
// ...SRV forms. The number of members not written (pure: 0). Codes: -5 (no
// callback, a null set or one that is not a record set), -7, -43, -42, -26,
// -48, -58, -46, -1 (the modify callback's 0), -13 (or another code the error
// callback ended with), -25 (pure), -2, I/O failures.
StatusOr<int32_t> ModifyRecords(Context& cx, void* set, ModifyFn modify, ErrorFn error,
                                void* user, bool save_denied, bool pure, void* stamp);

// NXDELETERECORDS: the number of records deleted. Codes: -5 (null), -6 (not
// a record set), -7, -43, -42, -26, -46, -58, I/O failures.
StatusOr<int32_t> DeleteRecords(Context& cx, void* set);

}  // namespace nx::query
