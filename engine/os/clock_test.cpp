#include "engine/os/clock.h"

#include <gtest/gtest.h>

namespace nx::os {
namespace {

TEST(ClockTest, FatDateAndTimePacking) {
  struct Case {
    SystemTime t;
    uint16_t date;
    uint16_t time;
  };
  const Case cases[] = {
      // 1980-01-01 00:00:00.000: day 1, month 1, year 0.
      {{1980, 1, 1, 0, 0, 0, 0}, 0x0021, 0x0000},
      // 2026-12-13 14:35:07.300: (46<<9)|(12<<5)|13, (14<<11)|(35<<5)|(7/2).
      {{2026, 12, 13, 14, 35, 7, 300}, (46 << 9) | (12 << 5) | 13, (14 << 11) | (35 << 5) | 3},
      // 512 ms or more raise the seconds by one before halving: 7 s -> 8/2 = 4.
      {{2026, 12, 13, 14, 35, 7, 512}, (46 << 9) | (12 << 5) | 13, (14 << 11) | (35 << 5) | 4},
      {{2026, 12, 13, 14, 35, 6, 999}, (46 << 9) | (12 << 5) | 13, (14 << 11) | (35 << 5) | 3},
      // 59.6 s packs as 30 (the raised seconds are not carried into the minutes).
      {{2099, 2, 28, 23, 59, 59, 600}, (119 << 9) | (2 << 5) | 28, (23 << 11) | (59 << 5) | 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.year * 10000 + c.t.month * 100 + c.t.day);
    EXPECT_EQ(PackFatDate(c.t), c.date);
    EXPECT_EQ(PackFatTime(c.t), c.time);
  }
}

TEST(ClockTest, NowIsPlausibleAndTicksNeverGoBack) {
  SystemTime now = NowUtc();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.millisecond, 999);
  uint32_t a = TickCount();
  SleepMs(1);
  uint32_t b = TickCount();
  EXPECT_LE(b - a, 18u * 60);  // monotonic: the difference is small and not negative
}

}  // namespace
}  // namespace nx::os
