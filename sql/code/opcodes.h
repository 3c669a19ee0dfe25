#pragma once
// The instruction set of compiled statements, listed once.
//
// Every instruction is an opcode byte followed by its operands. Unless an
// operand kind below says otherwise an operand is a signed 16-bit
// little-endian value; offsets into the three areas are such values and -1
// means "none". The code area of a statement text ends with STOP, END (30, 0);
// an expression fragment in the constant area ends with END (0).
//
// Operand kinds (one character each, in operand order):
//   i  plain 16-bit integer (count, number, seconds, mask)
//   s  string-area offset of a name or text (-1: none)
//   t  table position in the query's table list (-1: none)
//   j  code-area offset, a jump target
//   f  constant-area offset of an expression fragment (ends with END)
//   d  constant-area offset of a query descriptor (8 values, see statement.h)
//   n  constant-area offset of a list of string offsets (names), -1 none
//   F  constant-area offset of a field-definition list (4 values per field)
//   S  constant-area offset of an update set list (field name, fragment)
//   T  constant-area offset of a table entry (name string, alias string)
//   O  constant-area offset of an order-by list (3 values per item)
//   D  date word (unsigned 16-bit, day 1 = 1 January 1900)
//   r  8-byte IEEE double, little-endian
//   b  one unsigned byte (argument count)
//   c  built-in function code (16-bit)
//
// X(name, code, length, "operand kinds", doc)
// The length counts the opcode byte and all operand bytes.

#include <cstdint>
#include <string_view>

