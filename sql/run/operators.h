#pragma once
// The type rules of the expression operators: the common type of two
// operands, arithmetic, comparison, negation and the logical operators.
// Each gives the result, or nullopt when the operand types do not allow the
// operation (the caller records error 12).

#include <optional>

#include "sql/code/opcodes.h"
#include "sql/value/value.h"

namespace nx::sql {

// The common type of a two-operand operation by the left and right types;
// nullopt when either is not an element type.
std::optional<ValueType> CommonType(ValueType left, ValueType right);

// Add, Sub, Mul, Div on dereferenced operands.
std::optional<Value> Arithmetic(Op op, const Value& left, const Value& right);
// Eq, Ne, Lt, Gt, Le, Ge: int 1 or 0.
std::optional<Value> Compare(Op op, const Value& left, const Value& right);
// -1, 0 or 1 by the comparison rules (greatest, least).
std::optional<int> CompareValues(const Value& left, const Value& right);
std::optional<Value> Negate(const Value& v);
// And, Or: int 1 or 0; Not: word 1 or 0.
std::optional<Value> Logical(Op op, const Value& left, const Value& right);
std::optional<Value> LogicalNot(const Value& v);

}  // namespace nx::sql
