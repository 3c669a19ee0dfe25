#pragma once
// The description file (file type 0, N.NXB): a 48-byte header followed by one
// 16-byte StoredElement per element, fields first, then groups and substrings.
//
//   OFFSET SIZE FIELD
//        0   10 file header, type 0
//       10    2 element count (fields, groups and substrings), 1 to 4095
//       12    2 field count
//       14    2 key count: elements whose key kind is not 0
//       16    2 record length: the sum of the field widths
//       18    8 password token of the crypto key
//       26    8 password token of the read password
//       34    8 password token of the write password
//       42    1 character set: 0xA0 Windows (ANSI), 0 DOS (OEM)
//       43    5 zero
//
// Thread rules: pure functions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/table/element_record.h"
#include "engine/table/file_header.h"
#include "engine/table/password_token.h"

namespace nx::table {

inline constexpr int kMaxElements = 4095;
inline constexpr uint8_t kCharsetAnsi = 0xA0;
inline constexpr uint8_t kCharsetOem = 0x00;

struct DescriptionHeader {
  static constexpr size_t kSize = 48;
  static constexpr size_t kOffElementCount = 10, kOffFieldCount = 12, kOffKeyCount = 14,
                          kOffRecordLength = 16, kOffCryptoToken = 18, kOffReadToken = 26,
                          kOffWriteToken = 34, kOffCharset = 42, kOffReserved = 43;
  static_assert(kOffReserved + 5 == kSize, "fields must cover the header exactly");

  uint16_t element_count = 0;
  uint16_t field_count = 0;
  uint16_t key_count = 0;
  uint16_t record_length = 0;
  PasswordToken crypto_token{};
  PasswordToken read_token{};
  PasswordToken write_token{};
  uint8_t charset = kCharsetOem;

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  // Checks the file header (-39, -53, -52) and then reads the fields. Input
  // shorter than 48 bytes with a good file header gives -54.
  static StatusOr<DescriptionHeader> Decode(std::span<const uint8_t> in);
};

}  // namespace nx::table
