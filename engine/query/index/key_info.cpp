/*
 * Turns an element number of a parsed schema into a KeyInfo: where the element's bytes sit in a
 * stored record, how wide they are, how to compare them and which mask byte it carries.
 * CompareKeys then orders two key values with that KeyInfo. Element 0 is a 3-byte record prefix,
 * numbers 1 through the field count are plain fields, and higher numbers index key_elements. The
 * mask comes from KeyMask, which mixes one byte of the password token with the element number.
 */
#include "engine/query/index/key_info.h"

#include <cstring>

#include "engine/base/byte_order.h"

namespace nx::query {

using table::ElementKind;
using table::ElementType;

namespace {

// The fixed table the key masks are derived with (writer and reader share it).
constexpr uint8_t kMaskTable[8] = {0x5A, 0xC3, 0x96, 0x3C, 0xA5, 0x69, 0x0F, 0xE1};

}  // namespace

// Substrings and all-char groups count as text, and so does a char field; a field of another type
// with type 0 does not.
bool KeyInfo::is_text() const { return type == 0 && (kind != ElementKind::kField ||
                                                     field_type == ElementType::kChar); }

bool KeyInfo::IsNullValue(std::span<const uint8_t> value) const {
  // GetKeyInfo makes number negative for elements with no key kind, so only keyed fields that
  // allow nulls can report a null value.
  return kind == ElementKind::kField && null_allowed && number > 0 &&
         table::IsNull(field_type, null_char, value);
}

uint8_t KeyMask(const table::PasswordToken& token, int k) {
  // A token of all zero bytes gives mask 0 for every element.
  if (table::IsZeroToken(token)) return 0;
  unsigned u = static_cast<unsigned>(k);
  unsigned mix = u + (u >> 8);
  // The position and the rotation both come from the element number. For example, k = 300 gives
  // mix 301, position 5 and a rotation of 150 % 8 = 6.
  unsigned p = mix % 8;
  unsigned rot = (mix >> 1) % 8;
  uint8_t b = token[p];
  uint8_t rotated = static_cast<uint8_t>(rot == 0 ? b : ((b >> rot) | (b << (8 - rot))));
  // The token byte is rotated right by rot bits and then XORed with the table entry at the same
  // position, unless it already equals that entry.
  return rotated == kMaskTable[p] ? rotated : static_cast<uint8_t>(rotated ^ kMaskTable[p]);
}

StatusOr<KeyInfo> GetKeyInfo(const table::TableSchema& s, const table::PasswordToken& token,
                             int n) {
  if (n < 0 || static_cast<size_t>(n) > s.element_count()) return Status(Code::kInvalidKeyNumber);
  KeyInfo k;
  // Element 0 is the 3-byte numeric unique prefix at offset 0, and it gets no mask.
  if (n == 0) {
    k.number = 0;
    k.length = 3;
    k.offset = 0;
    k.type = static_cast<int>(ElementType::kNumber);
    k.field_type = ElementType::kNumber;
    k.key = table::KeyKind::kUnique;
    return k;
  }
  size_t e = static_cast<size_t>(n);
  if (e <= s.fields.size()) {
    const table::FieldInfo& f = s.fields[e - 1];
    k.length = f.width;
    // Field offsets are shifted by 3 because the record prefix comes first.
    k.offset = 3 + f.offset;
    k.kind = ElementKind::kField;
    k.type = static_cast<int>(f.type);
    k.key = f.key;
    k.counted = f.incremental;
    k.null_allowed = f.null_allowed;
    k.field_type = f.type;
    k.null_char = f.null_char;
  } else {
    const table::KeyElementInfo& g = s.key_elements[e - 1 - s.fields.size()];
    const table::FieldInfo& first = s.fields[g.first_field];
    k.length = g.width;
    k.kind = g.kind;
    k.key = g.key;
    k.null_char = first.null_char;
    if (g.kind == ElementKind::kSubstring) {
      k.offset = 3 + first.offset + g.start;
      k.type = 0;
    } else {
      k.offset = 3 + first.offset;
      bool all_text = true;
      for (uint32_t i = 0; i < g.count; ++i) {
        const table::FieldInfo& f = s.fields[g.first_field + i];
        k.parts.push_back({f.type, f.width});
        all_text = all_text && f.type == ElementType::kChar;
      }
      // Groups made only of char fields are compared as one byte string, so their parts are
      // dropped. Any other group keeps one typed part per field for CompareKeys.
      k.type = all_text ? 0 : kGroupKeyType;
      if (all_text) k.parts.clear();
    }
  }
  // A negative number marks an element with no key kind.
  k.number = k.key == table::KeyKind::kNone ? -n : n;
  k.mask = KeyMask(token, n);
  return k;
}

// Both values must hold at least key.length bytes, or for a group the sum of its part widths.
int CompareKeys(const KeyInfo& key, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (key.type == kGroupKeyType) {
    size_t at = 0;
    for (const KeyPart& p : key.parts) {
      int c = table::CompareValues(p.type, a.subspan(at, p.width), b.subspan(at, p.width));
      if (c != 0) return c;
      at += p.width;
    }
    return 0;
  }
  // Types 0 and 1 compare as raw bytes, and the memcmp result is folded to -1, 0 or 1.
  if (key.type <= 1) {
    int c = std::memcmp(a.data(), b.data(), key.length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return table::CompareValues(static_cast<ElementType>(key.type), a.first(key.length),
                              b.first(key.length));
}

}  // namespace nx::query
