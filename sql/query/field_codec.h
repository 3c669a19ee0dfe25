#pragma once
// Values read from and written to the engine's stored field layout: fixed
// widths, little-endian numbers, char text padded with blanks (read up to the
// first zero byte), array bytes.

#include <cstdint>
#include <optional>
#include <vector>

#include "sql/value/value.h"

namespace nx::sql {

// The value of a field of type t and width n stored at p.
Value DecodeField(ValueType t, int32_t n, const uint8_t* p);

// The value converted to type t with width n and laid out as the engine
// stores it; a char value is followed by a zero byte (so the bytes also
// serve as a search text). nullopt when the value does not convert.
std::optional<std::vector<uint8_t>> EncodeField(const Value& v, ValueType t, int32_t n);

// Writes the value converted to type t with length n at p (n bytes; char is
// padded with blanks, and when `terminate` the last byte is a zero byte).
// False when it does not convert.
bool StoreConverted(const Value& v, ValueType t, int32_t n, uint8_t* p, bool terminate);

// The stored width of a value of type t: its natural width for numbers, n
// for char and array.
int32_t StoredWidth(ValueType t, int32_t n);

}  // namespace nx::sql
