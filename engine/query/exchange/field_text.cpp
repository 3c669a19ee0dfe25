/*
 * Converts table fields between their little-endian binary storage and fixed-width text columns,
 * and between element types. PrintField renders a field into a column, ScanField parses column
 * text back into a field, and ConvertField routes a type-to-type conversion through one of those
 * two or through direct integer and floating loads and stores. A Format carries the date layout,
 * the year width and three float print formats; it comes from TextDefault, DbaseDefault or
 * DecodeFormat, whose formats all pass ParseFloatFormat before they reach snprintf. ColumnOf
 * derives column widths and decimals from the same Format, and out-of-range values are refused
 * with kKeyDomainFailure.
 */
#include "engine/query/exchange/field_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/base/byte_order.h"
#include "engine/os/code_page.h"
#include "engine/table/dates.h"

namespace nx::exchange {
namespace {

using table::ElementType;

// Column width used when a float format states no width, so "%.2f" gets a 24-byte column with 2
// decimals.
constexpr uint32_t kUnstatedFloatWidth = 24;

// Dereferences the result unchecked, so it is only used on the literal formats below, each of
// which ParseFloatFormat accepts.
FloatFormat Known(const char* text) { return *ParseFloatFormat(text); }

// Blank means every byte is a space or NUL; an empty span counts as blank.
bool IsBlank(std::span<const uint8_t> text) {
  return std::all_of(text.begin(), text.end(), [](uint8_t c) { return c == ' ' || c == 0; });
}

// Fills |column| with |text| right-aligned, or with '*' when it does not fit.
void PutRight(std::string_view text, std::span<uint8_t> column) {
  if (text.size() > column.size()) {
    std::fill(column.begin(), column.end(), uint8_t{'*'});
    return;
  }
  // Example: "12" in a 5-byte column gets pad 3 and becomes "   12".
  size_t pad = column.size() - text.size();
  std::fill(column.begin(), column.begin() + static_cast<ptrdiff_t>(pad), uint8_t{' '});
  std::memcpy(column.data() + pad, text.data(), text.size());
}

// Fills |column| with |text| from its first byte (padded with blanks), or
// with '*' when it does not fit.
void PutLeft(std::string_view text, std::span<uint8_t> column) {
  if (text.size() > column.size()) {
    std::fill(column.begin(), column.end(), uint8_t{'*'});
    return;
  }
  std::memcpy(column.data(), text.data(), text.size());
  std::fill(column.begin() + static_cast<ptrdiff_t>(text.size()), column.end(), uint8_t{' '});
}

// Any type other than float or currency gets double_format; callers pass only floating types here.
const FloatFormat& FormatOf(ElementType type, const Format& f) {
  if (type == ElementType::kFloat) return f.float_format;
  if (type == ElementType::kCurrency) return f.currency_format;
  return f.double_format;
}

// The validated conversion printed with one double. The text was accepted by
// ParseFloatFormat: one floating conversion and nothing else.
std::string PrintFloating(const FloatFormat& ff, double v) {
  // Format widths and precisions are capped at two digits by ParseFloatFormat, which bounds the
  // output this buffer must hold.
  char buf[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buf, sizeof buf, ff.text.c_str(), v);
#pragma GCC diagnostic pop
  // An output error yields 512 stars, and truncated output yields n stars; either is wider than a
  // column of at most 99 bytes, so the caller shows stars.
  if (n < 0) return std::string(sizeof buf, '*');
  if (static_cast<size_t>(n) >= sizeof buf) return std::string(static_cast<size_t>(n), '*');
  return std::string(buf, static_cast<size_t>(n));
}

// kDate counts as an integer here, but PrintField and ScanField handle dates before they ask.
bool IsInteger(ElementType t) {
  switch (t) {
    case ElementType::kByte:
    case ElementType::kInt:
    case ElementType::kWord:
    case ElementType::kDate:
    case ElementType::kNumber:
    case ElementType::kLong:
    case ElementType::kDword:
      return true;
    default:
      return false;
  }
}

bool IsText(ElementType t) { return t == ElementType::kChar || t == ElementType::kArray; }

// kInt and kLong are sign-extended, while kNumber's three bytes and kDword load unsigned; other
// types give 0.
int64_t LoadInteger(ElementType t, const uint8_t* p) {
  switch (t) {
    case ElementType::kByte:
      return p[0];
    case ElementType::kInt:
      return LoadLeI16(p);
    case ElementType::kWord:
    case ElementType::kDate:
      return LoadLe16(p);
    case ElementType::kNumber:
      return LoadLe24(p);
    case ElementType::kLong:
      return LoadLeI32(p);
    case ElementType::kDword:
      return LoadLe32(p);
    default:
      return 0;
  }
}

double LoadFloating(ElementType t, const uint8_t* p) {
  return t == ElementType::kFloat ? static_cast<double>(LoadLeFloat(p)) : LoadLeDouble(p);
}

// The range of an integer type (a date as its day numbers 0..65,534).
void IntegerRange(ElementType t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case ElementType::kByte:
      lo = 0, hi = 255;
      return;
    case ElementType::kInt:
      lo = -32768, hi = 32767;
      return;
    case ElementType::kWord:
      lo = 0, hi = 65535;
      return;
    case ElementType::kDate:
      lo = 0, hi = table::kLastDayNumber;
      return;
    case ElementType::kNumber:
      lo = 0, hi = 0xFFFFFF;
      return;
    case ElementType::kLong:
      lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
      return;
    case ElementType::kDword:
      lo = 0, hi = 0xFFFFFFFFll;
      return;
    default:
      lo = hi = 0;
  }
}

Status StoreInteger(ElementType t, int64_t v, std::span<uint8_t> field) {
  int64_t lo = 0, hi = 0;
  IntegerRange(t, lo, hi);
  // The range check comes before the narrowing casts below, so a negative kInt or kLong is stored
  // as its two's complement, e.g. -1 as 0xFFFF for kInt.
  if (v < lo || v > hi) return Status(Code::kKeyDomainFailure, "value out of range");
  uint8_t* p = field.data();
  switch (t) {
    case ElementType::kByte:
      p[0] = static_cast<uint8_t>(v);
      break;
    case ElementType::kInt:
    case ElementType::kWord:
    case ElementType::kDate:
      StoreLe16(p, static_cast<uint16_t>(v));
      break;
    case ElementType::kNumber:
      StoreLe24(p, static_cast<uint32_t>(v));
      break;
    case ElementType::kLong:
    case ElementType::kDword:
      StoreLe32(p, static_cast<uint32_t>(v));
      break;
    default:
      break;
  }
  return Status::Ok();
}

Status StoreFloating(ElementType t, double v, std::span<uint8_t> field) {
  // Infinity and NaN are refused here, including "inf" or "nan" text accepted by strtod in
  // ScanFloating.
  if (!std::isfinite(v)) return Status(Code::kKeyDomainFailure, "value not finite");
  if (t == ElementType::kFloat) {
    if (std::fabs(v) > static_cast<double>(FLT_MAX))
      return Status(Code::kKeyDomainFailure, "value out of range");
    StoreLeFloat(field.data(), static_cast<float>(v));
  } else {
    StoreLeDouble(field.data(), v);
  }
  return Status::Ok();
}

// A NULL value of types 2..11, or the empty value where NULL is not allowed.
void BlankValue(ElementType t, uint8_t null_char, bool null_allowed, std::span<uint8_t> field) {
  // table::FillNull and table::FillEmpty both take the target's type, so the blank is laid out for
  // that type.
  if (null_allowed) {
    table::FillNull(t, null_char, field);
  } else {
    table::FillEmpty(t, field);
  }
}

// scanf's "%ld": blanks, a sign, digits. False when no digit follows (the
// value is then 0); |overflow| when the digits pass 64 bits.
bool ScanInteger(std::span<const uint8_t> text, int64_t& v, bool& overflow) {
  // kLimit is 2^63, the magnitude of INT64_MIN, so "-9223372036854775808" scans while the same
  // digits without a sign overflow.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  size_t i = 0;
  while (i < text.size() && std::isspace(text[i])) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  v = 0;
  overflow = false;
  bool any = false;
  uint64_t acc = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    any = true;
    uint64_t digit = static_cast<uint64_t>(text[i++] - '0');
    // Keeps acc * 10 + digit at or below kLimit; once overflow is set the remaining digits are
    // still consumed but no longer added.
    if (acc > (kLimit - digit) / 10) {
      overflow = true;
    } else {
      acc = acc * 10 + digit;
    }
  }
  if (!any) return false;
  // The positive limit 2^63 does not fit in int64_t, so it is reported as overflow although it
  // passed the loop.
  if (overflow || (!neg && acc == kLimit)) {
    overflow = true;
    return true;
  }
  v = neg ? (acc == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(acc))
          : static_cast<int64_t>(acc);
  return true;
}

