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

// False when the value is a number that the integer field type t cannot hold
// (byte 0..255, int -32,768..32,767, word and date 0..65,535, number
// 0..16,777,215, long -2,147,483,648..2,147,483,647, dword 0..4,294,967,295;
// a real counts by its value truncated toward zero, a text by its leading
// decimal number): narrowing it would store another number. Arrays (whose
// bytes are taken as they are), date texts and non-integer targets fit.
bool FitsIntegerField(const Value& v, ValueType t);

// The stored width of a value of type t: its natural width for numbers, n
// for char and array.
int32_t StoredWidth(ValueType t, int32_t n);

}  // namespace nx::sql
