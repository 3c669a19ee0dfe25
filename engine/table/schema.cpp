/*
 * Builds, checks and converts a table schema, in which all fields come before all groups and
 * substrings. SchemaFromRequest walks the caller's records in order, lays fields out at
 * consecutive offsets and writes widths, offsets and group widths back into those records.
 * SchemaFromDescription rebuilds a schema from decoded stored records and checks it against the
 * header's counts. Both check groups and substrings through ValidKeyElement. The schema methods
 * count keys and turn it back into caller records, stored records or a header.
 */
#include "engine/table/schema.h"

#include <algorithm>

namespace nx::table {
namespace {

// Only char and array fields count as text: a substring needs one, and a group of more than
// kGroupWideFieldLimit fields needs all its members to be text.
bool IsText(ElementType t) { return t == ElementType::kChar || t == ElementType::kArray; }

// Checks a group or substring against the field table (shared by creation,
// which reports -17, and opening, which reports -54).
bool ValidKeyElement(const TableSchema& s, KeyElementInfo& k) {
  size_t nf = s.fields.size();
  if (k.kind == ElementKind::kGroup) {
    // first_field < nf is tested first, so nf - first_field cannot wrap, and comparing count with
    // it avoids overflowing first_field + count.
    if (k.count < 1 || k.first_field >= nf || k.count > nf - k.first_field) return false;
    uint32_t total = 0;
    bool all_text = true;
    for (uint32_t i = 0; i < k.count; ++i) {
      const FieldInfo& f = s.fields[k.first_field + i];
      total += f.width;
      all_text = all_text && IsText(f.type);
      // Tested after each addition, so the loop stops at the first member that takes the total
      // past kMaxKeyWidth.
      if (total > kMaxKeyWidth) return false;
    }
    if (k.count > kGroupWideFieldLimit && !all_text) return false;
    // Any group width already in k is replaced by this sum. In the sample, fields B (1 byte) and I
    // (2 bytes) give 3.
    k.width = total;
    return true;
  }
  if (k.first_field >= nf) return false;
  const FieldInfo& f = s.fields[k.first_field];
  if (!IsText(f.type) || k.width < 1) return false;
  // Written as subtractions to avoid overflow. With a 10-byte field, start 1 and length 3 pass, as
  // the sample Sub-1 does; start 8 and length 3 fail.
  return k.start < f.width && k.width <= f.width - k.start;
}

}  // namespace

int TableSchema::key_count() const {
  int n = 0;
  for (const auto& f : fields) n += f.key != KeyKind::kNone;
  for (const auto& k : key_elements) n += k.key != KeyKind::kNone;
  return n;
}

int TableSchema::unique_key_count() const {
  int n = 0;
  // Autoincrement fields count as unique keys too.
  for (const auto& f : fields) n += f.key == KeyKind::kUnique || f.key == KeyKind::kAutoincrement;
  for (const auto& k : key_elements) n += k.key == KeyKind::kUnique;
  return n;
}

int TableSchema::incremental_key_count() const {
  int n = 0;
  for (const auto& f : fields) n += f.incremental;
  return n;
}

int TableSchema::group_count() const {
  int n = 0;
  for (const auto& k : key_elements) n += k.kind == ElementKind::kGroup;
  return n;
}

int TableSchema::substring_count() const {
  return static_cast<int>(key_elements.size()) - group_count();
}

CallerElement TableSchema::ToCaller(size_t n, bool with_name) const {
  CallerElement c;
  // n counts from 1 over fields, then key elements; 0 or a number past the end gives a default
  // record.
  if (n == 0 || n > element_count()) return c;
  if (n <= fields.size()) {
    const FieldInfo& f = fields[n - 1];
    c.width = static_cast<uint16_t>(f.width);
    c.offset = static_cast<uint16_t>(f.offset);
    c.kind = static_cast<uint8_t>(ElementKind::kField);
    c.type = static_cast<uint8_t>(f.type);
    // The key kind sits in the low bits, the layout SchemaFromRequest reads back through
    // kFlagKeyMask.
    c.flags = static_cast<uint8_t>(static_cast<uint8_t>(f.key) |
                                   (f.incremental ? CallerElement::kFlagIncremental : 0) |
                                   (f.null_allowed ? CallerElement::kFlagNullAllowed : 0));
    if (with_name) c.name = f.name;
    return c;
  }
  const KeyElementInfo& k = key_elements[n - 1 - fields.size()];
  c.kind = static_cast<uint8_t>(k.kind);
  c.flags = static_cast<uint8_t>(k.key);
  // Key elements go back in caller form, numbered from 1: offset is the first field, width the
  // group's count or the substring's start, and type the total width or length.
  c.offset = static_cast<uint16_t>(k.first_field + 1);
  if (k.kind == ElementKind::kGroup) {
    c.width = static_cast<uint16_t>(k.count);
    c.type = static_cast<uint8_t>(k.width);
  } else {
    c.width = static_cast<uint16_t>(k.start + 1);
    c.type = static_cast<uint8_t>(k.width);
  }
  if (with_name) c.name = k.name;
  return c;
}

std::vector<StoredElement> TableSchema::ToStored() const {
  std::vector<StoredElement> out;
  out.reserve(element_count());
  for (const auto& f : fields) {
    StoredElement e;
    e.name = f.name;
    e.kind = ElementKind::kField;
    e.type_code = static_cast<uint8_t>(f.type);
    e.key = f.key;
    e.field_flags = static_cast<uint8_t>((f.null_allowed ? StoredElement::kFlagNullAllowed : 0) |
                                         (f.incremental ? StoredElement::kFlagIncremental : 0));
    e.width = static_cast<uint16_t>(f.width);
    out.push_back(e);
  }
  for (const auto& k : key_elements) {
    StoredElement e;
    e.name = k.name;
    e.kind = k.kind;
    e.key = k.key;
    e.first = static_cast<uint16_t>(k.first_field);
    e.aux = static_cast<uint8_t>(k.width);
    // Stored records number from 0: first is the field index, aux the width or length, and width
    // the group count or substring start. No offsets are kept; reading recomputes them.
    e.width = static_cast<uint16_t>(k.kind == ElementKind::kGroup ? k.count : k.start);
    out.push_back(e);
  }
  return out;
}

DescriptionHeader TableSchema::MakeHeader() const {
  DescriptionHeader h;
  h.element_count = static_cast<uint16_t>(element_count());
  h.field_count = static_cast<uint16_t>(fields.size());
  h.key_count = static_cast<uint16_t>(key_count());
  h.record_length = static_cast<uint16_t>(record_length);
  h.charset = windows_charset ? kCharsetAnsi : kCharsetOem;
  return h;
}

StatusOr<TableSchema> SchemaFromRequest(std::vector<CallerElement>& elements,
                                        bool windows_charset) {
  // -64 for an empty request or more than kMaxElements elements.
  if (elements.empty() || elements.size() > static_cast<size_t>(kMaxElements))
    return Status(Code::kTooManyFields);
  TableSchema s;
  s.windows_charset = windows_charset;
  uint64_t length = 0;
  for (CallerElement& c : elements) {
    if (c.kind > 2) return Status(Code::kInvalidElementDescription);
    auto kind = static_cast<ElementKind>(c.kind);
    auto key = static_cast<KeyKind>(c.flags & CallerElement::kFlagKeyMask);
    if (kind == ElementKind::kField) {
      // A field after a key element is refused, since key elements name fields by index and
      // element numbers count fields first.
      if (!s.key_elements.empty() || !IsValidTypeCode(c.type))
        return Status(Code::kInvalidElementDescription);
      FieldInfo f;
      f.name = SanitizeName(c.name);
      f.type = static_cast<ElementType>(c.type);
      f.width = EffectiveWidth(f.type, c.width);
      if (key == KeyKind::kAutoincrement) {
        if (f.type != ElementType::kDword) return Status(Code::kInvalidElementDescription);
        if (s.autoinc_field < 0) {
          s.autoinc_field = static_cast<int>(s.fields.size());
        } else {
          // Only the first dword autoincrement field keeps the kind; a later one is turned into a
          // plain unique key.
          key = KeyKind::kUnique;
        }
      }
      if (f.width == 0 || f.width > kMaxFieldWidth) return Status(Code::kInvalidElementDescription);
      bool any_flag =
          key != KeyKind::kNone ||
          (c.flags & (CallerElement::kFlagIncremental | CallerElement::kFlagNullAllowed));
      // Checked with the key already demoted, so a wide field is refused for any key kind or flag.
      if (f.width > kMaxKeyWidth && any_flag) return Status(Code::kKeyElementTooLong);
      f.key = key;
      // In the sample, Id (flags 0x83) loses its NULL flag, while I (flags 0x80) keeps it.
      f.null_allowed =
          (c.flags & CallerElement::kFlagNullAllowed) && key != KeyKind::kAutoincrement;
      // The autoincrement field itself never keeps the flag; a demoted second one can.
      f.incremental = (c.flags & CallerElement::kFlagIncremental) && key == KeyKind::kUnique &&
                      c.type >= 2 && c.type <= 8;
      f.null_char = f.type == ElementType::kChar ? s.null_char() : kNullCharOem;
      f.offset = static_cast<uint32_t>(length);
      c.width = static_cast<uint16_t>(f.width);
      c.offset = static_cast<uint16_t>(f.offset);
      length += f.width;
      // length is 64-bit, so the sum cannot overflow. The stored limit is the tighter one: 65,532
      // bytes stores as 65,535 and passes, and one byte more gives -63.
      if (length > kMaxRecordLength || length + 3 > kMaxStoredLength)
        return Status(Code::kRecordTooLong);
      s.fields.push_back(f);
      continue;
    }
    KeyElementInfo k;
    k.name = SanitizeName(c.name);
    k.kind = kind;
    k.key = key == KeyKind::kAutoincrement ? KeyKind::kUnique : key;
    // A zero offset is refused before subtracting 1 would wrap.
    if (c.offset < 1) return Status(Code::kInvalidElementDescription);
    k.first_field = c.offset - 1u;
    if (kind == ElementKind::kGroup) {
      k.count = c.width;
    } else {
      if (c.width < 1) return Status(Code::kInvalidElementDescription);
      k.start = c.width - 1u;
      k.width = c.type;
    }
    if (!ValidKeyElement(s, k)) return Status(Code::kInvalidElementDescription);
    // Hands the group's computed total width back through the caller's type byte.
    if (kind == ElementKind::kGroup) c.type = static_cast<uint8_t>(k.width);
    s.key_elements.push_back(k);
  }
  if (s.fields.empty()) return Status(Code::kInvalidElementDescription);
  s.record_length = static_cast<uint32_t>(length);
  return s;
}

StatusOr<TableSchema> SchemaFromDescription(const DescriptionHeader& header,
                                            std::span<const StoredElement> elements) {
  // Header counts are checked before any record, and key_count may not exceed element_count.
  if (header.element_count < 1 || header.element_count > kMaxElements ||
      header.element_count < header.key_count || elements.size() != header.element_count)
    return Status(Code::kDescriptionCorrupted);
  TableSchema s;
  s.windows_charset = header.charset == kCharsetAnsi;
  uint64_t length = 0;
  for (const StoredElement& e : elements) {
    if (e.kind == ElementKind::kField) {
      if (!s.key_elements.empty() || s.fields.size() >= header.field_count ||
          !IsValidTypeCode(e.type_code))
        return Status(Code::kDescriptionCorrupted);
      FieldInfo f;
      f.name = e.name;
      f.type = static_cast<ElementType>(e.type_code);
      f.key = e.key;
      f.null_allowed = e.field_flags & StoredElement::kFlagNullAllowed;
      f.incremental = e.field_flags & StoredElement::kFlagIncremental;
      f.width = e.width;
      uint32_t fixed = FixedWidth(f.type);
      // FixedWidth gives 0 for types whose width is free, so only fixed types must match exactly.
      if (f.width == 0 || (fixed != 0 && f.width != fixed))
        return Status(Code::kDescriptionCorrupted);
      // Unlike a request, only the key kind limits width here, not the NULL or incremental flags.
      if (f.key != KeyKind::kNone && f.width > kMaxKeyWidth)
        return Status(Code::kKeyElementTooLong);
      if (f.key == KeyKind::kAutoincrement) {
        // A second autoincrement field is corruption here, not demoted.
        if (f.type != ElementType::kDword || s.autoinc_field >= 0)
          return Status(Code::kDescriptionCorrupted);
        s.autoinc_field = static_cast<int>(s.fields.size());
      }
      f.null_char = f.type == ElementType::kChar ? s.null_char() : kNullCharOem;
      f.offset = static_cast<uint32_t>(length);
      length += f.width;
      // Only the running length is tested in the loop; the stored limit is tested once at the end.
      if (length > kMaxRecordLength) return Status(Code::kRecordTooLong);
      s.fields.push_back(f);
      continue;
    }
    // The first key element requires every field the header counts to have been read.
    if (s.fields.size() != header.field_count) return Status(Code::kDescriptionCorrupted);
    KeyElementInfo k;
    k.name = e.name;
    k.kind = e.kind;
    k.key = e.key;
    k.first_field = e.first;
    if (e.kind == ElementKind::kGroup) {
      k.count = e.width;
    } else {
      k.start = e.width;
      k.width = e.aux;
    }
    // A group's width comes from its fields here; the stored aux is not used for groups.
    if (!ValidKeyElement(s, k)) return Status(Code::kDescriptionCorrupted);
    s.key_elements.push_back(k);
  }
  s.record_length = static_cast<uint32_t>(length);
  // Final cross-checks: field count, recomputed key count and record length must match the header.
  if (s.fields.size() != header.field_count || s.fields.empty() ||
      s.key_count() != header.key_count || length != header.record_length ||
      length + 3 > kMaxStoredLength)
    return Status(Code::kDescriptionCorrupted);
  return s;
}

}  // namespace nx::table
