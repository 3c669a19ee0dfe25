/*
 * Assembles the answer's header in a local record and finishes the content into it. Only after
 * that does it free an aliased operand and copy the record into result.
 */
#include "engine/query/group/placed_result.h"

#include <cstring>

#include "engine/query/results/result_ops.h"

namespace nx::query {

Status PlaceResult(Context& cx, void* result, bool result_is_operand, const ResultShape& shape,
                   ContentWriter& content, int64_t count) {
  uint8_t made[kSabSize] = {};
  ResultRecord r(made);
  r.set_table(shape.table);
  r.set_key(shape.key);
  r.set_stamp(shape.stamp);
  r.set_stored_item_length(shape.item_length);
  r.set_kind(shape.kind, kStorageNone);
  NX_RETURN_IF_ERROR(content.Finish(r));
  r.set_count(count);
  if (result_is_operand) ClearResult(cx, result);
  std::memcpy(result, made, kSabSize);
  return Status::Ok();
}

}  // namespace nx::query
