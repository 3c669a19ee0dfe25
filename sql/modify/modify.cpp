/*
 * Routes each modification opcode to the function that runs it. When a context starts, it installs
 * that router in the statement runner along with the table, exchange, slot and coder built-ins,
 * and it creates the context's modification state.
 */
#include "sql/modify/modify.h"

#include "sql/modify/modify_state.h"
#include "sql/run/runner.h"

namespace nx::sql {
namespace {

bool HandleModifyInstruction(SqlContext& cx, Cursor& cursor, Op op, const uint8_t* ins,
                             std::vector<Value>* stack) {
  switch (op) {
    case Op::kInsertValues:
      return InsertValues(cx, cursor, ins, stack);
    case Op::kUpdate:
      return Update(cx, cursor, ins);
    case Op::kDelete:
      return Delete(cx, cursor, ins);
    case Op::kBegin:
    case Op::kCommit:
    case Op::kRollback:
    case Op::kTransTime:
      return Transaction(cx, cursor, op, ins);
    case Op::kInsertQuery:
      return InsertFromQuery(cx, cursor, ins);
    case Op::kResults:
      return ResultsStatement(cx, cursor, ins);
    // Every opcode not named above, including any unknown one, goes to TableStatement, which must
    // record its own error for opcodes it does not handle.
    default:
      return TableStatement(cx, cursor, op, ins);
  }
}

}  // namespace

void StartModification(SqlContext& cx) {
  InstallModifyHandler(HandleModifyInstruction);
  InstallTableBuiltins();
  InstallExchangeBuiltins();
  InstallSlotBuiltins();
  InstallCoderBuiltins();
  // Creates the modification state now if the context has none yet.
  ModifyOf(cx);
}

}  // namespace nx::sql
