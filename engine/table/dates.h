#pragma once
// Day numbers of `date` fields.
//
// Day 1 is 1 January 1900; every year divisible by 4 except 1900 is a leap
// year (exact for 1900..2079). The valid day numbers run from 1 to 65,534
// (4 June 2079); 65,535 is the NULL encoding and 0 means "no valid date".
// A date before 1900, after 4 June 2079, with a month outside 1..12 or a day
// outside its month converts to 0: nothing silently becomes another date.
//
// Thread rules: pure functions.

#include <cstdint>

namespace nx::table {

struct CalendarDate {
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;
};

inline constexpr uint16_t kLastDayNumber = 65534;  // 4 June 2079
inline constexpr uint16_t kNullDayNumber = 65535;

// The day number of a date, or 0 when the date is invalid or out of range.
uint16_t DateToDayNumber(const CalendarDate& date);

// The date of day number n (1..65,534); all zeros for 0 and 65,535 and above.
CalendarDate DayNumberToDate(uint32_t n);

}  // namespace nx::table
