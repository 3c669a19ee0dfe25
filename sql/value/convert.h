#pragma once
// Conversion of a value to an element type with a length, as used when a
// value is stored into a field or variable, read by a function as a given
// type, or tested as a condition (read as int).

#include <optional>
#include <string>

#include "sql/value/value.h"

namespace nx::sql {

// The value converted to type `to` (0-11) with length n (0: natural/keep).
// Empty when the source is not an element type (the caller records error 12).
std::optional<Value> Convert(const Value& v, ValueType to, int n = 0);

// The text of a value as conversion to char with length 0 gives it.
// Empty optional for a non-element value.
std::optional<std::string> ToText(const Value& v);
// The value read as a signed 32-bit int (conditions); nullopt for a non-element.
std::optional<int32_t> ToInt(const Value& v);
std::optional<double> ToDouble(const Value& v);

// Decimal value of the leading digits of a text (after blanks and a sign), 0
// when there are none; wraps like a 32-bit integer.
int64_t ParseLeadingInteger(std::string_view text);
double ParseLeadingReal(std::string_view text);

}  // namespace nx::sql
