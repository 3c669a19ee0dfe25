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
// instruction's name until query execution is part of the library.
//
// The code comes from the compiler or from a saved image: every operand,
// offset and jump target is checked against its area, and an instruction
// that does not fit stops the run with error 46.

#include <cstdint>
#include <functional>
#include <optional>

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

}  // namespace nx::sql
