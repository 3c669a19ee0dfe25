#pragma once
// Time: the 55 ms tick, the system time in UTC, the FAT-packed date and time,
// sleeping.
//
// Thread rules: all functions are safe from any thread.

#include <cstdint>

namespace nx::os {

// Ticks of the monotonic clock, 18 a second (one tick is 1/18 s, about 55 ms),
// counted from an arbitrary origin and wrapping at 2^32. Never goes back.
// Waits compare differences: (TickCount() - start) < 18 * seconds.
uint32_t TickCount();

inline constexpr uint32_t kTicksPerSecond = 18;

// A broken-down UTC time.
struct SystemTime {
  int year = 1980;      // e.g. 2026
  int month = 1;        // 1..12
  int day = 1;          // 1..31
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..59 (60 for a leap second is folded to 59)
  int millisecond = 0;  // 0..999
};

// The current system time in UTC.
SystemTime NowUtc();

// FAT date: day in bits 0-4, month in bits 5-8, year minus 1980 in bits 9-15.
// Years outside 1980..2107 are clamped to that range.
uint16_t PackFatDate(const SystemTime& t);

// FAT time: seconds/2 in bits 0-4, minutes in bits 5-10, hours in bits 11-15.
// Before halving, the seconds are raised by one when the milliseconds are 512
// or more (59 s with 600 ms gives 60/2 = 30 in bits 0-4, as the packing has it).
uint16_t PackFatTime(const SystemTime& t);

// Sleeps at least ms milliseconds (0 yields the processor).
void SleepMs(uint32_t ms);

}  // namespace nx::os
