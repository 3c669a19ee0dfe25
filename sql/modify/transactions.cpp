// Named transactions: begin, commit, rollback and the time-out.
//
// They run only when the context's initialisation record enables
// transactions. Otherwise `begin` and `commit` do nothing, and `rollback`
// records error 10: a script never believes its changes were undone when
// they were not. `commit` or `rollback` of a name that names no running
// transaction records error 10 with the name.
#include "nxcore.h"
#include "sql/modify/modify_state.h"

namespace nx::sql {
namespace {

bool Begin(SqlContext& cx, Cursor& cursor, const uint8_t* ins) {
  std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
  if (!name) return false;
  std::optional<std::vector<std::string>> tables =
      NameList(cx, cursor, OperandOf(ins, 1), OperandOf(ins, 2));
  if (!tables) return false;
  if (!cx.settings().transactions_enabled) return true;
  ModifyContext& m = ModifyOf(cx);
  auto running = m.transactions.find(*name);
  if (running != m.transactions.end()) {
    TransactionMark mark = running->second;
    m.transactions.erase(running);
    int32_t rc = NXROLLBACKTRANSACTION(mark.data());
    if (rc < 0) return EngineFailed(cx, rc, SqlErr::kNxRollback);
  }
  std::vector<int16_t> handles;
  for (const std::string& table : *tables) {
    RegisteredTable* t = ReachTable(cx, table);
    if (t == nullptr) return false;
    handles.push_back(t->handle);
  }
  TransactionMark mark{};
  int32_t rc = NXSTARTTRANSACTION(handles.data(), static_cast<int16_t>(handles.size()),
                                  mark.data());
  if (rc < 0) {
    if (cx.break_requested()) {
      cx.RecordError(SqlErr::kUserBreak);
      return false;
    }
    return EngineFailed(cx, rc, SqlErr::kNxStartTransaction);
  }
  m.transactions[*name] = mark;
  return true;
}

// COMMIT name / ROLLBACK name.
bool Finish(SqlContext& cx, Cursor& cursor, const uint8_t* ins, bool commit) {
  std::optional<std::string> name = StringOperand(cx, cursor, OperandOf(ins, 0));
  if (!name) return false;
  if (!cx.settings().transactions_enabled) {
    if (commit) return true;
    cx.RecordError(SqlErr::kForbidden, ErrorArg::Text(*name));
    return false;
  }
  ModifyContext& m = ModifyOf(cx);
  auto running = m.transactions.find(*name);
  if (running == m.transactions.end()) {
    cx.RecordError(SqlErr::kForbidden, ErrorArg::Text(*name));
    return false;
  }
  TransactionMark mark = running->second;
  m.transactions.erase(running);
  int32_t rc = commit ? NXCOMMITTRANSACTION(mark.data()) : NXROLLBACKTRANSACTION(mark.data());
  if (rc < 0) return EngineFailed(cx, rc, commit ? SqlErr::kNxCommit : SqlErr::kNxRollback);
  return true;
}

}  // namespace

bool Transaction(SqlContext& cx, Cursor& cursor, Op op, const uint8_t* ins) {
  switch (op) {
    // BEGIN name, table-name list, count.
    case Op::kBegin:
      return Begin(cx, cursor, ins);
    // COMMIT name.
    case Op::kCommit:
      return Finish(cx, cursor, ins, true);
    // ROLLBACK name.
    case Op::kRollback:
      return Finish(cx, cursor, ins, false);
    // TRANSTIME seconds.
    default: {
      int32_t rc = NXSETTRANSTIMEOUT(static_cast<uint16_t>(OperandOf(ins, 0)));
      if (rc < 0) return EngineFailed(cx, rc, SqlErr::kNxError);
      return true;
    }
  }
}

}  // namespace nx::sql
