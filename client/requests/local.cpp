/*
 * Answers local queries on the calling thread's state without sending anything: the last codes,
 * the record count, and the typed return value read back as an integer, a double, text or raw
 * bytes. Each accessor finds the state through ClientState::Current and gives kNoState, 0, null or
 * empty text when the thread has none. NumberValue decodes the number types from the value's
 * little-endian bytes and serves both numeric conversions. Day numbers and calendar dates convert
 * both ways by counting whole years and months from 1900, and SubstParm numbers the '?' tokens of
 * a text once the caller's format has passed validation.
 */
#include "client/requests/local.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "client/requests/client_state.h"
#include "client/wire/status.h"
#include "engine/base/byte_order.h"

namespace nxc {
namespace {

// Byte width of each fixed-width type's value, as copied by RetCodeAsArray. Text, arrays and
// unknown types get 0, so nothing is copied from their inline bytes.
int TypeWidth(int16_t type) {
  switch (type) {
    case kByte:
      return 1;
    case kInt:
    case kWord:
    case kDate:
      return 2;
    case kNumber:
      return 3;
    case kLong:
    case kDword:
    case kFloat:
      return 4;
    case kCurrency:
    case kDouble:
      return 8;
    default:
      return 0;
  }
}

int64_t Truncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// The numeric value of a number type, as a double and exactly as an integer.
bool NumberValue(const ValueRecord& v, double* d, int64_t* i) {
  const uint8_t* b = v.value.bytes;
  // Integer types fill *i, and the line after the switch derives *d from it. Floating types fill
  // *d first and derive *i by Truncate. Text, arrays and unknown types give false and leave both
  // outputs untouched.
  switch (v.type) {
    case kByte:
      *i = b[0];
      break;
    case kInt:
      *i = nx::LoadLeI16(b);
      break;
    case kWord:
    case kDate:
      *i = nx::LoadLe16(b);
      break;
    case kNumber:
      *i = nx::LoadLe24(b);
      break;
    case kLong:
      *i = nx::LoadLeI32(b);
      break;
    case kDword:
      *i = nx::LoadLe32(b);
      break;
    case kFloat:
      *d = nx::LoadLeFloat(b);
      *i = Truncate(*d);
      return true;
    case kCurrency:
    case kDouble:
      *d = nx::LoadLeDouble(b);
      *i = Truncate(*d);
      return true;
    default:
      return false;
  }
  *d = static_cast<double>(*i);
  return true;
}

const ValueRecord* Value() {
  ClientState* st = ClientState::Current();
  return st ? &st->value() : nullptr;
}

}  // namespace

// Gives kNoState when the thread has no state, whereas NxErrorServ gives 0 in that case.
int32_t LastErrorServ() {
  ClientState* st = ClientState::Current();
  return st ? static_cast<int32_t>(st->results().completion_code) : static_cast<int32_t>(kNoState);
}

int32_t NxErrorServ() {
  ClientState* st = ClientState::Current();
  return st ? st->last_engine() : 0;
}

int32_t LastRecCountServ() {
  ClientState* st = ClientState::Current();
  return st ? st->results().rec_count : static_cast<int32_t>(kNoState);
}

ResultsRecord* ResultsPtr() {
  ClientState* st = ClientState::Current();
  return st ? &st->results() : nullptr;
}

ValueRecord* ValuePtr() {
  ClientState* st = ClientState::Current();
  return st ? &st->value() : nullptr;
}

int32_t RetCodeType() {
  const ValueRecord* v = Value();
  return v ? static_cast<int32_t>(v->type) : static_cast<int32_t>(kNoState);
}

int64_t RetCodeAsInteger(int width) {
  const ValueRecord* v = Value();
  if (!v) return 0;
  // Text is parsed by strtod and truncated, so "42.5" gives 42. The width applies only to arrays,
  // whose first 1, 2 or 4 bytes are read little-endian. An array shorter than the width gives 0,
  // so ab 01 ff gives 0x01AB for width 2 and 0 for width 4.
  if (v->type == kText) return v->value.text ? Truncate(std::strtod(v->value.text, nullptr)) : 0;
  if (v->type == kArray) {
    if (!v->value.array || v->length < width) return 0;
    const uint8_t* b = v->value.array;
    return width == 1 ? b[0] : width == 2 ? nx::LoadLe16(b) : nx::LoadLe32(b);
  }
  double d = 0;
  int64_t i = 0;
  return NumberValue(*v, &d, &i) ? i : 0;
}

double RetCodeAsDouble() {
  const ValueRecord* v = Value();
  if (!v) return 0;
  if (v->type == kText) return v->value.text ? std::strtod(v->value.text, nullptr) : 0;
  if (v->type == kArray) {
    // An array needs at least eight bytes, which are read as a little-endian double; a shorter
    // array gives 0.
    return (v->value.array && v->length >= 8) ? nx::LoadLeDouble(v->value.array) : 0;
  }
  double d = 0;
  int64_t i = 0;
  return NumberValue(*v, &d, &i) ? d : 0;
}

int32_t RetCodeAsString(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return kNoArgument;
  const ValueRecord* v = Value();
  std::string text;
  char tmp[64];
  const uint8_t* b = v ? v->value.bytes : nullptr;
  // Without a state the switch takes kNone and falls to default, leaving the text empty, so the
  // buffer still receives a NUL.
  switch (v ? static_cast<int>(v->type) : static_cast<int>(kNone)) {
    case kText:
      if (v->value.text) text = v->value.text;
      break;
    case kArray:
      // Each byte becomes two lowercase hex digits, so ab 01 ff gives "ab01ff".
      for (uint16_t k = 0; v->value.array && k < v->length; ++k) {
        std::snprintf(tmp, sizeof tmp, "%02x", v->value.array[k]);
        text += tmp;
      }
      break;
    case kByte:
      std::snprintf(tmp, sizeof tmp, "%u", b[0]);
      text = tmp;
      break;
    case kWord:
      std::snprintf(tmp, sizeof tmp, "%u", nx::LoadLe16(b));
      text = tmp;
      break;
    case kInt:
      std::snprintf(tmp, sizeof tmp, "%d", nx::LoadLeI16(b));
      text = tmp;
      break;
    case kDate: {
      CalendarDate date;
      // Day number 58 decodes to 27 February 1900 and prints day-month-year. A number that
      // WordToDate refuses leaves the zeroed date, which prints as "00-00-0000".
      WordToDate(nx::LoadLe16(b), &date);
      std::snprintf(tmp, sizeof tmp, "%02u-%02u-%04u", date.day, date.month, date.year);
      text = tmp;
      break;
    }
    case kNumber:
      std::snprintf(tmp, sizeof tmp, "%lu", static_cast<unsigned long>(nx::LoadLe24(b)));
      text = tmp;
      break;
    case kDword:
      std::snprintf(tmp, sizeof tmp, "%lu", static_cast<unsigned long>(nx::LoadLe32(b)));
      text = tmp;
      break;
    case kLong:
      std::snprintf(tmp, sizeof tmp, "%ld", static_cast<long>(nx::LoadLeI32(b)));
      text = tmp;
      break;
    case kFloat:
      std::snprintf(tmp, sizeof tmp, "%.10g", static_cast<double>(nx::LoadLeFloat(b)));
      text = tmp;
      break;
    case kCurrency:
    case kDouble:
      // Prints up to 20 significant digits, so -2.75 prints as "-2.75".
      std::snprintf(tmp, sizeof tmp, "%.20g", nx::LoadLeDouble(b));
      text = tmp;
      break;
    default:
      break;
  }
  // Copies at most size - 1 characters and always adds the NUL. The result is the count copied,
  // not the full text length, so "42.5" into three bytes gives "42" and 2.
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

int32_t RetCodeAsArray(void* buffer, int32_t size) {
  // A size of 0 is accepted and copies nothing; without a state the result is 0.
  if (!buffer || size < 0) return kNoArgument;
  const ValueRecord* v = Value();
  if (!v) return 0;
  const uint8_t* src = v->value.bytes;
  size_t n = static_cast<size_t>(TypeWidth(v->type));
  // Text copies its characters without the ending NUL, and an array copies its length. Fixed types
  // copy their raw little-endian bytes, TypeWidth of them.
  if (v->type == kText) {
    src = reinterpret_cast<const uint8_t*>(v->value.text);
    n = src ? std::strlen(v->value.text) : 0;
  } else if (v->type == kArray) {
    src = v->value.array;
    n = src ? v->length : 0;
  }
  // The copy is cut to size bytes, so the result never exceeds size.
  n = std::min(n, static_cast<size_t>(size));
  if (n > 0) std::memcpy(buffer, src, n);
  return static_cast<int32_t>(n);
}

int32_t ClearRetCode() {
  ClientState* st = ClientState::Current();
  if (!st) return kNoState;
  st->ClearValue();
  return 0;
}

namespace {

// Every year divisible by 4 except 1900 is a leap year. Within 1900..2079 this matches the
// Gregorian rule, since 2000 is the only other century year and it is a leap year.
bool IsLeap(unsigned year) { return year % 4 == 0 && year != 1900; }

// The month must be 1..12 because it indexes kDays; DateToWord checks it before calling, and
// WordToDate's loop never passes December.
unsigned DaysInMonth(unsigned month, unsigned year) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

constexpr uint32_t kLastDay = 65534;

}  // namespace

uint16_t DateToWord(const CalendarDate& date) {
  unsigned y = date.year, m = date.month, d = date.day;
  // Range and day of month are checked first, so 29 February 1900 and 31 April give 0 before any
  // counting.
  if (y < 1900 || y > 2079 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(m, y)) return 0;
  uint32_t n = 0;
  // The day number is the whole years since 1900, plus the whole months of this year, plus the
  // day, so 1 March 1900 is 31 + 28 + 1 = 60.
  for (unsigned year = 1900; year < y; ++year) n += IsLeap(year) ? 366 : 365;
  for (unsigned month = 1; month < m; ++month) n += DaysInMonth(month, y);
  n += d;
  // Dates in 2079 after 4 June pass the year check but exceed kLastDay here and give 0.
  return n > kLastDay ? 0 : static_cast<uint16_t>(n);
}

bool WordToDate(uint32_t day_number, CalendarDate* date) {
  *date = CalendarDate();
  if (day_number < 1 || day_number > kLastDay) return false;
  uint32_t n = day_number;
  unsigned year = 1900;
  while (n > (IsLeap(year) ? 366u : 365u)) n -= IsLeap(year++) ? 366 : 365;
  unsigned month = 1;
  while (n > DaysInMonth(month, year)) n -= DaysInMonth(month++, year);
  date->day = static_cast<uint8_t>(n);
  date->month = static_cast<uint8_t>(month);
  date->year = static_cast<uint16_t>(year);
  return true;
}

namespace {

// Checks the caller's format: literal text, "%%", and exactly one integer
// conversion. Tells whether the conversion takes a signed argument.
bool ValidParamFormat(const char* format, bool* is_signed) {
  if (!format || std::strlen(format) > 64) return false;
  int conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ 0#", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (!*p || !std::strchr("diuxXo", *p)) return false;
    *is_signed = (*p == 'd' || *p == 'i');
    ++conversions;
  }
  // Exactly one conversion is required; none or two give false, as with "no conversion" and
  // "%d%d".
  return conversions == 1;
}

}  // namespace

int32_t SubstParm(const char* text, int32_t length, const char* format, char* buffer, int32_t size,
                  int32_t* length_out) {
  // length_out is zeroed first, so every failure reports a length of 0.
  if (length_out) *length_out = 0;
  if (!text || !buffer || size <= 0) return kNoArgument;
  bool is_signed = true;
  if (!ValidParamFormat(format, &is_signed)) return -2;
  // A negative length reads to the NUL; otherwise at most length characters are read, stopping
  // early at a NUL.
  size_t n = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
  std::string out;
  int number = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      // A string runs to the same quote; a backslash takes the next character.
      out += c;
      for (++i; i < n; ++i) {
        out += text[i];
        if (text[i] == '\\' && i + 1 < n) {
          out += text[++i];
        } else if (text[i] == c || text[i] == '\n') {
          break;
        }
      }
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = std::string_view(text + i + 2, n - i - 2).find("*/");
      size_t stop = end == std::string_view::npos ? n : i + 2 + end + 2;
      out.append(text + i, stop - i);
      i = stop - 1;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      // A line comment is copied up to but not including the newline. The main loop then copies
      // the newline, so a '?' on the next line is still replaced.
      size_t stop = i;
      while (stop < n && text[stop] != '\n') ++stop;
      out.append(text + i, stop - i);
      i = stop - 1;
      continue;
    }
    if (c == '?') {
      char num[96];
      ++number;
      // The number is passed as int for d or i and as unsigned otherwise, so the argument type
      // matches the single conversion. With "P%d", the first '?' becomes " P1 ".
      int k = is_signed ? std::snprintf(num, sizeof num, format, number)
                        : std::snprintf(num, sizeof num, format, static_cast<unsigned>(number));
      if (k < 0) return -2;
      out += ' ';
      out += num;
      out += ' ';
      continue;
    }
    out += c;
  }
  // The whole result is built first and copied only when it fits together with its NUL, so a
  // buffer that is too small is left unwritten. "abcdefg" fits eight bytes; "abcdefgh" does not.
  if (out.size() + 1 > static_cast<size_t>(size)) return -2;
  std::memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = 0;
  if (length_out) *length_out = static_cast<int32_t>(out.size());
  return 0;
}

}  // namespace nxc
