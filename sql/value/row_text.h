#pragma once
// The text of a value in a printed row of results (`browse results`,
// SQLBROWSERESULTS): fixed columns, each text cut to its column and followed
// by one space.
//
//   char    "%-*.*s " in the field width n          width n + 1
//   array   the hexadecimal text, the same way      width 2n + 1
//   byte    "%3u "  4      int   "%6d "  7      word "%5u " 6
//   date    "%02u-%02u-%04u " (day-month-year)      width 11
//   dword   "%10lu " 11    number, long "%11ld " 12
//   float   "%12.5g " 13   currency, double "%20.12g " 21

#include <string>

#include "sql/value/value.h"

namespace nx::sql {

// The column width of a value of type t and length n (0 for a non-element type).
int ColumnWidth(ValueType t, int n);
// The value's column text, exactly ColumnWidth(v.type, n) characters; empty
// for a non-element value.
std::string ColumnText(const Value& v, int n);

}  // namespace nx::sql
