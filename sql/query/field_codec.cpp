/*
 * Converts between a field's stored bytes and Values. DecodeField reads little-endian numbers or
 * text into a Value. FitsIntegerField tests a value against an integer field's range.
 * StoreConverted converts a value and writes it into a fixed-width field in place. EncodeField
 * builds a standalone byte image sized by StoredWidth. Stored text is blank-padded and optionally
 * NUL-terminated, and read text stops at its first NUL.
 */
#include "sql/query/field_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/byte_order.h"
#include "sql/value/convert.h"

namespace nx::sql {

// Types whose NaturalWidth is positive use it; any other type (text, arrays) takes the declared
// length n.
int32_t StoredWidth(ValueType t, int32_t n) {
  int w = NaturalWidth(t);
  return w > 0 ? w : n;
}

Value DecodeField(ValueType t, int32_t n, const uint8_t* p) {
  switch (t) {
    case ValueType::kChar: {
      const char* s = reinterpret_cast<const char*>(p);
      // Text stops at the first NUL within n bytes, so a blank-padded field keeps its trailing
      // blanks and a terminated one drops its terminator.
      return Value::Char(std::string(s, strnlen(s, static_cast<size_t>(n))));
    }
    case ValueType::kArray:
      return Value::Array(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
    case ValueType::kByte:
      return Value::Integer(t, p[0]);
    case ValueType::kInt:
      return Value::Integer(t, LoadLeI16(p));
    case ValueType::kWord:
    case ValueType::kDate:
      return Value::Integer(t, LoadLe16(p));
    case ValueType::kNumber:
      return Value::Integer(t, LoadLe24(p));
    case ValueType::kLong:
      return Value::Integer(t, LoadLeI32(p));
    case ValueType::kDword:
      return Value::Integer(t, LoadLe32(p));
    case ValueType::kFloat:
      return Value::Real(t, LoadLeFloat(p));
    case ValueType::kCurrency:
    case ValueType::kDouble:
      return Value::Real(t, LoadLeDouble(p));
    default:
      return Value{};
  }
}

namespace {

// The leading decimal number of a text, as a conversion reads it, saturated
// far beyond every field's range instead of wrapped.
int64_t LeadingIntegerSaturated(std::string_view text) {
  // The cap, 2^40, lies above every range tested below (the widest is UINT32_MAX). Since value
  // never exceeds the cap, value * 10 cannot overflow int64.
  constexpr int64_t kCap = int64_t{1} << 40;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 8 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(kCap, value * 10 + (text[i] - '0'));
  }
  return negative ? -value : value;
}

}  // namespace

bool FitsIntegerField(const Value& v, ValueType t) {
  int64_t low = 0, high = 0;
  switch (t) {
    case ValueType::kByte:
      high = 0xFF;
      break;
    case ValueType::kInt:
      low = INT16_MIN;
      high = INT16_MAX;
      break;
    case ValueType::kWord:
    case ValueType::kDate:
      high = 0xFFFF;
      break;
    case ValueType::kNumber:
      high = 0xFFFFFF;
      break;
    case ValueType::kLong:
      low = INT32_MIN;
      high = INT32_MAX;
      break;
    case ValueType::kDword:
      high = UINT32_MAX;
      break;
    default:
      return true;
  }
  int64_t n;
  // Arrays, and text into a date, are not range-checked. Text is judged by its leading number:
  // "300abc" into a byte reads 300 and fails, and " -5" into a word fails the low bound.
  if (v.type == ValueType::kArray) return true;
  if (v.type == ValueType::kChar) {
    if (t == ValueType::kDate) return true;
    n = LeadingIntegerSaturated(v.bytes);
  } else if (IsRealType(v.type)) {
    n = TruncateReal(v.real);
  } else if (IsIntegerType(v.type)) {
    // A word or date widens as its unsigned 16-bit value.
    bool sixteen = v.type == ValueType::kWord || v.type == ValueType::kDate;
    bool wider = t == ValueType::kNumber || t == ValueType::kLong || t == ValueType::kDword;
    // A word whose integer is -1 is checked as 65535, so it fits a number field. Into an int or
    // byte field no masking applies.
    n = sixteen && wider ? (v.integer & 0xFFFF) : v.integer;
  } else {
    return true;  // not a stored type: the conversion refuses it
  }
  return n >= low && n <= high;
}

bool StoreConverted(const Value& v, ValueType t, int32_t n, uint8_t* p, bool terminate) {
  // An empty char or array field is left unwritten and counts as stored.
  if (n <= 0 && (t == ValueType::kChar || t == ValueType::kArray)) return true;
  // With termination the last byte is kept for the NUL: n = 5 and "ab" give 'a', 'b', ' ', ' ', 0.
  int32_t text_room = (t == ValueType::kChar && terminate) ? n - 1 : n;
  std::optional<Value> c = Convert(v, t, t == ValueType::kChar ? std::max(text_room, 0) : n);
  if (!c) return false;
  switch (t) {
    case ValueType::kChar:
    case ValueType::kArray: {
      std::memset(p, t == ValueType::kChar ? ' ' : 0, static_cast<size_t>(n));
      size_t room = static_cast<size_t>(std::max(text_room, 0));
      std::memcpy(p, c->bytes.data(), std::min(room, c->bytes.size()));
      if (t == ValueType::kChar && terminate) p[n - 1] = 0;
      return true;
    }
    case ValueType::kByte:
      p[0] = static_cast<uint8_t>(c->integer);
      return true;
    case ValueType::kInt:
    case ValueType::kWord:
    case ValueType::kDate:
      // No range check happens here; the cast keeps only the low 16 bits of the converted integer.
      StoreLe16(p, static_cast<uint16_t>(c->integer));
      return true;
    case ValueType::kNumber:
      StoreLe24(p, static_cast<uint32_t>(c->integer));
      return true;
    case ValueType::kLong:
    case ValueType::kDword:
      StoreLe32(p, c->u32());
      return true;
    case ValueType::kFloat:
      StoreLeFloat(p, static_cast<float>(c->real));
      return true;
    case ValueType::kCurrency:
    case ValueType::kDouble:
      StoreLeDouble(p, c->real);
      return true;
    default:
      return false;
  }
}

std::optional<std::vector<uint8_t>> EncodeField(const Value& v, ValueType t, int32_t n) {
  int32_t width = StoredWidth(t, n);
  if (t == ValueType::kChar) {
    // Text is not padded: the converted bytes are cut to n and followed by one NUL, so the image
    // holds at most n + 1 bytes.
    std::optional<Value> c = Convert(v, t, 0);
    if (!c) return std::nullopt;
    std::vector<uint8_t> out(c->bytes.begin(), c->bytes.end());
    if (out.size() > static_cast<size_t>(n)) out.resize(static_cast<size_t>(n));
    out.push_back(0);
    return out;
  }
  // At least one byte is allocated, so an array with n <= 0 yields a single zero byte that
  // StoreConverted leaves untouched.
  std::vector<uint8_t> out(static_cast<size_t>(std::max(width, 1)), 0);
  if (!StoreConverted(v, t, width, out.data(), false)) return std::nullopt;
  return out;
}

}  // namespace nx::sql
