#pragma once
// Putting a finished answer into a caller's result record.
//
// The answer is made aside (in a record of its own) and only then copied
// into |result|; a result that is also an operand has the operand's content
// freed once the new one is made, so a failure leaves the operand whole.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/results/result_record.h"

namespace nx::query {

struct ResultShape {
  uint8_t kind = 0;
  int16_t table = 0;
  int16_t key = 0;  // key number; for group tables the row length (see group_by.h)
  SabStamp stamp;
  uint32_t item_length = 0;
};

Status PlaceResult(Context& cx, void* result, bool result_is_operand, const ResultShape& shape,
                   ContentWriter& content, int64_t count);

}  // namespace nx::query
