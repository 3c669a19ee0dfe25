/*
 * Checks that the element-type functions agree with one another for every type. A table of each
 * type's width and canonical NULL bytes drives FillNull, IsNull, InDomain and FillEmpty in turn.
 * Further tests cover the Windows NULL character, the values each domain excludes, the value order
 * of signed, unsigned and byte-wise types, and two incremental limits.
 */
#include "engine/table/element_types.h"

#include <gtest/gtest.h>

#include <vector>

namespace nx::table {
namespace {

struct NullCase {
  ElementType type;
  uint32_t width;
  std::vector<uint8_t> null_bytes;  // the canonical NULL, with 255 as NULL character
};

// The width asked for is always 3: `char` and `array` take it as given, while the fixed types
// ignore it, so their widths in the table are their fixed ones.
TEST(ElementTypesTest, WidthsAndNullEncodingsOfEveryType) {
  const NullCase cases[] = {
      {ElementType::kChar, 3, {0xFF, ' ', ' '}},
      {ElementType::kArray, 3, {0, 0, 0xFF}},
      {ElementType::kByte, 1, {0xFF}},
      {ElementType::kInt, 2, {0x00, 0x80}},
      {ElementType::kWord, 2, {0xFF, 0xFF}},
      {ElementType::kDate, 2, {0xFF, 0xFF}},
      {ElementType::kNumber, 3, {0xFF, 0xFF, 0xFF}},
      {ElementType::kLong, 4, {0, 0, 0, 0x80}},
      {ElementType::kDword, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {ElementType::kFloat, 4, {0, 0, 0, 0x80}},
      {ElementType::kCurrency, 8, {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {ElementType::kDouble, 8, {0, 0, 0, 0, 0, 0, 0, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(EffectiveWidth(c.type, 3), c.width);
    // The buffer starts as 0x55 so that FillNull must write every byte of the field; any byte it
    // left alone would make the comparison with the expected bytes fail.
    std::vector<uint8_t> v(c.width, 0x55);
    FillNull(c.type, kNullCharOem, v);
    EXPECT_EQ(v, c.null_bytes);
    EXPECT_TRUE(IsNull(c.type, kNullCharOem, v));
    // The same NULL bytes fall outside the domain only when the field does not allow NULL.
    EXPECT_FALSE(InDomain(c.type, kNullCharOem, false, v));
    EXPECT_TRUE(InDomain(c.type, kNullCharOem, true, v));
    // FillEmpty writes over the NULL just produced. The result must stop counting as NULL, because
    // the first byte becomes a space or zero and the last byte of `array` becomes zero.
    FillEmpty(c.type, v);
    EXPECT_FALSE(IsNull(c.type, kNullCharOem, v));
    EXPECT_TRUE(InDomain(c.type, kNullCharOem, false, v));
    EXPECT_EQ(v[0], c.type == ElementType::kChar ? ' ' : 0);
  }
}

// IsNull compares against the `null_char` it is passed, so a 160-led field is NULL for a Windows
// table but not for a DOS one.
TEST(ElementTypesTest, WindowsTablesUse160AsNullCharacterOfText) {
  std::vector<uint8_t> v(4);
  FillNull(ElementType::kChar, kNullCharAnsi, v);
  EXPECT_EQ(v, (std::vector<uint8_t>{0xA0, ' ', ' ', ' '}));
  EXPECT_TRUE(IsNull(ElementType::kChar, kNullCharAnsi, v));
  EXPECT_FALSE(IsNull(ElementType::kChar, kNullCharOem, v));
}

struct DomainCase {
  ElementType type;
  std::vector<uint8_t> value;
  bool null_allowed;
  bool in_domain;
};

// Float and double exclude all ones except for the top bit, whatever `null_allowed` is. Currency
// also excludes all ones when NULL is not allowed, but double keeps that pattern, because its NULL
// is 0x8000000000000000. Int's 0x8000 and an array's trailing 255 fail only as NULLs that are not
// allowed.
TEST(ElementTypesTest, Domains) {
  const DomainCase cases[] = {
      {ElementType::kFloat, {0xFF, 0xFF, 0xFF, 0x7F}, true, false},
      {ElementType::kFloat, {0, 0, 0x80, 0x3F}, false, true},
      {ElementType::kCurrency, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, false},
      {ElementType::kCurrency, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, false},
      {ElementType::kCurrency, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, true},
      {ElementType::kDouble, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, false},
      {ElementType::kDouble, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, true},
      {ElementType::kInt, {0x00, 0x80}, false, false},
      {ElementType::kInt, {0xFF, 0x7F}, false, true},
      {ElementType::kArray, {1, 2, 0xFF}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(InDomain(c.type, kNullCharOem, c.null_allowed, c.value), c.in_domain);
  }
  // The field is 385 bytes wide, one past kMaxKeyWidth, so the domain check is skipped even though
  // its last byte is 255 and NULL is not allowed.
  std::vector<uint8_t> wide(385, 0xFF);
  EXPECT_TRUE(InDomain(ElementType::kArray, kNullCharOem, false, wide));
}

TEST(ElementTypesTest, ValueOrder) {
  auto cmp = [](ElementType t, std::vector<uint8_t> a, std::vector<uint8_t> b) {
    return CompareValues(t, a, b);
  };
  // Little-endian bytes FF FF read as -1 for `int` but as 65535 for `word`, so the same pair of
  // values orders in opposite directions.
  EXPECT_LT(cmp(ElementType::kInt, {0xFF, 0xFF}, {0x01, 0x00}), 0);  // -1 < 1
  EXPECT_GT(cmp(ElementType::kWord, {0xFF, 0xFF}, {0x01, 0x00}), 0);
  // A 3-byte `number` orders as 0x020000 > 0x01FFFF. Comparing from the first byte would give the
  // reverse, so this case shows the comparison is numeric.
  EXPECT_GT(cmp(ElementType::kNumber, {0x00, 0x00, 0x02}, {0xFF, 0xFF, 0x01}), 0);
  EXPECT_LT(cmp(ElementType::kLong, {0, 0, 0, 0x80}, {0, 0, 0, 0}), 0);
  // 0xC0 sorts above 'B' only because bytes are compared unsigned.
  EXPECT_LT(cmp(ElementType::kChar, {'A', 'B'}, {'A', 0xC0}), 0);
  EXPECT_LT(cmp(ElementType::kDouble, {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, {0, 0, 0, 0, 0, 0, 0, 0}),
            0);  // -1.0 < 0.0
  EXPECT_EQ(IncrementalLimit(ElementType::kDate), 65380);
  // The dword limit is one below 0xFFFFFFFF, the dword NULL encoding.
  EXPECT_EQ(IncrementalLimit(ElementType::kDword), 0xFFFFFFFEll);
}

}  // namespace
}  // namespace nx::table
