#pragma once
// The rows of an open join: its projection and how stored references become
// rows.
//
// Element numbers run through the joined tables in join order; each table
// takes its field count plus one numbers, the first of them standing for the
// table's record-number column, the others for its fields (the numbering
// of OPEL). Without an element list every element of every table is
// delivered: per table its record-number column (unless mode bit 2 leaves it
// out; the width and form follow mode bits 4, 8 and 16 as for record sets)
// and then its fields in table order.
//
// A stored reference with the log mark reads the record's image from the
// log; any other nonzero reference reads that record number; the reference
// 0 (no partner of an outer join) gives the table's NULL record and record
// number 0. Each table's records of a batch are read in reference order.
//
// Outcomes: -5 bad list count, -64 more than 4,095 entries, -20 an element
// beyond the last table, -79 a record-number column with a coder, -73 an
// unknown coder handle (a coded field delivers the coder's expansion of its
// value, blanks when the value is no code of the coder), -63 a row longer than 2,000,000 bytes; record read
// failures (-44, -47, -1).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/results/cursor.h"

namespace nx::query {

// Fills s.columns, s.row_length, s.recno_form and s.join_handles for a join of |handles|.
Status JoinProjection(Context& cx, OpenState& s, const std::vector<int>& handles, uint8_t mode,
                      const uint16_t* list, int count);

// Cuts |n| rows from their stored references (n x tables x 4 bytes) into |out|
// (n x s.row_length bytes).
Status CutJoinRows(Context& cx, const OpenState& s, std::span<const uint8_t> refs, uint64_t n,
                   uint8_t* out);

// One record of a joined table, read by its reference: the record bytes
// (the table's record length) and its record number (0 for reference 0).
Status ReadJoinedRecord(Context& cx, int handle, uint32_t ref, std::vector<uint8_t>& record,
                        uint32_t& recno);

// Cuts table |pos|'s columns of one row from its record.
void CutJoinColumns(Context& cx, const OpenState& s, int pos, uint32_t recno, uint32_t ref,
                    const uint8_t* record, uint8_t* row);

}  // namespace nx::query
