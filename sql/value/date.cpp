/*
 * Day numbers count from 1 January 1900 by walking whole years, then months, so DayNumber and
 * CivilFromDay invert each other over days 1..65534. TodayDayNumber maps the local calendar date
 * the same way.
 */
#include "sql/value/date.h"

#include <ctime>

namespace nx::sql {
namespace {

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned m, unsigned y) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

uint16_t DayNumber(unsigned day, unsigned month, unsigned year) {
  // Validity is checked before counting, so 29 February 1900 gives 0 (1900 is not a leap year).
  if (year < 1900 || year > 2079 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(month, year)) {
    return kDateInvalid;
  }
  uint32_t n = 0;
  for (unsigned y = 1900; y < year; ++y) n += IsLeap(y) ? 366 : 365;
  for (unsigned m = 1; m < month; ++m) n += DaysInMonth(m, year);
  n += day;
  // A 2079 day after 4 June passes the range check but exceeds kDateLast.
  return n > kDateLast ? kDateInvalid : static_cast<uint16_t>(n);
}

CivilDate CivilFromDay(uint32_t day_number) {
  if (day_number == 0 || day_number > kDateLast) return {};
  uint32_t n = day_number;
  unsigned y = 1900;
  // Day 60 passes 1900 whole, then loses 31 for January, leaving 29 > 28, then 28, leaving 1: 1
  // March 1900.
  while (n > (IsLeap(y) ? 366u : 365u)) {
    n -= IsLeap(y) ? 366 : 365;
    ++y;
  }
  unsigned m = 1;
  while (n > DaysInMonth(m, y)) {
    n -= DaysInMonth(m, y);
    ++m;
  }
  return CivilDate{n, m, y};
}

uint16_t TodayDayNumber() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DayNumber(static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_mon + 1),
                   static_cast<unsigned>(local.tm_year + 1900));
}

}  // namespace nx::sql
