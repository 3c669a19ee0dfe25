#pragma once
// A field as NXTABLECREATE takes it, for the tests, fault campaigns and
// benchmarks that create tables through the exports.

#include <cstdint>
#include <cstring>

#include "nxcore.h"

namespace nx::testing {

inline TNxElement Field(const char* name, uint8_t type, uint16_t width, uint8_t flags) {
  TNxElement e;
  std::memset(&e, 0, sizeof e);
  e.Width = width;
  e.Type = type;
  e.Flags = flags;
  std::strncpy(e.Name, name, sizeof e.Name - 1);
  return e;
}

}  // namespace nx::testing
