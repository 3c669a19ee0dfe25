/*
 * Implements the Value factories and the helpers behind them: Integer routes through WrapInteger,
 * Real rounds floats to single precision, and Char drops everything from the first NUL on.
 */
#include "sql/value/value.h"

#include <cmath>
#include <limits>

namespace nx::sql {

// Char, array and every internal kind fall to the default and get width 0.
int NaturalWidth(ValueType t) {
  switch (t) {
    case ValueType::kByte:
      return 1;
    case ValueType::kInt:
    case ValueType::kWord:
    case ValueType::kDate:
      return 2;
    case ValueType::kNumber:
      return 3;
    case ValueType::kLong:
    case ValueType::kDword:
    case ValueType::kFloat:
      return 4;
    case ValueType::kCurrency:
    case ValueType::kDouble:
      return 8;
    default:
      return 0;
  }
}

// Keeps the low 32 bits, read as unsigned for dword and sign-extended otherwise. So 4294967295
// stays 4294967295 as a dword but becomes -1 as an int. A byte holding 300 or a word holding 65535
// passes through unchanged.
int64_t WrapInteger(ValueType t, int64_t v) {
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(v));
  if (t == ValueType::kDword) return low;
  return static_cast<int32_t>(low);
}

int64_t TruncateReal(double v) {
  if (std::isnan(v)) return 0;
  // The bounds sit just inside int64's range of about 9.223e18, so the final cast is always
  // defined, and both infinities saturate here.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

Value Value::Char(std::string text) {
  Value v;
  v.type = ValueType::kChar;
  // A char value is a NUL-terminated text: nothing after a zero byte counts.
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  v.bytes = std::move(text);
  return v;
}

Value Value::Array(std::string data) {
  Value v;
  v.type = ValueType::kArray;
  v.bytes = std::move(data);
  return v;
}

Value Value::Integer(ValueType t, int64_t value) {
  Value v;
  v.type = t;
  v.integer = WrapInteger(t, value);
  return v;
}

Value Value::Real(ValueType t, double value) {
  Value v;
  v.type = t;
  // Casting a finite double beyond float's range to float is undefined, so such values become
  // signed infinities first. NaN and infinities skip that step.
  if (t == ValueType::kFloat) {
    // Values beyond single precision's range become infinities, not UB.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
      value = value > 0 ? std::numeric_limits<double>::infinity()
                        : -std::numeric_limits<double>::infinity();
    }
    v.real = static_cast<double>(static_cast<float>(value));
  } else {
    v.real = value;
  }
  return v;
}

}  // namespace nx::sql
