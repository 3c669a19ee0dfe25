/*
 * Converts element values between types. PlainText gives the unconstrained text used for char
 * targets and ToText. NumberBytes and LeBytes move numbers into and out of little-endian arrays.
 * ParseLeadingInteger and ParseLeadingReal read numbers from char values. Convert switches on the
 * target type, then picks the rule for the source type. Formatting and real parsing run under
 * CNumericScope, so the decimal point is always '.'.
 */
#include "sql/value/convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sql/value/c_numeric.h"
#include "sql/value/date.h"

namespace nx::sql {
namespace {

// Text longer than 63 characters is cut, because snprintf returns the untruncated length and the
// copy is clamped to the buffer; an encoding error gives an empty text.
std::string Format(const char* fmt, auto... args) {
  CNumericScope c_numbers;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
}

// Each byte becomes two uppercase digits, high nibble first: byte 0x0A gives "0A".
std::string HexText(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text is read in pairs and stops at the first pair holding a non-hex digit; a lone last digit
// is ignored, so "0a0bz1" gives bytes 0A 0B.
std::string BytesFromHex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The little-endian bytes of a number value at its natural width.
std::string NumberBytes(const Value& v) {
  // Float stores the bits of the value narrowed to float, other real types the 8 bytes of the
  // double, and integers their low `width` bytes; 300 at width 2 gives 2C 01.
  int width = NaturalWidth(v.type);
  std::string out(static_cast<size_t>(width), '\0');
  if (v.type == ValueType::kFloat) {
    float f = static_cast<float>(v.real);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
  } else if (IsRealType(v.type)) {
    uint64_t bits;
    std::memcpy(&bits, &v.real, 8);
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
  } else {
    uint64_t bits = static_cast<uint64_t>(v.integer);
    for (int i = 0; i < width; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
  }
  return out;
}

// Up to `count` bytes are read little-endian; bytes past the end count as zero, so a single byte
// 05 read with count 2 gives 5.
uint64_t LeBytes(const std::string& bytes, size_t count) {
  uint64_t v = 0;
  for (size_t i = 0; i < count && i < bytes.size(); ++i) {
    v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  }
  return v;
}

// Unconstrained text of a value (conversion to char with n = 0).
std::string PlainText(const Value& v) {
  // A date is masked to 16 bits, and 0 or 65535 prints "00-00-0000" because CivilFromDay returns
  // zeros for them. Reals use "%lg" (6 significant digits), and non-element types give an empty
  // text.
  switch (v.type) {
    case ValueType::kChar:
      return v.bytes;
    case ValueType::kArray:
      return HexText(v.bytes);
    case ValueType::kInt:
      return Format("%d", v.i32());
    case ValueType::kDate: {
      CivilDate d = CivilFromDay(v.u32() & 0xFFFF);
      return Format("%02u-%02u-%04u", d.day, d.month, d.year);
    }
    case ValueType::kNumber:
    case ValueType::kLong:
      return Format("%ld", static_cast<long>(v.i32()));
    case ValueType::kDword:
      return Format("%lu", static_cast<unsigned long>(v.u32()));
    case ValueType::kFloat:
    case ValueType::kCurrency:
    case ValueType::kDouble:
      return Format("%lg", v.real);
    case ValueType::kByte:
    case ValueType::kWord:
      return Format("%u", v.u32());
    default:
      return {};
  }
}

// Reals go through TruncateReal; all other types use the stored integer.
int64_t IntegerOf(const Value& v) {
  if (IsRealType(v.type)) return TruncateReal(v.real);
  return v.integer;
}

}  // namespace

// Leading spaces and characters 8 to 13 are skipped, then an optional sign and the digits up to
// the first non-digit: "  -12ab" gives -12, "abc" gives 0.
int64_t ParseLeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 8 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    value &= 0xFFFFFFFFFFull;  // keep it bounded; the result wraps to 32 bits
  }
  int64_t v = static_cast<int64_t>(value);
  return negative ? -v : v;
}

double ParseLeadingReal(std::string_view text) {
  CNumericScope c_numbers;
  // The string_view need not be null-terminated, so strtod reads a copy; a text with no leading
  // number gives 0.
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::optional<Value> Convert(const Value& v, ValueType to, int n) {
  // A non-element source or target gives nullopt, and a negative length acts as 0.
  if (!v.is_element() || !IsElementType(to)) return std::nullopt;
  if (n < 0) n = 0;
  switch (to) {
    case ValueType::kChar: {
      std::string text = PlainText(v);
      // For char and array sources, a length n pads with spaces or cuts on the right. Numeric
      // texts are cut to n, or right-aligned with leading spaces: int 42 with n = 5 gives "   42".
      if (n > 0) {
        size_t width = static_cast<size_t>(n);
        if (v.type == ValueType::kChar || v.type == ValueType::kArray) {
          text.resize(width, ' ');
        } else if (text.size() >= width) {
          text.resize(width);
        } else {
          text.insert(0, width - text.size(), ' ');
        }
      }
      return Value::Char(std::move(text));
    }
    case ValueType::kArray: {
      std::string bytes;
      // A char source is read as hex and a numeric source as its little-endian bytes; a length n
      // then pads with zero bytes or cuts.
      if (v.type == ValueType::kChar) {
        bytes = BytesFromHex(v.bytes);
      } else if (v.type == ValueType::kArray) {
        bytes = v.bytes;
      } else {
        bytes = NumberBytes(v);
      }
      if (n > 0) bytes.resize(static_cast<size_t>(n), '\0');
      return Value::Array(std::move(bytes));
    }
    case ValueType::kByte:
    case ValueType::kInt:
    case ValueType::kWord:
    case ValueType::kDate: {
      int64_t r;
      if (v.type == ValueType::kChar) {
        if (to == ValueType::kDate) {
          unsigned d = 0, m = 0, y = 0;
          // The char is read as day-month-year, so "01-03-1900" gives 60; text without three
          // numbers, or an impossible date, gives 0.
          r = std::sscanf(v.bytes.c_str(), "%u-%u-%u", &d, &m, &y) == 3 ? DayNumber(d, m, y) : 0;
        } else {
          r = ParseLeadingInteger(v.bytes);
        }
      } else if (v.type == ValueType::kArray) {
        // An array supplies one byte for byte and two bytes for int, word and date.
        r = static_cast<int64_t>(LeBytes(v.bytes, to == ValueType::kByte ? 1 : 2));
      } else {
        r = IntegerOf(v);
      }
      return Value::Integer(to, r);
    }
    case ValueType::kNumber:
    case ValueType::kLong:
    case ValueType::kDword: {
      int64_t r;
      if (v.type == ValueType::kChar) {
        r = ParseLeadingInteger(v.bytes);
      } else if (v.type == ValueType::kArray) {
        // An array supplies three bytes for number and four for long and dword.
        r = static_cast<int64_t>(LeBytes(v.bytes, to == ValueType::kNumber ? 3 : 4));
      } else if (v.type == ValueType::kWord || v.type == ValueType::kDate) {
        // Word and date sources use only their low 16 bits, so they stay unsigned.
        r = v.integer & 0xFFFF;
      } else {
        r = IntegerOf(v);
      }
      return Value::Integer(to, r);
    }
    case ValueType::kFloat:
    case ValueType::kCurrency:
    case ValueType::kDouble: {
      double r;
      if (v.type == ValueType::kChar) {
        r = ParseLeadingReal(v.bytes);
      } else if (v.type == ValueType::kArray) {
        // The array's first 4 bytes are taken as float bits; currency and double take 8 bytes as
        // double bits.
        if (to == ValueType::kFloat) {
          uint32_t bits = static_cast<uint32_t>(LeBytes(v.bytes, 4));
          float f;
          std::memcpy(&f, &bits, 4);
          r = f;
        } else {
          uint64_t bits = LeBytes(v.bytes, 8);
          std::memcpy(&r, &bits, 8);
        }
      } else if (IsRealType(v.type)) {
        r = v.real;
      } else if (v.type == ValueType::kWord || v.type == ValueType::kDate) {
        r = static_cast<double>(v.integer & 0xFFFF);
      } else if (v.type == ValueType::kNumber || v.type == ValueType::kDword) {
        r = static_cast<double>(v.u32());
      } else {
        r = static_cast<double>(v.i32());
      }
      return Value::Real(to, r);
    }
    default:
      return std::nullopt;
  }
}

// Gives the same text as Convert to char with length 0.
std::optional<std::string> ToText(const Value& v) {
  if (!v.is_element()) return std::nullopt;
  return PlainText(v);
}

// Goes through Convert to int, so a char "12x" gives 12 and a real is truncated.
std::optional<int32_t> ToInt(const Value& v) {
  std::optional<Value> c = Convert(v, ValueType::kInt);
  if (!c) return std::nullopt;
  return c->i32();
}

std::optional<double> ToDouble(const Value& v) {
  std::optional<Value> c = Convert(v, ValueType::kDouble);
  if (!c) return std::nullopt;
  return c->real;
}

}  // namespace nx::sql
