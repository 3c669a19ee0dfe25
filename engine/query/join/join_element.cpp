/*
 * Describes one element of a join in full-row coordinates. It reads the join's table handles and
 * sums (record length + 4) over the tables before the position to get that table's base. The
 * table's own description is then shifted by that base.
 */
#include "engine/query/join/join_element.h"

#include "engine/query/join/join_record.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {

StatusOr<table::CallerElement> JoinElement(Context& cx, void* join, int position, int element,
                                           bool with_name) {
  if (join == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord j(join);
  NX_RETURN_IF_ERROR(CheckJoin(j));
  const std::vector<int> handles = JoinHandles(j);
  if (position < 0 || static_cast<size_t>(position) >= handles.size())
    return Status(Code::kInvalidOperand);
  uint64_t base = 0;
  for (int i = 0; i < position; ++i) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handles[static_cast<size_t>(i)]));
    // Example: tables of length 10 and 20 before position 2 give a base of 38, so a field at
    // offset 5 of the third table lands at 38 + 4 + 5 = 47.
    base += t->schema.record_length + 4ull;
  }
  const int handle = handles[static_cast<size_t>(position)];
  table::CallerElement e;
  if (element == 0) {
    NX_RETURN_IF_ERROR(table::TableRegistry::Find(cx, handle).status());
    e.width = 4;
    e.type = 7;
    if (base > UINT16_MAX) return Status(Code::kRecordTooLong);
    e.offset = static_cast<uint16_t>(base);
    return e;
  }
  NX_ASSIGN_OR_RETURN(e, table::TableElement(cx, handle, element, with_name));
  // Only kind 0, a field, is moved; other kinds keep the table's own description.
  if (e.kind == 0) {
    const uint64_t at = base + 4 + e.offset;
    if (at > UINT16_MAX) return Status(Code::kRecordTooLong);
    e.offset = static_cast<uint16_t>(at);
  }
  return e;
}

}  // namespace nx::query
