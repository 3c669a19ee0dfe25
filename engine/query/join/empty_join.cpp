/*
 * Builds a join of the given tables that has no rows. The result is zeroed before the argument
 * checks, so a refused call still leaves it empty. The tables are checked against the join limits,
 * and an empty spool with 4 bytes per table is stored.
 */
#include "engine/query/join/empty_join.h"

#include "engine/query/join/join_record.h"

namespace nx::query {

Status CreateEmptyJoin(Context& cx, void* result, const int16_t* handles, int count) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord(result).Zero();
  if (handles == nullptr || count <= 0) return Status(Code::kInvalidOperand);
  if (count > kMaxJoinTables) return Status(Code::kTooManyLinkedTables);
  std::vector<int> list(handles, handles + count);
  NX_ASSIGN_OR_RETURN(uint64_t length, CheckJoinTables(cx, list));
  RowSpool none(cx, static_cast<uint32_t>(count) * 4);
  return StoreJoin(cx, result, list, length, kNoOrder, false, none);
}

}  // namespace nx::query
