#pragma once
// A typed value of the SQL library: what statements compute, functions take
// and return, variables hold and fields receive.
//
// Codes 0-11 are the engine's element types; the others are internal kinds.
// Integer types hold their value in `integer` without narrowing (a byte may
// hold 300 until it is written into a record); dword holds 0..4,294,967,295,
// every other integer type a signed 32-bit value. float, currency and double
// hold `real` (float rounded to single precision). char holds its text in
// `bytes` (no terminator inside), array its bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace nx::sql {

enum class ValueType : uint8_t {
  kChar = 0,
  kArray = 1,
  kByte = 2,
  kInt = 3,
  kWord = 4,
  kDate = 5,
  kNumber = 6,
  kLong = 7,
  kDword = 8,
  kFloat = 9,
  kCurrency = 10,
  kDouble = 11,
  kField = 13,
  kUndefined = 14,
  kResultSet = 16,
  kEmpty = 18,
  kVariable = 19,
  kFunction = 20,
  kNarrowedSet = 23,
};

inline constexpr int ToCode(ValueType t) { return static_cast<int>(t); }
// True for the element types 0-11, the only ones that convert or are stored.
inline constexpr bool IsElementType(ValueType t) { return ToCode(t) <= 11; }
inline constexpr bool IsElementCode(int code) { return code >= 0 && code <= 11; }
inline constexpr bool IsRealType(ValueType t) {
  return t == ValueType::kFloat || t == ValueType::kCurrency || t == ValueType::kDouble;
}
inline constexpr bool IsIntegerType(ValueType t) {
  return ToCode(t) >= 2 && ToCode(t) <= 8;
}
// Natural storage width of a number type (byte 1 ... double 8); 0 otherwise.
int NaturalWidth(ValueType t);

using HostFunction = void (*)(void);

struct Value {
  ValueType type = ValueType::kUndefined;
  int64_t integer = 0;  // integer types; slot numbers of kinds 16, 19, 23
  double real = 0;      // float, currency, double
  std::string bytes;    // char text or array bytes
  HostFunction function = nullptr;  // kind 20

  static Value Char(std::string text);
  static Value Array(std::string data);
  // An integer of the given integer type (wrapped to the type's 32-bit range).
  static Value Integer(ValueType t, int64_t v);
  static Value Int(int64_t v) { return Integer(ValueType::kInt, v); }
  static Value Long(int64_t v) { return Integer(ValueType::kLong, v); }
  static Value Date(uint16_t day) { return Integer(ValueType::kDate, day); }
  static Value Real(ValueType t, double v);
  static Value Double(double v) { return Real(ValueType::kDouble, v); }
  static Value Kind(ValueType t, int64_t slot) {
    Value v;
    v.type = t;
    v.integer = slot;
    return v;
  }

  bool is_element() const { return IsElementType(type); }
  // The signed 32-bit integer view of an integer value.
  int32_t i32() const { return static_cast<int32_t>(static_cast<uint32_t>(integer)); }
  uint32_t u32() const { return static_cast<uint32_t>(integer); }
};

// Wraps a 64-bit result into the range an integer type holds.
int64_t WrapInteger(ValueType t, int64_t v);
// Truncates toward zero into int64 without undefined behaviour (NaN gives 0,
// values beyond the range saturate).
int64_t TruncateReal(double v);

}  // namespace nx::sql
