#pragma once
// Photos: result records that hold nothing but a table's stamp, and value
// lists re-targeted onto another table's key.
//
// A photo is a record list (kind 5) in memory with no items and no content
// block, whose stamp is the table's state when it was taken and whose table
// handle is the table's. It counts as a result with content, so it serves
// wherever a stamp source must have one: a search given it sees the table as
// it was at that moment, NXISRESULTOBSOLETE finds it obsolete once the table
// has changed, and a search given it after the table was reopened in another
// slot fails with -37. Clearing it frees nothing.
//
// The state of a network table is read under its header lock, so a stamp
// never sees a change half written. A group photo holds the transaction-file
// lock (engine/trans) while it reads its tables, so that no record change of
// any of them is half done across the group.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/search/sab.h"
#include "engine/table/open_table.h"

namespace nx::query {

inline constexpr int kMaxPhotoTables = 96;

// The table's current stamp, its log header read under the header lock
// (network tables).
StatusOr<SabStamp> LockedStamp(Context& cx, OpenTable& t);

// NXMAKEPHOTO: |out| cleared, then the photo of table |handle|. Codes: -7.
Status MakePhoto(Context& cx, void* out, int handle);

// NXMAKEGROUPPHOTO: |outs| holds one result record per handle. -5 for more
// than 96 handles or a null array; every handle must name an open table (-7)
// before anything is written. On a failure while the stamps are read, the
// records filled so far stay filled.
Status MakeGroupPhoto(Context& cx, void* outs, std::span<const int16_t> handles);

// NXTRANSFERTOTABLE (photo null: the table |handle|'s current state) and
// NXTRANSFERTOPHOTO (the photo's table and stamp): the value list |list|
// becomes a value list of key |key| of that table. -6 for a record that is
// not a value list, -4 for a photo without content, -37 for a photo of
// another table slot, -14 for keys of different lengths, -20 for a key
// number outside the table's elements. Values of a key of another type are
// sorted again by the target key's order. On failure the list is unchanged.
Status TransferValueList(Context& cx, void* list, void* photo, int handle, int key);

}  // namespace nx::query
