// DELETE (instruction 44): the records the where clause selects.
#include "nxcore.h"
#include "sql/modify/modify_state.h"
#include "sql/query/query.h"
#include "sql/query/result_rows.h"

namespace nx::sql {

// DELETE table entry, descriptor.
bool Delete(SqlContext& cx, Cursor& cursor, const uint8_t* ins) {
  SetResult(cx, cursor, Op::kDelete, 0);
  const CompiledStatement& st = cursor.statement;
  int16_t entry = OperandOf(ins, 0), descriptor = OperandOf(ins, 1);
  std::optional<int16_t> name_at = st.ConstantAt(entry);
  if (!name_at) {
    cx.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(entry));
    return false;
  }
  std::optional<std::string> name = StringOperand(cx, cursor, *name_at);
  if (!name) return false;
  RegisteredTable* t = ReachTable(cx, *name);
  if (t == nullptr) return false;
  Query q(cx, cursor, descriptor);
  std::unique_ptr<QueryResults> r = q.SelectForChange({});
  if (!r) return false;
  std::optional<std::vector<int32_t>> numbers = SelectedRecords(cx, *r);
  if (!numbers) return false;
  int32_t deleted = 0;
  for (int32_t number : *numbers) {
    int32_t rc = NXRECORDDELETE(t->handle, number);
    if (rc < 0) {
      SetResult(cx, cursor, Op::kDelete, deleted);
      return EngineFailed(cx, rc, SqlErr::kNxDeleteRecords);
    }
    ++deleted;
  }
  SetResult(cx, cursor, Op::kDelete, deleted);
  return true;
}

}  // namespace nx::sql
