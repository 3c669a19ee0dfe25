#pragma once
// Markers: a table handle (16-bit) and a record reference (32-bit) of one
// record, 6 bytes (nxcore.h `TMarker`), through which a caller remembers a
// row of an open record set, record list or join and finds it again.
//
// Marking takes the row at the cursor (the row the next read would deliver)
// without moving the cursor: a record list's item, a record set's member
// (its log handle when its version as of the set's stamp lives in the log,
// else its record number), or a join row's reference in one column (or in
// every column, the EX forms). A cursor past the last row gives -47.
//
// Seeking: a record set turns a log handle into its record number and moves
// as RSEEK_REC does; a record list and a join look for the first item or row
// with the marker's reference (in the column, or in every column for the EX
// forms) and put the cursor on it, or give -47 and leave the cursor as it
// was. Record lists and joins are read a piece at a time.
//
// Outcomes: -5 null arguments or a position not below the number of tables;
// -6 other kinds; -3 a closed result; -37 a marker of another table; -44 a
// log handle with a zero index or one above 16,777,214; -47 not found.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

inline constexpr size_t kMarkerSize = 6;

// Record sets and record lists.
Status MarkRecord(Context& cx, void* result, uint8_t* marker);
Status SeekMarkedRecord(Context& cx, void* result, const uint8_t* marker);

// Joins: one column (|position| from 0), or every column (|position| -1,
// |markers| one per table).
Status MarkJoinedRecord(Context& cx, void* join, int position, uint8_t* markers);
Status SeekMarkedJoin(Context& cx, void* join, int position, const uint8_t* markers);

}  // namespace nx::query
