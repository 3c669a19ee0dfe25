/*
 * Codecs of the 16-byte stored element record and the 18-byte caller element record. Both use
 * NameFrom and NameTo for zero-padded names. SanitizeName builds the name a new element gets.
 */
#include "engine/table/element_record.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"

namespace nx::table {
namespace {

// Reading stops at the first zero or after max bytes, so a 10-character name with no terminator is
// still read whole.
std::string NameFrom(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void NameTo(uint8_t* p, size_t room, const std::string& name) {
  std::memset(p, 0, room);
  // At most 10 bytes are copied after zero-filling. With a room of 11, as in CallerElement, the
  // last byte always stays zero as the terminator.
  std::memcpy(p, name.data(), std::min(name.size(), kMaxNameLength));
}

bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80 || c == '_';
}

}  // namespace

void StoredElement::EncodeTo(std::span<uint8_t, kSize> out) const {
  NameTo(out.data() + kOffName, kMaxNameLength, name);
  uint8_t code = kind == ElementKind::kField ? static_cast<uint8_t>(type_code & 0x0F) : 0;
  // Bits 0-3 hold the type code, bits 4-5 the key kind and bits 6-7 the element kind. For example,
  // a field of type 3 with a unique key gives 0x03 | 0x20 = 0x23.
  out[kOffKinds] = static_cast<uint8_t>(code | (static_cast<uint8_t>(key) & 3) << 4 |
                                        (static_cast<uint8_t>(kind) & 3) << 6);
  out[kOffAux] = kind == ElementKind::kField ? 0 : aux;
  if (kind == ElementKind::kField) {
    // For fields, byte 12 is forced to 0 and only byte 13 carries the flags; groups and substrings
    // use both bytes for first.
    out[kOffFirst] = 0;
    out[kOffFlags] = field_flags;
  } else {
    StoreLe16(out.data() + kOffFirst, first);
  }
  StoreLe16(out.data() + kOffWidth, width);
}

StatusOr<StoredElement> StoredElement::Decode(std::span<const uint8_t> in) {
  if (in.size() < kSize) return Status(Code::kDescriptionCorrupted);
  StoredElement e;
  e.name = NameFrom(in.data() + kOffName, kMaxNameLength);
  uint8_t kinds = in[kOffKinds];
  // Kind 3 is rejected before the cast, so a decoded ElementKind never holds 3.
  if ((kinds >> 6) == 3) return Status(Code::kInvalidElementDescription);
  e.kind = static_cast<ElementKind>(kinds >> 6);
  e.key = static_cast<KeyKind>((kinds >> 4) & 3);
  // The low 4 bits are kept for groups and substrings as well, even though their encoder writes 0
  // there.
  e.type_code = kinds & 0x0F;
  e.aux = in[kOffAux];
  if (e.kind == ElementKind::kField) {
    e.field_flags = in[kOffFlags];
  } else {
    e.first = LoadLe16(in.data() + kOffFirst);
  }
  e.width = LoadLe16(in.data() + kOffWidth);
  return e;
}

void CallerElement::EncodeTo(std::span<uint8_t, kSize> out) const {
  StoreLe16(out.data() + kOffWidth, width);
  StoreLe16(out.data() + kOffOffset, offset);
  out[kOffKind] = kind;
  out[kOffType] = type;
  out[kOffFlags] = flags;
  NameTo(out.data() + kOffName, 11, name);
}

CallerElement CallerElement::Decode(std::span<const uint8_t, kSize> in) {
  CallerElement e;
  e.width = LoadLe16(in.data() + kOffWidth);
  e.offset = LoadLe16(in.data() + kOffOffset);
  e.kind = in[kOffKind];
  e.type = in[kOffType];
  e.flags = in[kOffFlags];
  // The name is read from at most 10 of its 11 bytes, matching what NameTo writes.
  e.name = NameFrom(in.data() + kOffName, kMaxNameLength);
  return e;
}

std::string SanitizeName(std::string_view name) {
  std::string out(name.substr(0, kMaxNameLength));
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // A digit is accepted only after the first position. For example, "9a-b" becomes "_a_b".
    bool ok = IsLetter(c) || (i > 0 && c >= '0' && c <= '9');
    if (!ok) out[i] = '_';
  }
  return out;
}

}  // namespace nx::table
