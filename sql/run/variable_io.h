#pragma once
// Reading and writing a variable's value. A bound variable's host memory is
// read and written only within the size it was bound with.

#include <optional>

#include "sql/run/context.h"

namespace nx::sql {

// The value of a variable: a copy of an internal one, the host data of a
// bound one read with its type, the function of a function variable.
// Records error 57 (undefined internal variable) and gives nullopt.
std::optional<Value> LoadVariable(SqlContext& cx, const Variable& v);

// Stores a value into a variable: an internal one takes a copy with its
// type; a bound one takes the value converted to its type and size.
// Records 59 (type not storable, or a char/array of unknown size) or 12 (the
// value does not convert) and gives false.
bool StoreVariable(SqlContext& cx, Variable& v, const Value& value);

// The value behind a stack entry: itself, or the variable a reference (kind
// 19) names. Records 57 or 11 and gives nullopt on failure.
std::optional<Value> Dereference(SqlContext& cx, const Value& entry);

}  // namespace nx::sql
