// The operand type rules, checked against their table.
#include <gtest/gtest.h>

#include "sql/run/operators.h"

namespace nx::sql {
namespace {

using T = ValueType;

// Checks every pair of the twelve element types. The table is not symmetric: the char row is all
// char, yet char on the right of byte, int or word gives int or word.
TEST(OperatorsTest, CommonTypeByLeftThenRight) {
  // Rows: left type; columns: right type in code order 0..11.
  const T kTable[12][12] = {
      /* char */ {T::kChar, T::kChar, T::kChar, T::kChar, T::kChar, T::kChar, T::kChar, T::kChar,
                  T::kChar, T::kChar, T::kChar, T::kChar},
      /* array */ {T::kArray, T::kArray, T::kArray, T::kArray, T::kArray, T::kArray, T::kArray,
                   T::kArray, T::kArray, T::kArray, T::kArray, T::kArray},
      /* byte */ {T::kInt, T::kInt, T::kByte, T::kInt, T::kWord, T::kDate, T::kNumber, T::kLong,
                  T::kDword, T::kFloat, T::kCurrency, T::kDouble},
      /* int */ {T::kInt, T::kInt, T::kInt, T::kInt, T::kWord, T::kDate, T::kNumber, T::kLong,
                 T::kDword, T::kFloat, T::kCurrency, T::kDouble},
      /* word */ {T::kWord, T::kWord, T::kWord, T::kInt, T::kWord, T::kDate, T::kNumber, T::kLong,
                  T::kDword, T::kFloat, T::kCurrency, T::kDouble},
      /* date */ {T::kDate, T::kDate, T::kDate, T::kDate, T::kDate, T::kDate, T::kDate, T::kDate,
                  T::kDate, T::kDate, T::kDate, T::kDate},
      /* number */ {T::kLong, T::kLong, T::kLong, T::kLong, T::kLong, T::kLong, T::kNumber,
                    T::kLong, T::kLong, T::kFloat, T::kCurrency, T::kDouble},
      /* long */ {T::kLong, T::kLong, T::kLong, T::kLong, T::kLong, T::kLong, T::kLong, T::kLong,
                  T::kLong, T::kFloat, T::kCurrency, T::kDouble},
      /* dword */ {T::kDword, T::kDword, T::kDword, T::kDword, T::kDword, T::kDword, T::kDword,
                   T::kDword, T::kDword, T::kFloat, T::kCurrency, T::kDouble},
      /* float */ {T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kDouble,
                   T::kDouble, T::kDouble, T::kDouble, T::kFloat, T::kDouble, T::kDouble},
      /* currency */ {T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kDouble,
                      T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kCurrency, T::kDouble},
      /* double */ {T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kDouble,
                    T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kDouble, T::kDouble},
  };
  // Row and column indexes are cast straight to ValueType, so the table's row order must match the
  // type codes 0 to 11.
  for (int l = 0; l < 12; ++l) {
    for (int r = 0; r < 12; ++r) {
      // Names the failing pair by its two codes.
      SCOPED_TRACE(std::to_string(l) + " with " + std::to_string(r));
      EXPECT_EQ(CommonType(static_cast<T>(l), static_cast<T>(r)), kTable[l][r]);
    }
  }
  // Undefined and result-set values are not element types, so no common type exists.
  EXPECT_FALSE(CommonType(T::kInt, T::kUndefined).has_value());
  EXPECT_FALSE(CommonType(T::kResultSet, T::kInt).has_value());
}

TEST(OperatorsTest, ArithmeticEdgeCases) {
  auto div = [](Value a, Value b) { return *Arithmetic(Op::kDiv, a, b); };
  // Signed division truncates toward zero.
  EXPECT_EQ(div(Value::Int(-7), Value::Int(2)).integer, -3);
  // Division by zero yields 0 for integers and reals alike, not an error.
  EXPECT_EQ(div(Value::Int(7), Value::Int(0)).integer, 0);
  EXPECT_EQ(div(Value::Double(1), Value::Double(0)).real, 0.0);
  // Dword on the left keeps dword, and unsigned division gives 2000000000 where a signed reading
  // would be negative.
  EXPECT_EQ(div(Value::Integer(T::kDword, 4000000000), Value::Int(2)).integer, 2000000000);
  // Long with int stays long, and the 64-bit sum 0x80000000 reads back through i32 as the wrapped
  // minimum.
  Value sum = *Arithmetic(Op::kAdd, Value::Long(2147483647), Value::Int(1));
  EXPECT_EQ(sum.i32(), -2147483647 - 1);  // 32-bit arithmetic wraps
  // Char and date operands have no negation.
  EXPECT_FALSE(Negate(Value::Char("x")).has_value());
  EXPECT_FALSE(Negate(Value::Date(5)).has_value());
  // Negation keeps a narrow integer type instead of widening it.
  EXPECT_EQ(Negate(Value::Integer(T::kByte, 3))->type, T::kByte);
  // Arrays: equal only with equal lengths; order over the left operand's bytes.
  Value ab = Value::Array("ab"), abc = Value::Array("abc");
  // "ab" and "abc" share their first two bytes, so the length decides: unequal, and the shorter is
  // less.
  EXPECT_EQ(Compare(Op::kEq, ab, abc)->integer, 0);
  EXPECT_EQ(Compare(Op::kLt, ab, abc)->integer, 1);
  EXPECT_EQ(Compare(Op::kGe, abc, ab)->integer, 1);
}

}  // namespace
}  // namespace nx::sql
