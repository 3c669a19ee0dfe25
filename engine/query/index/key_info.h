#pragma once
// Key information: what every query operation needs to know of an element it
// searches, sorts or groups by, and the value order of keys.
//
// Key numbers are element numbers (from 1: fields, then groups and
// substrings). Key 0 is the record number itself: type 6 (24-bit unsigned),
// length 3, unique, with no index.
//
// Key type decides the comparison: a field compares by its element type; a
// group of `char` fields only compares as one text (type 0); any other group
// compares field by field, each by its own type (kGroupKeyType, 12); a
// substring always compares as text (type 0).
//
// Mask byte: in a table with a crypto key, the block directory and the value
// array of key k's index are XORed with a byte derived from the crypto token
// (KeyMask). This is an obfuscation feature of the file format, not a
// protection.
//
// Thread rules: pure functions over a schema.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/table/password_token.h"
#include "engine/table/schema.h"

namespace nx::query {

inline constexpr int kGroupKeyType = 12;
inline constexpr uint32_t kMaxKeyLength = 384;

struct KeyPart {
  table::ElementType type;
  uint32_t width;
};

struct KeyInfo {
  int number = 0;          // the element number; negative when the element is no key
  uint32_t length = 0;     // the key's width in bytes
  uint32_t offset = 0;     // offset of the value in the stored record (3-byte header included)
  table::ElementKind kind = table::ElementKind::kField;
  int type = 0;            // 0..11, or kGroupKeyType
  table::KeyKind key = table::KeyKind::kNone;
  bool counted = false;
  bool null_allowed = false;
  uint8_t mask = 0;
  // The field's type and NULL character (fields only; NULL tests).
  table::ElementType field_type = table::ElementType::kChar;
  uint8_t null_char = table::kNullCharOem;
  // kGroupKeyType: the group's fields in order.
  std::vector<KeyPart> parts;

  bool has_index() const { return number > 0 && key != table::KeyKind::kNone; }
  bool unique() const {
    return key == table::KeyKind::kUnique || key == table::KeyKind::kAutoincrement;
  }
  // Text keys take zero-terminated search values padded with blanks.
  bool is_text() const;
  // True when the value is the NULL of a NULL-allowed field.
  bool IsNullValue(std::span<const uint8_t> value) const;
};

// Key information of element n (0: the record number). -20 above the element count.
StatusOr<KeyInfo> GetKeyInfo(const table::TableSchema& schema,
                             const table::PasswordToken& crypto_token, int n);

// Orders two values of a key (each key.length bytes): negative, zero, positive.
int CompareKeys(const KeyInfo& key, std::span<const uint8_t> a, std::span<const uint8_t> b);

// The mask byte of key k for a crypto token (0 without a crypto key).
uint8_t KeyMask(const table::PasswordToken& crypto_token, int k);

}  // namespace nx::query
