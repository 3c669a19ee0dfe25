#pragma once
// Record sets made back from joins and record lists.
//
// NXJOINEDRECORDS: the records referred to in one column of a join, as a
// record set of that table stamped from the stamp source (or the table's
// current state). References with the log mark are turned into their record
// numbers through the log; the reference 0 (no partner) and record numbers
// beyond the stamp's highest are left out.
//
// NXSORTEDRECORDS / NXSORTEDRECORDSEX: the members of a record list as a
// record set, stamped from the list itself or from the given stamp source.
//
// The source is read a piece at a time; the bitmap (at most 2 MB) is built
// in memory.
//
// Outcomes: -5 a null join or list, a position not below the number of
// tables; -6 a source of another kind; -4 without content; -37 a stamp
// source of another table slot; -44 a bad log handle.
//
// Thread rules: owner thread of the context only.

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

Status JoinedRecords(Context& cx, void* stamp_source, void* result, void* join, int position);

// |stamp_source| null: the list's own stamp.
Status SortedRecords(Context& cx, void* result, void* list, void* stamp_source);

}  // namespace nx::query
