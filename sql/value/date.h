#pragma once
// Day numbers of the engine's date word: day 1 is 1 January 1900, day 65,534
// is 4 June 2079 (the last representable day), 65,535 is the NULL encoding and
// 0 the invalid date. A date outside that range converts to 0, never to some
// other day.
//
// The engine's own date conversions come with its element types; until then
// the SQL library keeps this small helper with the same numbering.

#include <cstdint>

namespace nx::sql {

inline constexpr uint16_t kDateInvalid = 0;
inline constexpr uint16_t kDateNull = 65535;
inline constexpr uint16_t kDateLast = 65534;

struct CivilDate {
  unsigned day = 0;
  unsigned month = 0;
  unsigned year = 0;
};

// The day number of a calendar day, or 0 when the day does not exist or lies
// outside 1 January 1900 .. 4 June 2079.
uint16_t DayNumber(unsigned day, unsigned month, unsigned year);
// The calendar day of a day number; all fields 0 for 0 and 65,535 (and above
// the last day).
CivilDate CivilFromDay(uint32_t day_number);
// Today's local date as a day number.
uint16_t TodayDayNumber();

}  // namespace nx::sql
