/*
 * Formats one value as a fixed-width column of a printed result row. ColumnWidth gives each type's
 * width. ColumnText fills it with a printf-style text made under the C numeric locale, cut or
 * space-padded so that a non-empty result ends in a space.
 */
#include "sql/value/row_text.h"

#include <cstdio>

#include "sql/value/c_numeric.h"
#include "sql/value/convert.h"
#include "sql/value/date.h"

namespace nx::sql {
namespace {

// Pads with spaces or cuts to exactly `width`.
std::string Fit(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

template <typename... Args>
std::string Printf(const char* format, Args... args) {
  CNumericScope c_numbers;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, format, args...);
  return n < 0 ? std::string() : std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace

int ColumnWidth(ValueType t, int n) {
  if (n < 0) n = 0;
  switch (t) {
    // A char column holds n characters plus the space; an array column holds two hex digits per
    // byte plus the space.
    case ValueType::kChar: return n + 1;
    case ValueType::kArray: return 2 * n + 1;
    case ValueType::kByte: return 4;
    case ValueType::kInt: return 7;
    case ValueType::kWord: return 6;
    case ValueType::kDate: return 11;
    case ValueType::kDword: return 11;
    case ValueType::kNumber:
    case ValueType::kLong: return 12;
    case ValueType::kFloat: return 13;
    case ValueType::kCurrency:
    case ValueType::kDouble: return 21;
    default: return 0;
  }
}

std::string ColumnText(const Value& v, int n) {
  const size_t width = static_cast<size_t>(ColumnWidth(v.type, n));
  if (width == 0) return {};
  std::string text;
  switch (v.type) {
    case ValueType::kChar:
    case ValueType::kArray: {
      // The field's own characters (hexadecimal for an array), padded to the
      // field width, then the space.
      std::string body = v.type == ValueType::kChar ? v.bytes : *ToText(v);
      // The body is cut or padded to width - 1, so the trailing space is never lost.
      return Fit(Fit(body, width - 1) + " ", width);
    }
    case ValueType::kByte: text = Printf("%3u ", v.u32()); break;
    case ValueType::kInt: text = Printf("%6d ", v.i32()); break;
    case ValueType::kWord: text = Printf("%5u ", v.u32()); break;
    case ValueType::kDate: {
      // Day 0 and the NULL day 65535 print as "00-00-0000".
      CivilDate d = CivilFromDay(v.u32() & 0xFFFF);
      text = Printf("%02u-%02u-%04u ", d.day, d.month, d.year);
      break;
    }
    case ValueType::kDword: text = Printf("%10lu ", static_cast<unsigned long>(v.u32())); break;
    case ValueType::kNumber:
    case ValueType::kLong: text = Printf("%11ld ", static_cast<long>(v.i32())); break;
    case ValueType::kFloat: text = Printf("%12.5g ", v.real); break;
    // Only currency and double reach this branch, since non-element types returned early with
    // width 0.
    default: text = Printf("%20.12g ", v.real); break;
  }
  // A number wider than its column keeps its first characters.
  if (text.size() > width) text = text.substr(0, width - 1) + " ";
  // A shorter text is padded with spaces; a float printing 15 characters in its 13-wide column
  // keeps its first 12 characters and the space.
  return Fit(text, width);
}

}  // namespace nx::sql
