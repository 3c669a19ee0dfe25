#pragma once
// A readable listing of a compiled statement, so that tests compare
// listings as well as bytes and a developer can read what a text became.
//
// One line per instruction: the offset (4 digits, decimal), the instruction
// name and its operands; strings are shown quoted (UTF-8), offsets into the
// constant area as @n. The structures an instruction refers to (descriptors,
// fragments, lists) are listed under it, indented. Damaged input never reads
// outside the areas: a reference that points outside shows as "?".

#include <string>
#include <vector>

#include "sql/code/statement.h"

namespace nx::sql {

// The code area from offset 0 to its final END.
std::string Disassemble(const CompiledStatement& statement);

// One fragment of the constant area (up to its END), indented by `indent`.
std::string DisassembleFragment(const CompiledStatement& statement, int offset, int indent = 0);

}  // namespace nx::sql
