#pragma once
// Field values as the text of exchange files: the conversion record FORMAT,
// the date layouts, the column each element type takes, and the conversions
// field -> column text, column text -> field and field -> field (the
// conversion matrix of copies between tables).
//
// FORMAT, the caller's 33-byte conversion record:
//   OFFSET SIZE FIELD
//        0    2 date layout 0..6 (DATE1..DATE7)
//        2    2 four-digit years: nonzero prints and scans years with four digits
//        4    9 print format of `float` values, zero-terminated
//       13   10 print format of `double` values, zero-terminated
//       23   10 print format of `currency` values, zero-terminated
//
// A print format is accepted only as exactly one f, e, E, g or G conversion:
// '%', flags from "-+ #0", an optional width (up to 2 digits), an optional
// '.' and precision (up to 2 digits), an optional 'l', the conversion letter,
// and nothing else. Anything else (%s, %n, a second conversion, text around
// it, a missing terminator, a layout beyond DATE7) gives kTooManyFields (-64)
// and is never handed to the C library's formatting.
//
// Columns: `char`, `array` their width; byte 3, int 6, word 5, number 8,
// long 11, dword 10; date 8 (10 in text files with four-digit years and a
// layout other than DATE7); float, currency, double the width of their
// print format (24 when the format gives none), with decimals from its
// precision (dBASE descriptors).
//
// Values and columns:
//   - numbers are printed right-aligned in their column; a value wider than
//     its column fills the column with '*', never the next column;
//   - a NULL value of types 2..11 is an empty (all-blank) column, and an
//     all-blank column becomes NULL in a field that allows NULL (its empty
//     value, zero, otherwise); `char` and `array` keep their bytes, NULL
//     marks included;
//   - two-digit years print as the year less 1900 (less another 100 when
//     still above 99) and scan below 80 as 20xx and from 80 as 19xx, so
//     every date of 1980..2079 survives; DATE7 always prints all four digits
//     (its column is eight characters either way);
//   - text scans with range checks: a number outside its type's range, a
//     non-finite or out-of-range floating value, and a date that scans whole
//     but is no day of 1900..2079 fail with kKeyDomainFailure (-13); a text
//     that does not scan at all gives zero (the empty value);
//   - a copy between number types carries the value when the target type
//     holds it and fails with -13 otherwise (never cut to low-order bytes);
//     NULL stays NULL.
//
// Thread rules: pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/base/status.h"
#include "engine/table/element_types.h"

namespace nx::exchange {

inline constexpr size_t kFormatSize = 33;
inline constexpr int kDateLayouts = 7;
inline constexpr int kDate7 = 6;
inline constexpr int kDate4 = 3;

// One validated print format of a floating type.
struct FloatFormat {
  std::string text;       // the conversion as the caller gave it
  uint32_t width = 0;     // its width, 0 when it gives none
  int precision = -1;     // its precision, -1 when it gives none
  char conversion = 'f';  // f, e, E, g or G
};

struct Format {
  int date_layout = kDate4;
  bool four_digit_years = false;
  FloatFormat float_format;     // type 9
  FloatFormat double_format;    // type 11
  FloatFormat currency_format;  // type 10
};

// {DATE4, two-digit years, "%- 6.2f", "%- 10.4lE", "%- 8.2lf"}.
Format TextDefault();
// {DATE7, four-digit years, "%- 20.3f", "%- 20.3lf", "%- 20.2lf"}.
Format DbaseDefault();

// Validates one print format (see above): kTooManyFields (-64) when refused.
StatusOr<FloatFormat> ParseFloatFormat(std::string_view text);
// Decodes and validates the caller's record: -64 for a refused format or
// a layout outside 0..6.
StatusOr<Format> DecodeFormat(std::span<const uint8_t, kFormatSize> record);

// The column of one element: its width in characters and, for dBASE, its
// type letter and decimals.
struct Column {
  uint32_t width = 0;
  char dbase_type = 'C';
  uint8_t decimals = 0;
};
Column ColumnOf(table::ElementType type, uint32_t field_width, const Format& f, bool text_file);

// Writes |field| (a value of |type|) into |column| (its width, filled whole).
// `char` bytes are copied as stored (a shorter field padded with spaces).
void PrintField(table::ElementType type, uint8_t null_char, std::span<const uint8_t> field,
                const Format& f, bool text_file, std::span<uint8_t> column);

// Reads column text into |field| (of |type|; `char` and `array` filled
// whole). |null_allowed| decides what a blank column of types 2..11 becomes.
// Codes: -13 (see above).
Status ScanField(table::ElementType type, uint8_t null_char, bool null_allowed,
                 std::span<const uint8_t> text, const Format& f, std::span<uint8_t> field);

// Converts a value of |from| into a field of |to| (the conversion matrix).
// Texts are copied as they are (code pages are the caller's). Codes: -13.
Status ConvertField(table::ElementType from, uint8_t from_null_char,
                    std::span<const uint8_t> source, table::ElementType to, uint8_t to_null_char,
                    bool to_null_allowed, const Format& f, std::span<uint8_t> target);

// A date as column text of the layout (|width| 8 or 10), and back. Scan
// gives the day number: 0 for text that does not scan, -13 for a whole date
// outside 1900..2079 or no calendar day.
std::string PrintDate(uint16_t day_number, int layout, bool four_digits);
StatusOr<uint16_t> ScanDate(std::string_view text, int layout, bool four_digits);

}  // namespace nx::exchange
