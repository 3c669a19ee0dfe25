/*
 * Formats printf-style text into a 256-byte buffer, so longer results are cut to 255 characters.
 * An encoding error gives empty text.
 */
#include "client/wire/status.h"

#include <cstdarg>
#include <cstdio>

namespace nxc {

std::string Format(const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(buf);
}

}  // namespace nxc
