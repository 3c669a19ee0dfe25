/*
 * Reads the monotonic and real-time clocks, turns them into 18-per-second ticks and broken-down
 * UTC, packs times into FAT date and time fields, and sleeps.
 */
#include "engine/os/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace nx::os {

uint32_t TickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // seconds * 18 + ns * 18 / 1e9 fits 64 bits for centuries.
  uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * kTicksPerSecond +
                   static_cast<uint64_t>(ts.tv_nsec) * kTicksPerSecond / 1000000000u;
  // Keeps only the low 32 bits, so the count wraps about every 7.5 years; 1.5 s gives 1 * 18 +
  // 500000000 * 18 / 1e9 = 27 ticks.
  return static_cast<uint32_t>(ticks);
}

SystemTime NowUtc() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  struct tm tm;
  ::gmtime_r(&secs, &tm);
  SystemTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

uint16_t PackFatDate(const SystemTime& t) {
  // Out-of-range years are clamped, while the other fields are only masked to their bit widths,
  // not checked.
  int year = t.year < 1980 ? 1980 : (t.year > 2107 ? 2107 : t.year);
  unsigned value = (static_cast<unsigned>(t.day) & 0x1Fu) |
                   ((static_cast<unsigned>(t.month) & 0x0Fu) << 5) |
                   ((static_cast<unsigned>(year - 1980) & 0x7Fu) << 9);
  return static_cast<uint16_t>(value);
}

uint16_t PackFatTime(const SystemTime& t) {
  unsigned seconds = static_cast<unsigned>(t.second) + (t.millisecond >= 512 ? 1u : 0u);
  unsigned value = ((seconds / 2) & 0x1Fu) | ((static_cast<unsigned>(t.minute) & 0x3Fu) << 5) |
                   ((static_cast<unsigned>(t.hour) & 0x1Fu) << 11);
  return static_cast<uint16_t>(value);
}

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  struct timespec req;
  req.tv_sec = static_cast<time_t>(ms / 1000);
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep writes the unslept rest back into req, so after a signal the loop sleeps only what
  // remains; 1500 ms starts as 1 s and 500000000 ns.
  while (::nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

}  // namespace nx::os
