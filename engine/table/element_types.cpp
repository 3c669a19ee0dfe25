/*
 * Holds the per-type rules for a field's bytes: fixed widths, empty and NULL encodings, domain
 * checks, value ordering, and loading and storing counters for incremental keys. Fixed-width types
 * treat the field as a little-endian integer of at most 8 bytes through LoadBits and StoreBits.
 * FillNull and IsNull use the same encodings: the first byte for char, the last byte for array,
 * and NullBits for every other type.
 */
#include "engine/table/element_types.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"

namespace nx::table {
namespace {

constexpr uint64_t kNegZero64 = 0x8000000000000000ull;
constexpr uint64_t kMaxPos64 = 0x7FFFFFFFFFFFFFFFull;

// The NULL encoding of a fixed-width type as a little-endian integer.
uint64_t NullBits(ElementType type) {
  switch (type) {
    case ElementType::kByte:
      return 0xFF;
    case ElementType::kInt:
      return 0x8000;
    case ElementType::kWord:
    case ElementType::kDate:
      return 0xFFFF;
    case ElementType::kNumber:
      return 0xFFFFFF;
    case ElementType::kLong:
      return 0x80000000u;
    case ElementType::kDword:
      return 0xFFFFFFFFu;
    case ElementType::kFloat:
      return 0x80000000u;
    case ElementType::kCurrency:
    case ElementType::kDouble:
      return kNegZero64;
    default:
      return 0;
  }
}

// At most 8 bytes are read, and a shorter span gives only its own bytes.
uint64_t LoadBits(std::span<const uint8_t> f) {
  uint64_t v = 0;
  for (size_t i = 0; i < f.size() && i < 8; ++i) v |= static_cast<uint64_t>(f[i]) << (8 * i);
  return v;
}

void StoreBits(std::span<uint8_t> f, uint64_t v) {
  for (size_t i = 0; i < f.size() && i < 8; ++i) f[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Only < is used, so any two values that are not ordered either way compare as 0.
template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Char and array have no fixed width; a 0 here means the width comes from the element.
uint32_t FixedWidth(ElementType type) {
  switch (type) {
    case ElementType::kChar:
    case ElementType::kArray:
      return 0;
    case ElementType::kByte:
      return 1;
    case ElementType::kInt:
    case ElementType::kWord:
    case ElementType::kDate:
      return 2;
    case ElementType::kNumber:
      return 3;
    case ElementType::kLong:
    case ElementType::kDword:
    case ElementType::kFloat:
      return 4;
    case ElementType::kCurrency:
    case ElementType::kDouble:
      return 8;
  }
  return 0;
}

void FillEmpty(ElementType type, std::span<uint8_t> field) {
  std::fill(field.begin(), field.end(), type == ElementType::kChar ? uint8_t{' '} : uint8_t{0});
}

void FillNull(ElementType type, uint8_t null_char, std::span<uint8_t> field) {
  // Filling first sets the bytes that the NULL encoding does not cover to spaces for char and to
  // zeros for other types.
  FillEmpty(type, field);
  if (field.empty()) return;
  switch (type) {
    case ElementType::kChar:
      field[0] = null_char;
      break;
    case ElementType::kArray:
      field[field.size() - 1] = 0xFF;
      break;
    default:
      // For example, a float field gets 00 00 00 80.
      StoreBits(field, NullBits(type));
      break;
  }
}

bool IsNull(ElementType type, uint8_t null_char, std::span<const uint8_t> field) {
  if (field.empty()) return false;
  switch (type) {
    case ElementType::kChar:
      return field[0] == null_char;
    case ElementType::kArray:
      return field[field.size() - 1] == 0xFF;
    default:
      // A field shorter than its type's width is never treated as NULL.
      if (field.size() < FixedWidth(type)) return false;
      return LoadBits(field.first(FixedWidth(type))) == NullBits(type);
  }
}

bool InDomain(ElementType type, uint8_t null_char, bool null_allowed,
              std::span<const uint8_t> field) {
  // Fields wider than kMaxKeyWidth are always accepted.
  if (field.size() > kMaxKeyWidth) return true;
  if (!null_allowed && IsNull(type, null_char, field)) return false;
  if (field.size() < FixedWidth(type)) return true;
  uint64_t bits = LoadBits(field.first(FixedWidth(type)));
  switch (type) {
    case ElementType::kFloat:
      return bits != 0x7FFFFFFFu;
    case ElementType::kCurrency:
      if (bits == kMaxPos64) return false;
      // The all-ones currency pattern is accepted only where NULL is allowed.
      return null_allowed || bits != ~uint64_t{0};
    case ElementType::kDouble:
      return bits != kMaxPos64;
    default:
      return true;
  }
}

// Callers must pass at least the type's fixed width in each span. Numeric types compare by decoded
// value, so an int FF FF (-1) sorts below 01 00, while a word with the same bytes sorts above it.
int CompareValues(ElementType type, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  switch (type) {
    case ElementType::kChar:
    case ElementType::kArray: {
      size_t n = std::min(a.size(), b.size());
      // memcmp compares bytes as unsigned, and equal prefixes then put the shorter value first;
      // for example, "AB" sorts before "ABC".
      int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
      if (c != 0) return c < 0 ? -1 : 1;
      return Cmp(a.size(), b.size());
    }
    case ElementType::kByte:
      return Cmp(a[0], b[0]);
    case ElementType::kInt:
      return Cmp(LoadLeI16(a.data()), LoadLeI16(b.data()));
    case ElementType::kWord:
    case ElementType::kDate:
      return Cmp(LoadLe16(a.data()), LoadLe16(b.data()));
    case ElementType::kNumber:
      return Cmp(LoadLe24(a.data()), LoadLe24(b.data()));
    case ElementType::kLong:
      return Cmp(LoadLeI32(a.data()), LoadLeI32(b.data()));
    case ElementType::kDword:
      return Cmp(LoadLe32(a.data()), LoadLe32(b.data()));
    case ElementType::kFloat:
      return Cmp(LoadLeFloat(a.data()), LoadLeFloat(b.data()));
    case ElementType::kCurrency:
    case ElementType::kDouble:
      return Cmp(LoadLeDouble(a.data()), LoadLeDouble(b.data()));
  }
  return 0;
}

// Gives the largest value a counter of each type may reach, and 0 for types that cannot hold a
// counter.
int64_t IncrementalLimit(ElementType type) {
  switch (type) {
    case ElementType::kByte:
      return 254;
    case ElementType::kInt:
      return 32767;
    case ElementType::kWord:
      return 65534;
    case ElementType::kDate:
      return 65380;
    case ElementType::kNumber:
      return 0xFFFFFE;
    case ElementType::kLong:
      return 2147483647;
    case ElementType::kDword:
      return 0xFFFFFFFEll;
    default:
      return 0;
  }
}

// Signed types are sign-extended and unsigned types zero-extended into int64_t, so every dword
// value fits without wrapping.
int64_t LoadCounter(ElementType type, std::span<const uint8_t> field) {
  switch (type) {
    case ElementType::kByte:
      return field[0];
    case ElementType::kInt:
      return LoadLeI16(field.data());
    case ElementType::kWord:
    case ElementType::kDate:
      return LoadLe16(field.data());
    case ElementType::kNumber:
      return LoadLe24(field.data());
    case ElementType::kLong:
      return LoadLeI32(field.data());
    case ElementType::kDword:
      return LoadLe32(field.data());
    default:
      return 0;
  }
}

// Each cast keeps the low bits of the value, so int and word can share one 16-bit store; for
// example, -1 is stored as FF FF.
void StoreCounter(ElementType type, int64_t value, std::span<uint8_t> field) {
  switch (type) {
    case ElementType::kByte:
      field[0] = static_cast<uint8_t>(value);
      break;
    case ElementType::kInt:
    case ElementType::kWord:
    case ElementType::kDate:
      StoreLe16(field.data(), static_cast<uint16_t>(value));
      break;
    case ElementType::kNumber:
      StoreLe24(field.data(), static_cast<uint32_t>(value));
      break;
    case ElementType::kLong:
    case ElementType::kDword:
      StoreLe32(field.data(), static_cast<uint32_t>(value));
      break;
    default:
      break;
  }
}

}  // namespace nx::table
