#pragma once
// The twelve element types of the engine: their codes, fixed widths, empty
// values, NULL encodings, value order and domains.
//
// All multi-byte values are little-endian. A field of type 0 (`char`) or 1
// (`array`) takes the width its table gives; types 2 to 11 have a fixed width.
//
// NULL encodings (the canonical NULL of a field is its empty value with the
// encoding written over it):
//   char      first byte = the table's NULL character (255; 160 in tables kept
//             in the Windows character set)
//   array     last byte 255
//   byte      255            int   0x8000         word, date  0xFFFF
//   number    FF FF FF       long  0x80000000     dword       0xFFFFFFFF
//   float     0x80000000 (negative zero)
//   currency, double   0x8000000000000000 (negative zero)
//
// Thread rules: pure functions.

#include <cstddef>
#include <cstdint>
#include <span>

namespace nx::table {

enum class ElementType : uint8_t {
  kChar = 0,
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

inline constexpr int kElementTypeCount = 12;

// NULL character of `char` fields: 255 in DOS (OEM) tables, 160 in Windows ones.
inline constexpr uint8_t kNullCharOem = 0xFF;
inline constexpr uint8_t kNullCharAnsi = 0xA0;

// Fields wider than this carry no key kind or flag and are not domain-checked.
inline constexpr uint32_t kMaxKeyWidth = 384;

inline bool IsValidTypeCode(int code) { return code >= 0 && code < kElementTypeCount; }

// The fixed width of types 2..11; 0 for `char` and `array` (their width is given).
uint32_t FixedWidth(ElementType type);

// The width a field of this type has when the caller asks for `given`.
inline uint32_t EffectiveWidth(ElementType type, uint32_t given) {
  uint32_t fixed = FixedWidth(type);
  return fixed != 0 ? fixed : given;
}

// Writes the empty value (spaces for `char`, zeros otherwise) over the field.
void FillEmpty(ElementType type, std::span<uint8_t> field);

// Writes the canonical NULL over the field: the empty value with the type's
// NULL encoding; `null_char` is the first byte of a NULL `char`.
void FillNull(ElementType type, uint8_t null_char, std::span<uint8_t> field);

// True when the field holds a value that counts as NULL: for `char` and `byte`
// a first byte equal to `null_char` (always 255 for `byte`), for `array` a last
// byte of 255, for the others exactly the encoding. An empty span is not NULL.
bool IsNull(ElementType type, uint8_t null_char, std::span<const uint8_t> field);

// True when the value lies in its domain: a field that does not allow NULL must
// not hold its NULL encoding; a `float` never holds 0x7FFFFFFF; a `currency`
// or `double` never holds 0x7FFFFFFFFFFFFFFF; a `currency` that does not allow
// NULL also not all ones. Fields wider than kMaxKeyWidth are always in domain.
bool InDomain(ElementType type, uint8_t null_char, bool null_allowed,
              std::span<const uint8_t> field);

// Orders two values of one type: negative, zero or positive. `char` and
// `array` compare byte by byte (unsigned); the others as the numbers they hold.
int CompareValues(ElementType type, std::span<const uint8_t> a, std::span<const uint8_t> b);

// The largest value an incremental key of this type may reach (types 2..8);
// 0 for other types.
int64_t IncrementalLimit(ElementType type);

// The value of a field of types 2..8 as a number, for incremental keys.
int64_t LoadCounter(ElementType type, std::span<const uint8_t> field);
void StoreCounter(ElementType type, int64_t value, std::span<uint8_t> field);

}  // namespace nx::table
