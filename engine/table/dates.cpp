/*
 * Converts between calendar dates and day numbers by counting whole years from 1900, then whole
 * months, then days. Leap years follow the simplified rule in IsLeap.
 */
#include "engine/table/dates.h"

namespace nx::table {
namespace {

// Only 1900 is excluded from the divisible-by-4 rule; 2000 is a leap year under both rules, and no
// other century year falls in 1900..2079.
bool IsLeap(int year) { return year % 4 == 0 && year != 1900; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

int DaysInYear(int year) { return IsLeap(year) ? 366 : 365; }

}  // namespace

uint16_t DateToDayNumber(const CalendarDate& date) {
  int year = date.year, month = date.month, day = date.day;
  // The year check stops the year loop from running long, and the later n > kLastDayNumber test
  // rejects 5 June to 31 December 2079.
  if (year < 1900 || year > 2079 || month < 1 || month > 12) return 0;
  if (day < 1 || day > DaysInMonth(year, month)) return 0;
  long n = 0;
  for (int y = 1900; y < year; ++y) n += DaysInYear(y);
  for (int m = 1; m < month; ++m) n += DaysInMonth(year, m);
  // For example, 1 March 1900 gives 31 + 28 + 1 = 60.
  n += day;
  return n > kLastDayNumber ? 0 : static_cast<uint16_t>(n);
}

CalendarDate DayNumberToDate(uint32_t n) {
  CalendarDate out;
  if (n == 0 || n > kLastDayNumber) return out;
  int year = 1900;
  long left = static_cast<long>(n);
  while (left > DaysInYear(year)) left -= DaysInYear(year++);
  int month = 1;
  while (left > DaysInMonth(year, month)) left -= DaysInMonth(year, month++);
  out.day = static_cast<uint8_t>(left);
  out.month = static_cast<uint8_t>(month);
  out.year = static_cast<uint16_t>(year);
  return out;
}

}  // namespace nx::table
