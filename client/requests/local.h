#pragma once
// The client's local functions: last codes, the typed return value and its
// conversions, date conversions and parameter substitution. None sends a message.

#include <cstdint>

#include "client/requests/records.h"

namespace nxc {

int32_t LastErrorServ();
int32_t NxErrorServ();
int32_t LastRecCountServ();
ResultsRecord* ResultsPtr();
ValueRecord* ValuePtr();

// Typed return value conversions (none gives 0).
int32_t RetCodeType();
int64_t RetCodeAsInteger(int width);  // width 1, 2 or 4 bytes for an array's leading bytes
double RetCodeAsDouble();
// Text form, cut to `size` - 1 characters and NUL-ended; gives the length written.
int32_t RetCodeAsString(char* buffer, int32_t size);
// The value's bytes, at most `size`; gives the number copied.
int32_t RetCodeAsArray(void* buffer, int32_t size);
int32_t ClearRetCode();

// Calendar dates and day numbers: day 1 is 1 January 1900, the last valid day
// 65,534 is 4 June 2079; every year divisible by 4 except 1900 is a leap year.
struct CalendarDate {
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;
};
// 0 for an invalid date or one outside 1 January 1900 .. 4 June 2079.
uint16_t DateToWord(const CalendarDate& date);
// False (and a zero date) for 0 and numbers above 65,534.
bool WordToDate(uint32_t day_number, CalendarDate* date);

// Copies `text` into `buffer`, replacing each "?" token outside strings and
// comments by a space, its number (from 1) formatted with `format`, and a
// space. The format must hold exactly one integer conversion (d, i, u, x, X
// or o with flags, width and precision) and may hold "%%"; anything else is
// refused, so a caller's format can never read other arguments. Gives 0, -2
// for a refused format or a buffer too small (nothing written past `size`).
int32_t SubstParm(const char* text, int32_t length, const char* format, char* buffer, int32_t size,
                  int32_t* length_out);

}  // namespace nxc
