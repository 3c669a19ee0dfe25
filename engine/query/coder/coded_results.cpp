/*
 * Checks the operands of a coded-results open, accepting only record sets, joins and record lists,
 * then passes the (element, coder) pairs to OpenResult in coder-pairs mode.
 */
#include "engine/query/coder/coded_results.h"

#include "engine/query/results/cursor.h"
#include "engine/query/results/result_record.h"

namespace nx::query {

Status OpenCodedResult(Context& cx, void* record, const uint16_t* pairs, int count) {
  if (record == nullptr || pairs == nullptr || count <= 0) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (r.kind() != kKindRecordSet && r.kind() != kKindJoin && r.kind() != kKindRecordList)
    return Status(Code::kInvalidOperandType);
  return OpenResult(cx, record, open_mode::kCoderPairs, pairs, count);
}

}  // namespace nx::query
