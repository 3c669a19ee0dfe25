#pragma once
// Test data shared by the table and record tests: a table with one field of
// each of the twelve types, a group and a substring, and the bytes of its
// description file with the crypto key "Key", the read password "Rd" and the
// write password "Writer12345", worked out by hand from the file format.

#include <vector>

#include "engine/table/element_record.h"

namespace nx::table {

inline CallerElement El(const char* name, uint8_t kind, uint8_t type, uint16_t width, uint8_t flags,
                        uint16_t offset = 0) {
  CallerElement e;
  e.name = name;
  e.kind = kind;
  e.type = type;
  e.width = width;
  e.flags = flags;
  e.offset = offset;
  return e;
}

// One field of each of the twelve types, a group and a substring.
inline std::vector<CallerElement> SampleRequest() {
  return {
      El("Name", 0, 0, 10, 0x81),  El("Raw", 0, 1, 4, 0x00),      El("B", 0, 2, 99, 0x00),
      El("I", 0, 3, 0, 0x80),      El("W", 0, 4, 0, 0x42),        El("D", 0, 5, 0, 0x00),
      El("N", 0, 6, 0, 0x00),      El("L", 0, 7, 0, 0x80),        El("Id", 0, 8, 0, 0x83),
      El("F", 0, 9, 0, 0x00),      El("C", 0, 10, 0, 0x00),       El("Dbl", 0, 11, 0, 0x80),
      El("Grp", 1, 0, 2, 0x01, 3), El("Sub-1", 2, 3, 2, 0x01, 1),
  };
}

// Tokens: "Key" -> FF 71 64 F0 91 DF D7 B2, "Rd" -> 73 F1 CA F0 91 DF D7 B2,
// "Writer12345" (first 8 characters) -> 71 7A 44 D4 97 D0 6D 94.
inline const char kGoldenDescription[] =
    // header: magic, version 1, revision 2, type 0
    "4E 6F 72 76 65 78 00 01 02 00"
    // 14 elements, 12 fields, 5 keys, record length 52
    "0E 00 0C 00 05 00 34 00"
    "FF 71 64 F0 91 DF D7 B2"  // crypto key token
    "73 F1 CA F0 91 DF D7 B2"  // read password token
    "71 7A 44 D4 97 D0 6D 94"  // write password token
    "A0 00 00 00 00 00"        // Windows character set, reserved
    // name (10)                     kinds aux  first/flags width
    "4E 61 6D 65 00 00 00 00 00 00   10    00   00 01      0A 00"   // Name char 10 key 1 NULL
    "52 61 77 00 00 00 00 00 00 00   01    00   00 00      04 00"   // Raw array 4
    "42 00 00 00 00 00 00 00 00 00   02    00   00 00      01 00"   // B byte
    "49 00 00 00 00 00 00 00 00 00   03    00   00 01      02 00"   // I int NULL
    "57 00 00 00 00 00 00 00 00 00   24    00   00 02      02 00"   // W word unique incremental
    "44 00 00 00 00 00 00 00 00 00   05    00   00 00      02 00"   // D date
    "4E 00 00 00 00 00 00 00 00 00   06    00   00 00      03 00"   // N number
    "4C 00 00 00 00 00 00 00 00 00   07    00   00 01      04 00"   // L long NULL
    "49 64 00 00 00 00 00 00 00 00   38    00   00 00      04 00"   // Id dword autoincrement
    "46 00 00 00 00 00 00 00 00 00   09    00   00 00      04 00"   // F float
    "43 00 00 00 00 00 00 00 00 00   0A    00   00 00      08 00"   // C currency
    "44 62 6C 00 00 00 00 00 00 00   0B    00   00 01      08 00"   // Dbl double NULL
    "47 72 70 00 00 00 00 00 00 00   50    03   02 00      02 00"   // Grp: fields 3-4, width 3
    "53 75 62 5F 31 00 00 00 00 00   90    03   00 00      01 00";  // Sub_1: field 1, from 2, 3

}  // namespace nx::table