// scanf's "%g" after lower-casing: false when nothing scans (the value is 0).
bool ScanFloating(std::span<const uint8_t> text, double& v, bool& range) {
  // Lower-cases through the OEM code page and cuts at the first NUL, so strtod sees a terminated
  // string.
  std::string s(text.begin(), text.end());
  s = os::LowerOem(s);
  s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  v = std::strtod(begin, &end);
  // ERANGE with a magnitude above 1 means overflow; an underflow gives a tiny value and is
  // accepted.
  range = errno == ERANGE && std::fabs(v) > 1.0;
  if (end == begin) {
    v = 0;
    return false;
  }
  return true;
}

// One date layout: printf and scanf forms for two-digit and four-digit years, plus the order in
// which day, month and year appear.
struct LayoutForm {
  const char* print2;
  const char* print4;
  const char* scan2;
  const char* scan4;
  int order;  // 0 day month year, 1 month day year, 2 year month day
};

// Indexed by the layout number held in Format::date_layout; a layout with order 2 prints and scans
// the year first.
constexpr LayoutForm kLayouts[kDateLayouts] = {
    {"%02d %02d %02d", "%02d %02d %04d", "%2d %2d %2d", "%2d %2d %4d", 0},
    {"%02d-%02d-%02d", "%02d-%02d-%04d", "%2d-%2d-%2d", "%2d-%2d-%4d", 0},
    {"%02d.%02d.%02d", "%02d.%02d.%04d", "%2d.%2d.%2d", "%2d.%2d.%4d", 0},
    {"%02d/%02d/%02d", "%02d/%02d/%04d", "%2d/%2d/%2d", "%2d/%2d/%4d", 0},
    {"%02d-%02d-%02d", "%02d-%02d-%04d", "%2d-%2d-%2d", "%2d-%2d-%4d", 1},
    {"%02d-%02d-%02d", "%04d-%02d-%02d", "%2d-%2d-%2d", "%4d-%2d-%2d", 2},
    {"%04d%02d%02d", "%04d%02d%02d", "%4d%2d%2d", "%4d%2d%2d", 2},
};

}  // namespace

