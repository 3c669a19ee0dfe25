#pragma once
// The dBASE file of the exchange operations (dBASE III layout), little-endian.
//
// File header, 32 bytes:
//   OFFSET SIZE FIELD
//        0    1 version: 3 (read: any dBASE III/IV version byte whose low
//               three bits are 3, e.g. 0x83 with a memo file)
//        1    3 date of writing: year less 1900, month, day
//        4    4 number of records
//        8    2 header length: 32 x (number of fields) + 33
//       10    2 record length: 1 + the sum of the field widths
//       12   17 zero
//       29    1 language driver: the code page of the text (0x65 or 0x26:
//               866, 0xC9: 1251; 0: not declared)
//       30    2 zero
// Field descriptor, 32 bytes each, after the header:
//        0   11 name, at most 10 characters, upper case, zero-padded
//       11    1 type letter (C, N, F, D, L, M, ...)
//       12    4 zero
//       16    1 width (a C field: bytes 16-17 are its 16-bit width)
//       17    1 decimals
//       18   14 zero
// Then 0x0D (the last byte of the header), the records (a deletion mark,
// ' ' or '*', and the fields at their widths), and one 0x1A.
//
// Checks of a file read (all before anything else is done with it): a file
// shorter than its header, a descriptor list without its 0x0D, a header
// length or record length that disagrees with the descriptors, a field of
// width 0, or a file length that is neither header length + records x record
// length nor that plus one give kIoError (the caller records system code 38
// on the file); 2,047 fields or more give kTooManyFields (-64); a record
// longer than 65,535 bytes kRecordTooLong (-63).
//
// Thread rules: pure functions.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/status.h"

namespace nx::exchange {

inline constexpr size_t kDbaseHeaderSize = 32;
inline constexpr size_t kDbaseFieldSize = 32;
inline constexpr int kDbaseMaxFields = 2046;
inline constexpr uint8_t kDbaseHeaderEnd = 0x0D;
inline constexpr uint8_t kDbaseFileEnd = 0x1A;
inline constexpr uint8_t kLanguageDriver866 = 0x65;
inline constexpr uint8_t kLanguageDriver1251 = 0xC9;

struct DbaseField {
  std::string name;
  char type = 'C';
  uint32_t width = 0;
  uint8_t decimals = 0;
  uint32_t offset = 0;  // in the record, after the deletion mark
};

// What the file declares about its text.
enum class DeclaredPage { kNone, kOem, kAnsi };

struct DbaseHeader {
  uint8_t version = 3;
  uint8_t year = 0, month = 1, day = 1;  // date of writing (year less 1900)
  uint32_t records = 0;
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  uint8_t language_driver = 0;
  std::vector<DbaseField> fields;

  DeclaredPage page() const;
  // Header, descriptors and the 0x0D byte (header_length and record_length
  // computed from the fields). Widths above 255 of C fields use byte 17.
  std::vector<uint8_t> Encode() const;
  // The header length a file's first 32 bytes give (0 when too short).
  static uint32_t HeaderLengthOf(std::span<const uint8_t> first);
  // Decodes and checks |header| (the file's first header_length bytes, or
  // fewer when the file is shorter) against |file_length|.
  static StatusOr<DbaseHeader> Decode(std::span<const uint8_t> header, uint64_t file_length);
};

}  // namespace nx::exchange
