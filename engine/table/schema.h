#pragma once
// The schema of a table: its field table and key-element table, as an open
// table holds them, built either from a creation request (the caller's element
// records) or from a description file, and turned back into either form.
//
// Invariants of a built schema: at least one field; fields have widths >= 1
// (types 2..11 their fixed width) and consecutive offsets from 0; the record
// length is the sum of the widths and its stored length (record length + 3)
// is at most 65,535; at most one autoincrement field, of type dword; groups
// and substrings refer to existing fields.
//
// Thread rules: pure functions; a schema is a value.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/table/description.h"
#include "engine/table/element_record.h"
#include "engine/table/element_types.h"

namespace nx::table {

inline constexpr uint32_t kMaxFieldWidth = 2000000;
inline constexpr uint32_t kMaxRecordLength = 2000000;
inline constexpr uint32_t kMaxStoredLength = 65535;  // the files keep it in 16 bits
inline constexpr uint32_t kGroupWideFieldLimit = 63;

struct FieldInfo {
  std::string name;
  ElementType type = ElementType::kChar;
  KeyKind key = KeyKind::kNone;
  bool null_allowed = false;
  bool incremental = false;
  uint8_t null_char = kNullCharOem;
  uint32_t width = 0;
  uint32_t offset = 0;
};

struct KeyElementInfo {
  std::string name;
  ElementKind kind = ElementKind::kGroup;
  KeyKind key = KeyKind::kNone;
  uint32_t first_field = 0;  // index from 0
  uint32_t count = 0;        // group: number of fields
  uint32_t start = 0;        // substring: start from 0
  uint32_t width = 0;        // group: total width; substring: length
};

struct TableSchema {
  std::vector<FieldInfo> fields;
  std::vector<KeyElementInfo> key_elements;  // groups and substrings, in order
  bool windows_charset = false;
  uint32_t record_length = 0;
  int autoinc_field = -1;  // index of the autoincrement field, or -1

  size_t element_count() const { return fields.size() + key_elements.size(); }
  uint32_t stored_length() const { return record_length + 3; }
  uint8_t null_char() const { return windows_charset ? kNullCharAnsi : kNullCharOem; }
  int key_count() const;
  int unique_key_count() const;
  int incremental_key_count() const;
  int group_count() const;
  int substring_count() const;

  // Element number n (from 1): its caller record. Field offsets and group
  // total widths are filled; the name only with `with_name`.
  CallerElement ToCaller(size_t n, bool with_name) const;
  // The description file's records, in element order.
  std::vector<StoredElement> ToStored() const;
  DescriptionHeader MakeHeader() const;
};

// Builds the schema of a new table from the caller's element records, giving
// the Part's codes: -64 for 0 or more than 4095 elements; -17 for an invalid
// element (type code 12 or more, kind above 2, a field after a group or
// substring, an autoincrement key not of type dword, a zero or too wide field,
// a bad group or substring); -61 for a field wider than 384 bytes with any
// flag; -63 for a record longer than 2,000,000 bytes or a stored record longer
// than 65,535. Names are sanitised; a second autoincrement field becomes a
// unique key; the incremental flag is kept only on unique keys of types 2..8;
// NULL allowed is cleared on the autoincrement key. `elements` gets back
// every field's width and offset and every group's total width.
StatusOr<TableSchema> SchemaFromRequest(std::vector<CallerElement>& elements, bool windows_charset);

// Builds the schema from a decoded description header and its element records.
// Any disagreement gives -54, except an element of kind 3 (-17), a key field
// wider than 384 bytes (-61) and a running record length beyond 2,000,000 (-63).
StatusOr<TableSchema> SchemaFromDescription(const DescriptionHeader& header,
                                            std::span<const StoredElement> elements);

}  // namespace nx::table
