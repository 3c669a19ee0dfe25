#pragma once
// The two records that describe one element (field, group or substring): the
// 16-byte record of the description file and the 18-byte record exchanged
// with callers. Both codecs read and write every byte at its named offset.
//
// Thread rules: pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/table/element_types.h"

namespace nx::table {

enum class ElementKind : uint8_t { kField = 0, kGroup = 1, kSubstring = 2 };

enum class KeyKind : uint8_t {
  kNone = 0,
  kDuplicates = 1,
  kUnique = 2,
  kAutoincrement = 3,  // a unique dword key whose values the engine assigns
};

inline constexpr size_t kMaxNameLength = 10;

// One element as the description file holds it (16 bytes):
//
//   OFFSET SIZE FIELD
//        0   10 name, zero-padded
//       10    1 bits 0-3 type code (fields; 0 for groups and substrings),
//               bits 4-5 key kind, bits 6-7 element kind (3 is invalid)
//       11    1 group: total width of its fields (low 8 bits);
//               substring: its length; field: 0
//       12    2 group or substring: index (from 0) of its first or only field.
//               Field: byte 12 is 0, byte 13 holds the flags
//               (bit 0 NULL allowed, bit 1 incremental key)
//       14    2 field: width; group: number of fields; substring: start (from 0)
struct StoredElement {
  static constexpr size_t kSize = 16;
  static constexpr size_t kOffName = 0, kOffKinds = 10, kOffAux = 11, kOffFirst = 12,
                          kOffFlags = 13, kOffWidth = 14;
  static_assert(kOffWidth + 2 == kSize, "fields must cover the record exactly");
  static constexpr uint8_t kFlagNullAllowed = 0x01, kFlagIncremental = 0x02;

  std::string name;
  ElementKind kind = ElementKind::kField;
  uint8_t type_code = 0;
  KeyKind key = KeyKind::kNone;
  uint8_t aux = 0;          // byte 11
  uint16_t first = 0;       // groups and substrings
  uint8_t field_flags = 0;  // fields
  uint16_t width = 0;       // field width / group count / substring start

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  // Element kind 3 gives kInvalidElementDescription (-17); input shorter than
  // 16 bytes gives kDescriptionCorrupted (-54).
  static StatusOr<StoredElement> Decode(std::span<const uint8_t> in);
};

// One element as callers pass and receive it (18 bytes):
//
//   OFFSET SIZE FIELD
//        0    2 field: width (set by the engine for types 2 to 11);
//               group: number of its fields; substring: start (from 1)
//        2    2 field: offset in the record (from 0, written back at creation);
//               group or substring: number (from 1) of its first or only field
//        4    1 element kind: 0 field, 1 group, 2 substring
//        5    1 field: type code; group: total width (filled on output);
//               substring: length
//        6    1 flags: bits 0-1 key kind, bit 6 incremental key, bit 7 NULL allowed
//        7   11 name: up to 10 characters and a zero byte
struct CallerElement {
  static constexpr size_t kSize = 18;
  static constexpr size_t kOffWidth = 0, kOffOffset = 2, kOffKind = 4, kOffType = 5, kOffFlags = 6,
                          kOffName = 7;
  static_assert(kOffName + 11 == kSize, "fields must cover the record exactly");
  static constexpr uint8_t kFlagKeyMask = 0x03, kFlagIncremental = 0x40, kFlagNullAllowed = 0x80;

  uint16_t width = 0;
  uint16_t offset = 0;
  uint8_t kind = 0;  // raw: validated where the element is used
  uint8_t type = 0;
  uint8_t flags = 0;
  std::string name;

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  static CallerElement Decode(std::span<const uint8_t, kSize> in);
};

// The name a new element gets: at most 10 characters; a first character that
// is not a letter or "_", and any later one that is not a letter, digit or
// "_", becomes "_". Bytes 0x80 and above count as letters (the code pages'
// national letters).
std::string SanitizeName(std::string_view name);

}  // namespace nx::table
