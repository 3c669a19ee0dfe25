#pragma once
// NXFILTERTABLES: combinations of records of several record sets connected
// by key links, judged one by one by the caller.
//
// A link (nxcore.h `LINK`, 8 bytes: first set's position, its key number,
// second set's position, its key number, 16-bit each) says that the first
// key's value equals the second key's value. The links must form a tree
// from one root: every set takes part in some link (-35), no set is the
// second side of two links and exactly one set is the second side of none
// (the root), and every set is reached from the root (-86 otherwise: a
// cycle or a set reached by two links is refused, never followed).
//
// Combinations: for each member of the root in record-number order, the
// members of each linked set whose key value equals the linking value, in
// the linked key's value order and then record-number order, recursively
// (sets in tree order, depth first). Each complete combination is projected
// by the element list (numbered across the sets in array order as join rows
// are; without a list every element of every set) and offered to the
// callback with its sequence number (from 1): a positive answer keeps it as
// a row, 0 drops it, a negative answer ends the operation with the rows kept
// so far. Without a callback every combination is kept.
//
// Empty sets: without flag bit 1 any empty set makes the result empty; with
// it only the first set must have members, and a linked set without a
// matching member takes part with the reference 0 (its record NULL, and so
// do the sets linked below it).
//
// The result is a join of the sets' tables in array order, byte 48 = 255.
// Each linked set is searched through a key list (key_list.h) that lives in
// the heap or a temporary file.
//
// Outcomes: -5 no sets, a null link array or element list count below 0;
// -85 more than 50 links; -66 more than 64 sets; -6 a set that is no record
// set; -4 without content; -63, -64 join limits; -7 a link position outside
// the array; -20 a bad key number; -14 linked keys of different lengths;
// -35, -86 as above; projection codes of join rows (results/join_rows.h).
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

using FilterTablesCallback = int32_t (*)(int32_t sequence, const void* row, void* user);

inline constexpr size_t kLinkSize = 8;
inline constexpr int kMaxLinks = 50;

Status FilterTables(Context& cx, void* result, void* const* sets, int count,
                    const uint16_t* elements, int element_count, const uint8_t* links,
                    int link_count, FilterTablesCallback callback, void* user, int flags);

}  // namespace nx::query
