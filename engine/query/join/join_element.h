#pragma once
// NXJOINELEMENT: the description of one element of a joined table, placed
// in a full join row. A full row holds, per table in join order, a 4-byte
// record-number column and then the table's record; a field's offset becomes
// 4 plus the sum of (record length + 4) over the preceding tables plus its
// offset in its record. Element 0 is the table's record-number column: width
// 4, type 7 (long), at that sum. Groups and substrings are described as the
// table describes them (their offset field names their first field).
//
// Outcomes: -5 a position not below the number of tables; -6 not a join; -4
// without content; -5 a bad element number (as NXTABLEELEMENT); -63 an offset beyond the
// 16-bit field of the element record (it never wraps).
//
// Thread rules: owner thread of the context only.

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/element_record.h"

namespace nx::query {

StatusOr<table::CallerElement> JoinElement(Context& cx, void* join, int position, int element,
                                           bool with_name);

}  // namespace nx::query
