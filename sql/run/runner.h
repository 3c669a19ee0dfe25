#pragma once
// The statement runner: runs a cursor's compiled statement on an evaluation
// stack.
//
// Before the first instruction, every variable name of the code (push by
// name, call through a variable) is bound to its slot; an unknown name stops
// the run with error 11. The slots are kept with the cursor's statement, so a
// statement run again uses the variables it was first bound to.
//
// Per instruction: stop when the previous one failed and the abort bit is
// set; call the yield callback; stop with error 62 when a break was
// requested; execute. A failed instruction records its error and the run goes
// on with the next one, so the run gives the last error recorded (0 when
// none). Instructions that reach tables are refused with error 10 and the
// instruction's name unless query execution serves them (below).
//
// The code comes from the compiler or from a saved image: every operand,
// offset and jump target is checked against its area, and an instruction
// that does not fit stops the run with error 46.

#include <cstdint>
#include <functional>
#include <optional>

#include "sql/code/opcodes.h"
#include "sql/run/context.h"

namespace nx::sql {

// Runs the cursor's statement in the context. REQUIRES: no other run is
// active in the context. Returns the last error code (0 or negative).
int32_t RunStatement(SqlContext& cx, Cursor& cursor);

// The value of query column n for the row being evaluated (a field read from
// the row buffer, or an aggregate's value); nullopt when there is none.
using ColumnSource = std::function<std::optional<Value>(int column)>;

// Evaluates the expression fragment at `offset` of the cursor's constant area
// for one row (select items, having conditions, set values): the same
// instructions and the same yield, break and abort rules as a statement,
// ending at the fragment's END. Only expression instructions, COLUMN and the
// subquery pushes are allowed (any other records error 12 with the opcode);
// RESULTS-style instructions are refused. Variables are found by name. Gives
// the value left on top, or nullopt when an instruction failed (its error is
// recorded and the values it pushed are dropped).
std::optional<Value> EvaluateFragment(SqlContext& cx, Cursor& cursor, int32_t offset,
                                      const ColumnSource& columns);
// The same for a translated fragment held outside the statement (its
// strings and descriptors are the cursor's statement's).
std::optional<Value> EvaluateCode(SqlContext& cx, Cursor& cursor,
                                  const std::vector<uint8_t>& code, const ColumnSource& columns);

// The instructions that reach tables through queries (run query, select
// into, union, subqueries in expressions, browse results) are served by
// query execution, installed once per process when a context starts. The
// handler gets the instruction's bytes and the evaluation stack; it records
// its errors and gives false when the instruction failed. Without a handler
// they are refused with error 10.
using QueryInstructionHandler = bool (*)(SqlContext& cx, Cursor& cursor, Op op,
                                         const uint8_t* instruction, std::vector<Value>* stack);
void InstallQueryHandler(QueryInstructionHandler handler);

// The instructions that change tables and their data (insert, update,
// delete, the table statements, results written into a named table,
// transactions) are served by data modification, installed the same way;
// without it they are refused with error 10.
bool IsModifyInstruction(Op op);
void InstallModifyHandler(QueryInstructionHandler handler);

}  // namespace nx::sql