// Accepts '%', flags from "-+ #0", up to two width digits, an optional '.' with up to two
// precision digits, an optional 'l', then one of f, e, E, g, G and nothing more; e.g. "%- 10.4lE"
// gives width 10, precision 4, conversion 'E'.
StatusOr<FloatFormat> ParseFloatFormat(std::string_view text) {
  FloatFormat out;
  size_t i = 0;
  auto refuse = [] { return Status(Code::kTooManyFields, "print format refused"); };
  if (i >= text.size() || text[i] != '%') return refuse();
  ++i;
  while (i < text.size() && std::strchr("-+ #0", text[i]) != nullptr && text[i] != '\0') ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    out.width = out.width * 10 + static_cast<uint32_t>(text[i++] - '0');
    if (++digits > 2) return refuse();
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    out.precision = 0;
    digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      out.precision = out.precision * 10 + (text[i++] - '0');
      if (++digits > 2) return refuse();
    }
  }
  if (i < text.size() && text[i] == 'l') ++i;
  if (i >= text.size() || std::strchr("feEgG", text[i]) == nullptr || text[i] == '\0')
    return refuse();
  out.conversion = text[i++];
  // Trailing text is refused, so the stored text holds exactly one conversion and can be handed to
  // snprintf with one double.
  if (i != text.size()) return refuse();
  out.text = std::string(text);
  return out;
}

