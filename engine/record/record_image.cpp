/*
 * Checks, canonises and converts records field by field against a schema's field list.
 * CheckDomains, Canonise and FillNullRecord work on the bare record; PackRecord and UnpackRecord
 * work on the stored form, whose first three bytes (the record number) are copied through
 * unchanged while field offsets shift by 3. PackRecord trims the trailing spaces of each char
 * field and ends a shortened text with a zero byte; UnpackRecord restores the spaces and gives the
 * count of packed bytes it consumed.
 */
#include "engine/record/record_image.h"

#include <algorithm>
#include <cstring>

namespace nx::record {

using table::ElementType;
using table::FieldInfo;

Status CheckDomains(const table::TableSchema& schema, std::span<const uint8_t> record) {
  for (const FieldInfo& f : schema.fields) {
    auto value = record.subspan(f.offset, f.width);
    // The check stops at the first field outside its domain and names that field in the status.
    if (!table::InDomain(f.type, f.null_char, f.null_allowed, value))
      return Status(Code::kKeyDomainFailure, f.name);
  }
  return Status::Ok();
}

void Canonise(const table::TableSchema& schema, std::span<uint8_t> record) {
  for (const FieldInfo& f : schema.fields) {
    auto value = record.subspan(f.offset, f.width);
    if (f.type == ElementType::kChar) {
      // With no zero byte, find gives end and the field is left as is; for example "AB\0xyz"
      // becomes "AB" followed by four spaces.
      auto zero = std::find(value.begin(), value.end(), uint8_t{0});
      std::fill(zero, value.end(), uint8_t{' '});
    }
    // Only fields no wider than kMaxKeyWidth are tested for NULL; wider NULL-allowed fields keep
    // their bytes.
    if (f.null_allowed && f.width <= table::kMaxKeyWidth &&
        table::IsNull(f.type, f.null_char, value))
      table::FillNull(f.type, f.null_char, value);
  }
}

void FillNullRecord(const table::TableSchema& schema, std::span<uint8_t> record) {
  for (const FieldInfo& f : schema.fields) {
    auto value = record.subspan(f.offset, f.width);
    if (f.null_allowed)
      table::FillNull(f.type, f.null_char, value);
    else
      table::FillEmpty(f.type, value);
  }
}

// Numbers 1 to fields.size() are fields, and the numbers after them index key_elements; with 5
// fields, n = 6 is key_elements[0].
uint32_t KeyWidth(const table::TableSchema& schema, size_t n) {
  if (n == 0 || n > schema.element_count()) return 0;
  if (n <= schema.fields.size()) return schema.fields[n - 1].width;
  return schema.key_elements[n - 1 - schema.fields.size()].width;
}

std::span<const uint8_t> KeyValue(const table::TableSchema& schema, size_t n,
                                  std::span<const uint8_t> record) {
  if (n == 0 || n > schema.element_count()) return {};
  if (n <= schema.fields.size()) {
    const FieldInfo& f = schema.fields[n - 1];
    return record.subspan(f.offset, f.width);
  }
  const table::KeyElementInfo& k = schema.key_elements[n - 1 - schema.fields.size()];
  const FieldInfo& f = schema.fields[k.first_field];
  // A substring starts k.start bytes into its field; any other key element starts at its first
  // field and runs k.width bytes, which may cross into the following fields.
  uint32_t start = f.offset + (k.kind == table::ElementKind::kSubstring ? k.start : 0);
  return record.subspan(start, k.width);
}

std::vector<uint8_t> PackRecord(const table::TableSchema& schema, std::span<const uint8_t> stored) {
  // The output never outgrows the input: a trimmed text plus its zero byte is at most the field's
  // width.
  std::vector<uint8_t> out(stored.begin(), stored.begin() + 3);
  out.reserve(stored.size());
  for (const FieldInfo& f : schema.fields) {
    auto value = stored.subspan(3 + f.offset, f.width);
    if (f.type != ElementType::kChar) {
      out.insert(out.end(), value.begin(), value.end());
      continue;
    }
    // Trailing spaces are trimmed: "AB" padded to 6 gives n = 2, and the output is 'A', 'B', 0.
    size_t n = f.width;
    while (n > 0 && value[n - 1] == ' ') --n;
    // A zero byte inside the text would end it early: keep such a field whole.
    if (std::find(value.begin(), value.begin() + static_cast<long>(n), uint8_t{0}) !=
        value.begin() + static_cast<long>(n))
      n = f.width;
    out.insert(out.end(), value.begin(), value.begin() + static_cast<long>(n));
    // A text that fills its width gets no terminator; UnpackRecord stops at the width instead.
    if (n < f.width) out.push_back(0);
  }
  return out;
}

StatusOr<size_t> UnpackRecord(const table::TableSchema& schema, std::span<const uint8_t> packed,
                              std::span<uint8_t> stored) {
  if (packed.size() < 3 || stored.size() < schema.stored_length())
    return Status(Code::kDataFileCorrupted);
  std::copy_n(packed.begin(), 3, stored.begin());
  size_t pos = 3;
  for (const FieldInfo& f : schema.fields) {
    uint8_t* dst = stored.data() + 3 + f.offset;
    if (f.type != ElementType::kChar) {
      // pos never passes packed.size(), because a char field that reaches the end of the input
      // returns earlier, so this subtraction cannot wrap.
      if (packed.size() - pos < f.width) return Status(Code::kDataFileCorrupted);
      std::memcpy(dst, packed.data() + pos, f.width);
      pos += f.width;
      continue;
    }
    size_t n = 0;
    while (n < f.width && pos + n < packed.size() && packed[pos + n] != 0) ++n;
    // The input ended before either a terminator or the full width. A full-width text may end
    // exactly at the end of the input.
    if (n < f.width && pos + n >= packed.size()) return Status(Code::kDataFileCorrupted);
    std::memcpy(dst, packed.data() + pos, n);
    std::memset(dst + n, ' ', f.width - n);
    // The zero terminator is skipped only when the text was shorter than its width.
    pos += n + (n < f.width ? 1 : 0);
  }
  // For the test's record this is 17: three number bytes and 14 field bytes.
  return pos;
}

}  // namespace nx::record