namespace nx::sql {

#define NX_SQL_OPCODES(X)                                                           \
  /* Ends an expression fragment; the byte after STOP ends the code area. */        \
  X(kEnd, 0, 1, "", "end of a fragment")                                            \
  /* Pushes a reference to a variable named by a string; the runner rewrites it */  \
  /* in place into PushSlot when the statement starts. */                           \
  X(kPushVar, 1, 3, "s", "push variable by name")                                   \
  /* A field of a query table: table position (qualifier string offset until the */ \
  /* query is resolved), field-name string. */                                      \
  X(kField, 2, 5, "ts", "field reference")                                          \
  X(kInt, 4, 3, "i", "push integer constant")                                       \
  X(kString, 5, 3, "s", "push string constant (copy of the string-area text)")      \
  X(kNeg, 6, 1, "", "negate")                                                       \
  X(kAdd, 7, 1, "", "add")                                                          \
  X(kSub, 8, 1, "", "subtract")                                                     \
  X(kMul, 9, 1, "", "multiply")                                                     \
  X(kDiv, 10, 1, "", "divide")                                                      \
  X(kAnd, 12, 1, "", "and (both operands evaluated)")                               \
  X(kOr, 13, 1, "", "or (both operands evaluated); or of two where results")        \
  X(kNot, 14, 1, "", "not; complement of a where result")                           \
  X(kEq, 16, 1, "", "equal")                                                        \
  X(kNe, 17, 1, "", "not equal")                                                    \
  X(kLt, 18, 1, "", "less")                                                         \
  X(kGt, 19, 1, "", "greater")                                                      \
  X(kLe, 20, 1, "", "less or equal")                                                \
  X(kGe, 21, 1, "", "greater or equal")                                             \
  /* Top: variable reference; below it: the value, which stays as the result. */    \
  X(kAssign, 23, 1, "", "assign")                                                   \
  X(kJump, 24, 3, "j", "jump to code offset")                                       \
  X(kJumpFalse, 26, 3, "j", "pop, jump when false")                                 \
  X(kPrint, 29, 1, "", "print the popped value")                                    \
  X(kStop, 30, 1, "", "stop")                                                       \
  X(kPopN, 38, 3, "i", "pop n values")                                              \
  X(kPop, 39, 1, "", "pop one value")                                               \
  /* name, field-definition list, field count */                                    \
  X(kCreateTable, 40, 7, "sFi", "create table")                                     \
  /* table name, field-name list (-1 none), field count (-1 none), value count; */  \
  /* the values are on the stack. */                                                \
  X(kInsertValues, 41, 9, "snii", "insert values")                                  \
  /* table entry, set list, set count, descriptor */                                \
  X(kUpdate, 42, 9, "TSid", "update")                                               \
  X(kDropTable, 43, 3, "s", "drop table")                                           \
  /* table entry, descriptor */                                                     \
  X(kDelete, 44, 5, "Td", "delete")                                                 \
  X(kExistsQuery, 45, 3, "d", "subquery for exists")                                \
  X(kOpenTable, 46, 3, "s", "open table")                                           \
  X(kDropIndex, 47, 3, "s", "drop indexes")                                         \
  X(kRename, 48, 5, "ss", "rename table: old, new")                                 \
  X(kBuildIndex, 49, 3, "s", "build indexes")                                       \
  X(kSearch, 51, 3, "f", "single-table search condition")                           \
  /* table name, field-name list, field count, descriptor */                        \
  X(kInsertQuery, 52, 9, "snid", "insert from query")                               \
  X(kExists, 53, 1, "", "exists")                                                   \
  X(kLike, 54, 1, "", "like")                                                       \
  X(kBetween, 56, 1, "", "between")                                                 \
  X(kNotBetween, 57, 1, "", "not between")                                          \
  X(kInRange, 58, 1, "", "inrange")                                                 \
  X(kOutRange, 59, 1, "", "outrange")                                               \
  X(kAllFields, 62, 1, "", "all fields (*)")                                        \
  X(kLink, 63, 3, "f", "multi-table condition or link")                             \
  /* Never compiled: query translation turns field references and aggregates */     \
  /* into column pushes. */                                                         \
  X(kColumn, 64, 3, "i", "push query column (translated fragments only)")           \
  X(kMax, 65, 5, "ts", "aggregate max")                                             \
  X(kMin, 66, 5, "ts", "aggregate min")                                             \
  X(kAvg, 67, 5, "ts", "aggregate avg")                                             \
  X(kSum, 68, 5, "ts", "aggregate sum")                                             \
  X(kCount, 69, 5, "ts", "aggregate count")                                         \
  X(kDate, 70, 3, "D", "push date constant")                                        \
  /* descriptor, order list (-1 none), order count */                               \
  X(kQuery, 71, 7, "dOi", "run query")                                              \
  X(kCountStar, 72, 1, "", "count(*)")                                              \
  X(kReal, 73, 9, "r", "push real constant")                                        \
  X(kLikeCase, 74, 1, "", "likecase")                                               \
  /* variable name (slot after binding), argument count */                          \
  X(kCallVar, 76, 4, "sb", "call the function held in a variable")                  \
  X(kCloseTable, 77, 3, "s", "close table")                                         \
  /* name (-1: temporary table), field-name list, field count */                    \
  X(kResults, 78, 7, "sni", "results to table")                                     \
  X(kBrowseResults, 79, 1, "", "browse results")                                    \
  X(kBrowseTable, 80, 3, "s", "browse table")                                       \
  X(kDropDiff, 81, 3, "s", "drop modification log")                                 \
  X(kFix, 82, 3, "s", "release the photo of a table")                               \
  X(kFixAll, 83, 1, "", "release every photo")                                      \
  X(kAssignRow, 84, 1, "", "assign first row's select items to their variables")    \
  /* transaction name, table-name list, count */                                    \
  X(kBegin, 85, 7, "sni", "begin transaction")                                      \
  X(kCommit, 86, 3, "s", "commit")                                                  \
  X(kRollback, 87, 3, "s", "rollback")                                              \
  X(kTransTime, 88, 3, "i", "set transaction time-out")                             \
  X(kLinkMode, 90, 5, "ii", "set link mode: clear mask, set mask")                  \
  X(kInQuery, 91, 3, "d", "in subquery")                                            \
  X(kEndUnion, 92, 1, "", "end of union")                                           \
  X(kAndGroup, 93, 3, "i", "and-group of n predicates")                             \
  X(kScalarQuery, 94, 3, "d", "scalar subquery")                                    \
  X(kCountQuery, 95, 3, "d", "count of a subquery")                                 \
  X(kPushSlot, 96, 3, "i", "push variable by slot")                                 \
  X(kPack, 97, 3, "s", "pack table")                                                \
  X(kOuterLeft, 98, 1, "", "outer link =*")                                         \
  X(kOuterRight, 99, 1, "", "outer link *=")                                        \
  X(kOuterBoth, 100, 1, "", "outer link **")                                        \
  X(kInnerLink, 101, 1, "", "inner link (field = field of another table)")          \
  X(kCall, 102, 4, "cb", "call built-in function")                                  \
  /* name, field-name list, field count, descriptor */                              \
  X(kUnionPart, 105, 9, "snid", "add a union part")                                 \
  X(kCursno, 106, 3, "t", "cursno predicate")                                       \
  X(kAndNext, 107, 1, "", "and-group continuation marker")

enum class Op : uint8_t {
#define NX_SQL_OP_ENUM(name, code, length, operands, doc) name = code,
  NX_SQL_OPCODES(NX_SQL_OP_ENUM)
#undef NX_SQL_OP_ENUM
};

struct OpInfo {
  Op op;
  uint8_t length;         // bytes, opcode included
  std::string_view name;  // enum name without the k, e.g. "Query"
  std::string_view operands;
  std::string_view doc;
};

// The description of an opcode byte, or nullptr for a byte that is no
// instruction.
const OpInfo* FindOp(uint8_t code);

inline constexpr uint8_t OpByte(Op op) { return static_cast<uint8_t>(op); }

}  // namespace nx::sql