Format TextDefault() {
  Format f;
  f.date_layout = kDate4;
  f.four_digit_years = false;
  f.float_format = Known("%- 6.2f");
  f.double_format = Known("%- 10.4lE");
  f.currency_format = Known("%- 8.2lf");
  return f;
}

Format DbaseDefault() {
  Format f;
  f.date_layout = kDate7;
  f.four_digit_years = true;
  f.float_format = Known("%- 20.3f");
  f.double_format = Known("%- 20.3lf");
  f.currency_format = Known("%- 20.2lf");
  return f;
}

// Record layout: a 16-bit layout number, a 16-bit four-digit-year flag, then three NUL-terminated
// formats in slots of 9, 10 and 10 bytes starting at offsets 4, 13 and 23.
StatusOr<Format> DecodeFormat(std::span<const uint8_t, kFormatSize> record) {
  Format f;
  uint16_t layout = LoadLe16(record.data());
  if (layout >= kDateLayouts) return Status(Code::kTooManyFields, "date layout refused");
  f.date_layout = layout;
  f.four_digit_years = LoadLe16(record.data() + 2) != 0;
  auto text = [&](size_t off, size_t len) -> StatusOr<FloatFormat> {
    const char* p = reinterpret_cast<const char*>(record.data() + off);
    size_t n = strnlen(p, len);
    // A slot with no NUL is refused rather than read beyond its length.
    if (n == len) return Status(Code::kTooManyFields, "print format not terminated");
    return ParseFloatFormat(std::string_view(p, n));
  };
  NX_ASSIGN_OR_RETURN(f.float_format, text(4, 9));
  NX_ASSIGN_OR_RETURN(f.double_format, text(13, 10));
  NX_ASSIGN_OR_RETURN(f.currency_format, text(23, 10));
  return f;
}

// Integer widths fit the longest printed value: "-32768" is 6 bytes, "-2147483648" is 11,
// "4294967295" is 10 and 16777215 is 8.
Column ColumnOf(ElementType type, uint32_t field_width, const Format& f, bool text_file) {
  Column c;
  c.dbase_type = 'N';
  switch (type) {
    case ElementType::kChar:
    case ElementType::kArray:
      c.width = field_width;
      c.dbase_type = 'C';
      break;
    case ElementType::kByte:
      c.width = 3;
      break;
    case ElementType::kInt:
      c.width = 6;
      break;
    case ElementType::kWord:
      c.width = 5;
      break;
    case ElementType::kDate:
      c.dbase_type = 'D';
      // Four-digit years widen the date to 10 bytes, e.g. "07-03-2005", but only in text files and
      // never for kDate7.
      c.width = text_file && f.four_digit_years && f.date_layout != kDate7 ? 10 : 8;
      break;
    case ElementType::kNumber:
      c.width = 8;
      break;
    case ElementType::kLong:
      c.width = 11;
      break;
    case ElementType::kDword:
      c.width = 10;
      break;
    case ElementType::kFloat:
    case ElementType::kCurrency:
    case ElementType::kDouble: {
      const FloatFormat& ff = FormatOf(type, f);
      c.width = ff.width != 0 ? ff.width : kUnstatedFloatWidth;
      int prec = ff.precision < 0 ? 6 : ff.precision;
      if (ff.conversion != 'f') prec = 0;  // exponent forms are no fixed decimals
      // Decimals are capped below the width, so "%5.9f" gives width 5 and decimals 4; an unstated
      // precision counts as 6.
      c.decimals = static_cast<uint8_t>(std::min<int>(prec, static_cast<int>(c.width) - 1));
      break;
    }
  }
  return c;
}

