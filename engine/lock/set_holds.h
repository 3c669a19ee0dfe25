#pragma once
// Holds of the records of a result set, and the checks a change of a whole
// result set makes against other users' holds.
//
// Only record sets (kind 1) can be held; any other kind, or a record without
// content, gives -6. The set's bitmap has the lock files' layout (record r is
// bit r % 8 of byte r / 8), so holding a set ORs its bitmap into the own and
// the shared lock file under one lock state (engine/lock/lock_state.h), and
// releasing it clears the bits it holds. A set whose records are held carries
// the held mark (bit 6 of the record's kind byte); copies keep it.
//
// On a table that is not a network table every operation succeeds at once
// and holds nothing (the held mark follows the calls all the same, so the
// caller sees one behaviour).
//
// Every function here stores its code at offset 4 of the record it is given
// (the export layer does this) and leaves both lock files as they were when
// it fails.
//
// Thread rules: owner thread of the context only; the record belongs to it.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/lock/holds.h"

namespace nx::lock {

// NXHOLDRESULTS. A set marked held already, or an empty one, gives 0 at once
// (the empty one is marked). Otherwise: -43 without the write password, -58
// while the table is held, -45 when a member no longer exists, -100 when
// this user holds a member already, -46 when another user does; then every
// member is held and the set marked.
Status HoldResults(Context& cx, void* record);

// NXRELEASERESULTS: -58 when another user holds the table; otherwise this
// user's holds of the members end (a member another user holds keeps that
// hold) and the mark is cleared.
Status ReleaseResults(Context& cx, void* record);

// NXHOLDFREERECORDS: the set loses every member that no longer exists or
// that some user (this one included) holds; the rest are held, the set is
// marked held and its count is the number held. |handle| names the table
// the holds are made through; it must be the set's table (-37). A set marked
// held already is left as it is. -43, -58 as HoldResults.
Status HoldFreeRecords(Context& cx, int handle, void* record);

// NXWHOLOCKSET: true and the holder when some user holds a member.
StatusOr<bool> WhoHoldsSet(Context& cx, void* record, Holder* out);

// How a change of a whole result set (a bulk deletion or modification)
// meets the holds, before anything is changed. On a network table, unless
// this user holds the table or the set is marked held: -58 when another user
// holds the table; a deletion gives -46 when another user holds a member; a
// modification gives -48 unless this user holds every member (also inside a
// transaction). Places no hold. |header_held|: the caller holds the table's
// header lock already. |table_held_by_me| (when given) tells whether this
// user held the table at the check (never on a table that is not a network
// table).
enum class SetChange { kDelete, kModify };
Status CheckSetChange(Context& cx, void* record, SetChange kind, bool header_held = false,
                      bool* table_held_by_me = nullptr);

}  // namespace nx::lock
