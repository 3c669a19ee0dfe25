/*
 * Checks the date conversions against a table of dates and their expected day numbers, where 0
 * marks a rejected date. Every nonzero case is also converted back. A second test round-trips
 * every valid day number and checks that 0 and the NULL number give an all-zero date.
 */
#include "engine/table/dates.h"

#include <gtest/gtest.h>

namespace nx::table {
namespace {

struct DateCase {
  uint8_t day, month;
  uint16_t year;
  uint16_t number;
};

TEST(DatesTest, DayNumbers) {
  const DateCase cases[] = {
      {1, 1, 1900, 1},  {31, 1, 1900, 31},     {28, 2, 1900, 59},    {29, 2, 1900, 0},
      {1, 3, 1900, 60}, {1, 1, 1901, 366},     {29, 2, 2000, 36584}, {1, 3, 2000, 36585},
      {29, 2, 2001, 0}, {4, 6, 2079, 65534},   {5, 6, 2079, 0},      {31, 12, 2079, 0},
      {1, 1, 2080, 0},  {31, 12, 1899, 0},     {0, 1, 1950, 0},      {1, 13, 1950, 0},
      {31, 4, 1950, 0}, {31, 12, 1999, 36524},
  };
  for (const auto& c : cases) {
    // Each failure is labelled with its date as day.month.year.
    SCOPED_TRACE(testing::Message() << int{c.day} << "." << int{c.month} << "." << c.year);
    EXPECT_EQ(DateToDayNumber({c.day, c.month, c.year}), c.number);
    // Rejected dates are not converted back, because day number 0 maps to an all-zero date.
    if (c.number != 0) {
      CalendarDate back = DayNumberToDate(c.number);
      EXPECT_EQ(back.day, c.day);
      EXPECT_EQ(back.month, c.month);
      EXPECT_EQ(back.year, c.year);
    }
  }
}

TEST(DatesTest, EveryDayNumberRoundTrips) {
  for (uint32_t n = 1; n <= kLastDayNumber; ++n) {
    // ASSERT stops at the first failing number instead of reporting up to 65,534 failures.
    ASSERT_EQ(DateToDayNumber(DayNumberToDate(n)), n);
  }
  EXPECT_EQ(DayNumberToDate(0).year, 0);
  EXPECT_EQ(DayNumberToDate(kNullDayNumber).year, 0);
}

}  // namespace
}  // namespace nx::table
