#pragma once
// In-memory records the client state hands to callers by pointer. Their
// layout is the public header's NXSRVRESULTS and NXSRVVALUE (api/abi_checks.cpp
// asserts that the two agree field by field).

#include <cstdint>

namespace nxc {

// The thread's last record count followed by its last completion code.
struct ResultsRecord {
  int32_t rec_count = 0;
  int16_t completion_code = 0;
  int16_t reserved = 0;
};

// Types of the typed return value: -1 none, 0 text, 1 array, 2..11 the engine
// element types (byte, int, word, date, number, long, dword, float, currency, double).
enum ValueType : int16_t {
  kNone = -1,
  kText = 0,
  kArray = 1,
  kByte = 2,
  kInt = 3,
  kWord = 4,
  kDate = 5,
  kNumber = 6,
  kLong = 7,
  kDword = 8,
  kFloat = 9,
  kCurrency = 10,
  kDouble = 11,
};

struct ValueRecord {
  int16_t type = kNone;
  uint16_t length = 0;
  uint32_t reserved = 0;
  union {
    uint8_t bytes[8];
    char* text;
    uint8_t* array;
  } value{};
};

static_assert(sizeof(ResultsRecord) == 8);
static_assert(sizeof(ValueRecord) == 16);

}  // namespace nxc
