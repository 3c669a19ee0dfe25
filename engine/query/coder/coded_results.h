#pragma once
// Reading results with coded columns (NXOPENCODEDRESULTS): the result is
// opened as NXOPENRESULTS does with mode 32, so each listed (element, coder)
// pair delivers the coder's expansion of the field's value, blanks when the
// value is no code of the coder.
//
// Outcomes: -5 null result or pairs, or a count of 0 or less; -6 a result
// that is no record set, join or record list; -79 the record number with a
// coder; -73 an unknown coder; the other outcomes of opening (cursor.h).
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

Status OpenCodedResult(Context& cx, void* record, const uint16_t* pairs, int count);

}  // namespace nx::query
