// Built-ins over dates, day and month names, ticks and waiting.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "sql/builtin/builtins.h"
#include "sql/lex/cp866.h"
#include "sql/value/date.h"

namespace nx::sql {
namespace {

// Reads argument 0 as a date and splits the low 16 bits of its word into day, month and year; a
// missing argument is treated as day number 0.
CivilDate DateArg(CallFrame& f) {
  Value* v = f.As(0, ValueType::kDate);
  return CivilFromDay(v ? (v->u32() & 0xFFFF) : 0);
}

void Today(SqlContext&, CallFrame& f) { f.Return(Value::Date(TodayDayNumber())); }
void Day(SqlContext&, CallFrame& f) { f.Return(Value::Int(DateArg(f).day)); }
void Month(SqlContext&, CallFrame& f) { f.Return(Value::Int(DateArg(f).month)); }
void Year(SqlContext&, CallFrame& f) { f.Return(Value::Int(DateArg(f).year)); }

// The day of week is the day number modulo 7 on the same low 16 bits, so it is 0 to 6, and 0 for a
// missing argument.
void Dow(SqlContext&, CallFrame& f) {
  Value* v = f.As(0, ValueType::kDate);
  f.Return(Value::Int(v ? (v->u32() & 0xFFFF) % 7 : 0));
}

// Takes the index directly, so 0 gives Sunday's name and 6 Saturday's, converted to CP866; any
// other index gives an empty text.
void Cdow(SqlContext&, CallFrame& f) {
  static const char* const kNames[] = {"Воскресенье", "Понедельник", "Вторник", "Среда",
                                       "Четверг",     "Пятница",     "Суббота"};
  int32_t n = f.Int(0);
  f.Return(Value::Char(n >= 0 && n <= 6 ? Utf8To866(kNames[n]) : std::string()));
}

// Months count from 1, so cmonth(1) is January's name; 0 or 13 give an empty text.
void Cmonth(SqlContext&, CallFrame& f) {
  static const char* const kNames[] = {"Январь", "Февраль", "Март",     "Апрель",
                                       "Май",    "Июнь",    "Июль",     "Август",
                                       "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  int32_t n = f.Int(0);
  f.Return(Value::Char(n >= 1 && n <= 12 ? Utf8To866(kNames[n - 1]) : std::string()));
}

// A zero or negative day, month or year yields kDateInvalid without calling DayNumber; otherwise
// DayNumber decides.
void FullDate(SqlContext&, CallFrame& f) {
  int32_t d = f.Int(0), m = f.Int(1), y = f.Int(2);
  uint16_t day = d > 0 && m > 0 && y > 0 ? DayNumber(static_cast<unsigned>(d),
                                                      static_cast<unsigned>(m),
                                                      static_cast<unsigned>(y))
                                          : kDateInvalid;
  f.Return(Value::Date(day));
}

// Returns hundredths of a second since local midnight: 13:05:07.45 gives 13*360000 + 5*6000 +
// 7*100 + 45 = 4710745.
void GetTick(SqlContext&, CallFrame& f) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // The sub-second part comes from the epoch milliseconds, so 450 ms into the second gives 45.
  int64_t hundredths = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 / 10;
  f.Return(Value::Long(local.tm_hour * 360000LL + local.tm_min * 6000LL + local.tm_sec * 100LL +
                       hundredths));
}

// Scales the count by 10 before splitting it: for 100, m is 1000, hours are 1000/655200 = 0, s =
// 1000/182 = 5, and the last field is (1000 % 18) * 1000 / 182 = 54, giving 00:00:05.54.
void TickToChar(SqlContext&, CallFrame& f) {
  uint64_t m = static_cast<uint64_t>(f.Dword(0)) * 10;
  uint64_t s = (m / 182) % 3600;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u", static_cast<unsigned>(m / 655200),
                static_cast<unsigned>(s / 60), static_cast<unsigned>(s % 60),
                static_cast<unsigned>((m % 18) * 1000 / 182));
  f.Return(Value::Char(buf));
}

// Waits (n * 182 / 10) * 10 ms in short slices, so a break ends the wait.
void Delay(SqlContext& cx, CallFrame& f) {
  int64_t n = f.Long(0);
  if (n <= 0) return;
  // For n = 5 the deadline is 5*182/10 = 91, times 10, so 910 ms from now; steady_clock keeps it
  // unaffected by wall-clock changes.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(n * 182 / 10 * 10);
  while (std::chrono::steady_clock::now() < until && !cx.break_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Each entry pairs a built-in code and name with its handler; DateBuiltins hands out this table as
// a span.
constexpr BuiltinEntry kEntries[] = {
    {29, "delay", Delay}, {58, "today", Today},     {59, "day", Day},
    {60, "month", Month}, {61, "year", Year},       {62, "dow", Dow},
    {63, "cdow", Cdow},   {64, "cmonth", Cmonth},   {65, "fulldate", FullDate},
    {66, "gettick", GetTick}, {67, "ticktochar", TickToChar},
};

}  // namespace

std::span<const BuiltinEntry> DateBuiltins() { return kEntries; }

}  // namespace nx::sql