// Two-digit years are offset from 1900 and wrapped by 100, so 2005 becomes 105, then 5; year 0 is
// left as 0.
std::string PrintDate(uint16_t day_number, int layout, bool four_digits) {
  const LayoutForm& lf = kLayouts[layout];
  table::CalendarDate d = table::DayNumberToDate(day_number);
  int year = d.year;
  bool wide = four_digits || layout == kDate7;
  if (!wide && year != 0) {
    year -= 1900;
    if (year > 99) year -= 100;
  }
  int a = d.day, b = d.month, c = year;
  if (lf.order == 1) a = d.month, b = d.day;
  if (lf.order == 2) a = year, c = d.day;
  char buf[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buf, sizeof buf, wide ? lf.print4 : lf.print2, a, b, c);
#pragma GCC diagnostic pop
  // A negative snprintf result yields an empty string.
  return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

StatusOr<uint16_t> ScanDate(std::string_view text, int layout, bool four_digits) {
  const LayoutForm& lf = kLayouts[layout];
  std::string s(text);
  s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
  int a = 0, b = 0, c = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int got = std::sscanf(s.c_str(), four_digits ? lf.scan4 : lf.scan2, &a, &b, &c);
#pragma GCC diagnostic pop
  // Fewer than three numbers, like an all-zero date, returns day number 0 without an error.
  if (got != 3) return uint16_t{0};
  int day = a, month = b, year = c;
  if (lf.order == 1) day = b, month = a;
  if (lf.order == 2) year = a, day = c;
  if (day == 0 && month == 0 && year == 0) return uint16_t{0};
  // Two-digit years pivot at 80: 5 becomes 2005 and 85 becomes 1985; 100..1899 count from 1900, so
  // 105 also becomes 2005.
  if (year >= 0 && year < 100) {
    year += year < 80 ? 2000 : 1900;
  } else if (year >= 100 && year < 1900) {
    year += 1900;
  }
  if (year < 1900 || year > 2079 || month < 1 || month > 12 || day < 1 || day > 31)
    return Status(Code::kKeyDomainFailure, "no such date");
  table::CalendarDate d;
  d.day = static_cast<uint8_t>(day);
  d.month = static_cast<uint8_t>(month);
  d.year = static_cast<uint16_t>(year);
  uint16_t n = table::DateToDayNumber(d);
  // A 0 from table::DateToDayNumber is taken as no valid date and refused.
  if (n == 0) return Status(Code::kKeyDomainFailure, "no such date");
  return n;
}

// Text is copied, cut to the column and blank-padded; a null is all blanks; a date is
// left-aligned; numbers are right-aligned, with stars when too wide.
void PrintField(ElementType type, uint8_t null_char, std::span<const uint8_t> field,
                const Format& f, bool text_file, std::span<uint8_t> column) {
  if (IsText(type)) {
    size_t n = std::min(field.size(), column.size());
    std::memcpy(column.data(), field.data(), n);
    std::fill(column.begin() + static_cast<ptrdiff_t>(n), column.end(), uint8_t{' '});
    return;
  }
  if (table::IsNull(type, null_char, field)) {
    std::fill(column.begin(), column.end(), uint8_t{' '});
    return;
  }
  if (type == ElementType::kDate) {
    int layout = f.date_layout;
    bool four = f.four_digit_years;
    (void)text_file;
    PutLeft(PrintDate(LoadLe16(field.data()), layout, four), column);
    return;
  }
  if (IsInteger(type)) {
    PutRight(std::to_string(LoadInteger(type, field.data())), column);
    return;
  }
  std::string text = PrintFloating(FormatOf(type, f), LoadFloating(type, field.data()));
  if (text.size() > column.size()) {
    std::fill(column.begin(), column.end(), uint8_t{'*'});
    return;
  }
  PutRight(text, column);
}

Status ScanField(ElementType type, uint8_t null_char, bool null_allowed,
                 std::span<const uint8_t> text, const Format& f, std::span<uint8_t> field) {
  // kChar stops at the first NUL and pads with blanks, while kArray copies raw bytes, NULs
  // included, and pads with zeros.
  if (type == ElementType::kChar) {
    size_t n = std::min(text.size(), field.size());
    const uint8_t* zero = std::find(text.data(), text.data() + n, uint8_t{0});
    n = static_cast<size_t>(zero - text.data());
    std::memcpy(field.data(), text.data(), n);
    std::fill(field.begin() + static_cast<ptrdiff_t>(n), field.end(), uint8_t{' '});
    return Status::Ok();
  }
  if (type == ElementType::kArray) {
    size_t n = std::min(text.size(), field.size());
    std::memcpy(field.data(), text.data(), n);
    std::fill(field.begin() + static_cast<ptrdiff_t>(n), field.end(), uint8_t{0});
    return Status::Ok();
  }
  if (IsBlank(text)) {
    BlankValue(type, null_char, null_allowed, field);
    return Status::Ok();
  }
  // The empty value is written first, so text with no digits, e.g. "abc" for kInt, leaves an empty
  // field and returns Ok, and a refused value leaves it empty too.
  table::FillEmpty(type, field);
  if (type == ElementType::kDate) {
    std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
    // Date scan errors propagate; otherwise the day number is stored, 0 when ScanDate found no
    // date.
    NX_ASSIGN_OR_RETURN(uint16_t n, ScanDate(s, f.date_layout, f.four_digit_years));
    StoreLe16(field.data(), n);
    return Status::Ok();
  }
  if (IsInteger(type)) {
    int64_t v = 0;
    bool overflow = false;
    if (!ScanInteger(text, v, overflow)) return Status::Ok();
    if (overflow) return Status(Code::kKeyDomainFailure, "value out of range");
    return StoreInteger(type, v, field);
  }
  double v = 0;
  bool range = false;
  if (!ScanFloating(text, v, range)) return Status::Ok();
  if (range) return Status(Code::kKeyDomainFailure, "value out of range");
  return StoreFloating(type, v, field);
}

// Text targets copy or print, text sources are scanned, and numeric pairs convert directly; a date
// moves as its day number.
Status ConvertField(ElementType from, uint8_t from_null_char, std::span<const uint8_t> source,
                    ElementType to, uint8_t to_null_char, bool to_null_allowed, const Format& f,
                    std::span<uint8_t> target) {
  if (IsText(to)) {
    if (IsText(from)) {
      size_t n = std::min(source.size(), target.size());
      std::memcpy(target.data(), source.data(), n);
      std::fill(target.begin() + static_cast<ptrdiff_t>(n), target.end(),
                to == ElementType::kChar ? uint8_t{' '} : uint8_t{0});
      return Status::Ok();
    }
    // A null source becomes a null target when the target allows one; otherwise PrintField writes
    // blanks for it.
    if (table::IsNull(from, from_null_char, source) && to_null_allowed) {
      table::FillNull(to, to_null_char, target);
      return Status::Ok();
    }
    PrintField(from, from_null_char, source, f, false, target);
    return Status::Ok();
  }
  if (IsText(from)) {
    return ScanField(to, to_null_char, to_null_allowed, source, f, target);
  }
  table::FillEmpty(to, target);
  if (table::IsNull(from, from_null_char, source)) {
    BlankValue(to, to_null_char, to_null_allowed, target);
    return Status::Ok();
  }
  bool from_int = IsInteger(from), to_int = IsInteger(to);
  // The target range check applies, so a kLong of -1 into kWord is refused.
  if (from_int && to_int) return StoreInteger(to, LoadInteger(from, source.data()), target);
  if (from_int) return StoreFloating(to, static_cast<double>(LoadInteger(from, source.data())),
                                     target);
  double v = LoadFloating(from, source.data());
  if (!to_int) return StoreFloating(to, v, target);
  // The 9.2e18 bound keeps the conversion to int64_t within range before StoreInteger checks the
  // target type.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
    return Status(Code::kKeyDomainFailure, "value out of range");
  // Truncates toward zero, so -2.7 stores as -2.
  return StoreInteger(to, static_cast<int64_t>(std::trunc(v)), target);
}

}  // namespace nx::exchange
