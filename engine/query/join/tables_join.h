#pragma once
// NXTABLESJOIN: the equi-join of two record sets on one key each.
//
// The first table is the left operand's when its key is unique or
// autoincrement, else the right's when that key is, else the operand with
// fewer members (the left on a tie). When the right one comes first the
// operands, their keys and the two outer flags are exchanged and bit 6 of
// the result's byte 6 says so. Each side becomes a key list (key_list.h),
// both sorted under the first key's order, and the lists are merged
// (merge.h): rows come in key order, and within equal keys in the first
// side's record order, then the second's. Keys compare by value, so NULL
// values of both sides are equal values and pair up. Outer flag bit 0 keeps
// the left operand's members without a partner, bit 1 the right's, each
// paired with the reference 0.
//
// The matched-records result, when given, is a record set of the left
// operand's table (selector nonzero) or the right's (selector 0), with that
// operand's key number and stamp, holding the members that appear in at
// least one row.
//
// Outcomes: -5 null operands or the same record twice; -6 operands that are
// not record sets; -4 without content; -20 a bad key number; -14 keys of
// different lengths; -33 an indexed key of a table whose indexes are not
// valid; -36 a group or substring that is not a key; -63, -64 the join
// limits; -2, -1 memory and temporary files.
//
// Thread rules: owner thread of the context only.

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

Status TablesJoin(Context& cx, void* result, void* left, int left_key, void* right,
                  int right_key, void* matched, int selector, int outer);

}  // namespace nx::query
