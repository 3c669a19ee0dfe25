#pragma once
// Records as the engine stores them, checked and canonised against a schema.
//
// A record is the fields in element order, each at its offset with its full
// width. The stored record is a 3-byte record number followed by the record.
// In the constant part stored records are packed: each `char` field is kept
// as its text up to and including a terminating zero byte, without its
// trailing spaces (a text that fills the whole width has no zero byte); every
// other field at its full width.
//
// Thread rules: pure functions.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/table/schema.h"

namespace nx::record {

// Fails with kKeyDomainFailure (-13) when a field holds a value outside its
// domain (table::InDomain). `record` has the schema's record length.
Status CheckDomains(const table::TableSchema& schema, std::span<const uint8_t> record);

// Rewrites every NULL-allowed field whose value counts as NULL as the
// canonical NULL, and in every `char` field the bytes from the first zero
// byte on as spaces.
void Canonise(const table::TableSchema& schema, std::span<uint8_t> record);

// Fills an empty record: every field its empty value, NULL-allowed fields the
// canonical NULL with the table's own NULL character.
void FillNullRecord(const table::TableSchema& schema, std::span<uint8_t> record);

// The value of element number n (from 1) in a record: a field's bytes; a
// group's bytes from its first field for its total width; a substring's bytes
// of its field from its start for its length. Empty for a bad number.
std::span<const uint8_t> KeyValue(const table::TableSchema& schema, size_t n,
                                  std::span<const uint8_t> record);
// The width of element n's value (0 for a bad number).
uint32_t KeyWidth(const table::TableSchema& schema, size_t n);

// Packs a stored record (3-byte number + record) for the constant part.
std::vector<uint8_t> PackRecord(const table::TableSchema& schema, std::span<const uint8_t> stored);

// Unpacks a packed stored record into `stored` (stored length bytes). Gives
// the number of packed bytes used, or kDataFileCorrupted (-12) when the input
// ends inside a field.
StatusOr<size_t> UnpackRecord(const table::TableSchema& schema, std::span<const uint8_t> packed,
                              std::span<uint8_t> stored);

}  // namespace nx::record
