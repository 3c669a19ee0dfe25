// DELETE (instruction 44): the records the where clause selects.
//
// The selected record set goes to the engine in one call (NXDELETERECORDS):
// under the table's header lock the set's stamp is checked, the holds of
// other users are checked, and every member is deleted as one unit of the
// log. A failure therefore deletes nothing: a record another user holds
// leaves every selected record in place, and the statement reports a count
// of 0.
#include "nxcore.h"
#include "sql/modify/modify_state.h"
#include "sql/query/query.h"
#include "sql/query/result_slots.h"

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
  // The selection is always a record set (anything else is refused there).
  std::unique_ptr<QueryResults> r = q.SelectForChange({});
  if (!r) return false;
  if (r->record_count == 0) return true;
  TSAB* set = r->slots->At(cx, r->slot);
  if (set == nullptr) return false;
  // A selection made on the table's photo, or before another user changed
  // the table, is brought up to the table's present state first: the
  // selected records that still exist are deleted.
  SlotHolder current;
  int32_t obsolete = NXISRESULTOBSOLETE(set);
  if (obsolete < 0) return EngineFailed(cx, obsolete, SqlErr::kNxTouchResults);
  if (obsolete > 0) {
    current = SlotHolder(r->slots, r->slots->Take(cx));
    if (!current.valid()) return false;
    if (NXTOUCHRESULTS(current.sab(), set) == nullptr) {
      return EngineFailed(cx, current.sab()->Code, SqlErr::kNxTouchResults);
    }
    set = current.sab();
  }
  int32_t deleted = NXDELETERECORDS(set);
  if (deleted < 0) return EngineFailed(cx, deleted, SqlErr::kNxDeleteRecords);
  SetResult(cx, cursor, Op::kDelete, deleted);
  return true;
}

}  // namespace nx::sql
