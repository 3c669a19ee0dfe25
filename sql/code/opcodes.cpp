/*
 * Builds at compile time a 256-entry table indexed by opcode byte from the instruction list, and
 * checks that each listed length matches its operand kinds.
 */
#include "sql/code/opcodes.h"

#include <array>

namespace nx::sql {
namespace {

constexpr std::array<OpInfo, 256> MakeOpTable() {
  std::array<OpInfo, 256> table{};
  for (auto& info : table) info.length = 0;  // length 0: no instruction
#define NX_SQL_OP_INFO(name, code, length, operands, doc) \
  table[code] = OpInfo{Op::name, length, std::string_view(#name).substr(1), operands, doc};
  NX_SQL_OPCODES(NX_SQL_OP_INFO)
#undef NX_SQL_OP_INFO
  return table;
}

constexpr std::array<OpInfo, 256> kOpTable = MakeOpTable();

// Each operand kind's size in bytes; the lengths in the list must agree.
constexpr int OperandBytes(std::string_view operands) {
  int n = 1;
  // For kUpdate "TSid" this gives 1 + 2 + 2 + 2 + 2 = 9.
  for (char k : operands) n += (k == 'r') ? 8 : (k == 'b') ? 1 : 2;
  return n;
}
constexpr bool LengthsAgree() {
  for (const OpInfo& info : kOpTable) {
    if (info.length != 0 && OperandBytes(info.operands) != info.length) return false;
  }
  return true;
}
static_assert(LengthsAgree(), "an instruction length disagrees with its operand kinds");

}  // namespace

const OpInfo* FindOp(uint8_t code) {
  const OpInfo& info = kOpTable[code];
  // A zero length marks a byte with no instruction.
  return info.length == 0 ? nullptr : &info;
}

}  // namespace nx::sql
