/*
 * Implements the operator type rules. CommonType picks a result type, mostly from the left
 * operand, and Prepare converts both operands to it, so that Arithmetic, Compare and the logical
 * operators each work on two values of one type. Comparisons go through CompareSame, whose
 * three-way result Compare turns into int 1 or 0. Every function gives nullopt instead of
 * recording an error.
 */
#include "sql/run/operators.h"

#include <cstring>

#include "sql/value/convert.h"

namespace nx::sql {
namespace {

using T = ValueType;

// Type codes run char, array, byte, int, word, date, number, long, dword, then the real types, so
// this holds for every type from char through dword.
bool AtMostDword(T t) { return ToCode(t) <= ToCode(T::kDword); }

// Keeps the low 32 bits and reads them as signed, so 0xFFFFFFFF becomes -1.
int32_t AsI32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Both operands converted to the common type (after the operation's own
// adjustment of that type).
struct Operands {
  T type;
  Value left, right;
};

// Nullopt when there is no common type or when either operand cannot be converted to it.
std::optional<Operands> Prepare(const Value& l, const Value& r, std::optional<T> type) {
  if (!type) return std::nullopt;
  std::optional<Value> cl = Convert(l, *type), cr = Convert(r, *type);
  if (!cl || !cr) return std::nullopt;
  return Operands{*type, std::move(*cl), std::move(*cr)};
}

// Uses only <, so two unordered doubles, such as NaN against anything, compare equal.
int ThreeWay(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

std::optional<int> CompareSame(const Operands& o) {
  const Value& a = o.left;
  const Value& b = o.right;
  switch (o.type) {
    case T::kChar:
      // Byte-wise lexicographic order in which a proper prefix is less, so "ab" comes before
      // "abc".
      return ThreeWay(a.bytes.compare(b.bytes), 0);
    case T::kArray: {
      // Less and greater compare the left operand's length of bytes.
      std::string right = b.bytes;
      // Right is cut or zero-padded to the left's length. When those bytes match, the shorter
      // operand is less, so "ab" against "abc" gives -1 and arrays of different lengths are never
      // equal.
      right.resize(a.bytes.size(), '\0');
      int c = std::memcmp(a.bytes.data(), right.data(), a.bytes.size());
      if (c == 0 && a.bytes.size() != b.bytes.size()) {
        return a.bytes.size() < b.bytes.size() ? -1 : 1;
      }
      return ThreeWay(c, 0);
    }
    case T::kWord:
    case T::kDate:
      return ThreeWay(static_cast<uint16_t>(a.integer), static_cast<uint16_t>(b.integer));
    case T::kDword:
      return ThreeWay(a.u32(), b.u32());
    case T::kFloat:
    case T::kCurrency:
    case T::kDouble:
      return ThreeWay(a.real, b.real);
    default:
      // Byte, int, number and long compare as signed 32-bit values.
      return ThreeWay(a.i32(), b.i32());
  }
}

}  // namespace

// Char, array and date on the left always win. Smaller integer types take the right type unless it
// is a string type, number meets anything up to dword as long, and float or currency stay only
// with themselves. Hence char with int is char, but int with char is int.
std::optional<ValueType> CommonType(ValueType l, ValueType r) {
  if (!IsElementType(l) || !IsElementType(r)) return std::nullopt;
  switch (l) {
    case T::kChar:
      return T::kChar;
    case T::kArray:
      return T::kArray;
    case T::kByte:
      return (r == T::kChar || r == T::kArray) ? T::kInt : r;
    case T::kInt:
      return (r == T::kChar || r == T::kArray || r == T::kByte) ? T::kInt : r;
    case T::kWord:
      return (r == T::kChar || r == T::kArray || r == T::kByte || r == T::kWord) ? T::kWord : r;
    case T::kDate:
      return T::kDate;
    case T::kNumber:
      if (r == T::kNumber) return T::kNumber;
      return AtMostDword(r) ? T::kLong : r;
    case T::kLong:
      return AtMostDword(r) ? T::kLong : r;
    case T::kDword:
      return AtMostDword(r) ? T::kDword : r;
    case T::kFloat:
      return r == T::kFloat ? T::kFloat : T::kDouble;
    case T::kCurrency:
      return r == T::kCurrency ? T::kCurrency : T::kDouble;
    default:
      return T::kDouble;
  }
}

std::optional<Value> Arithmetic(Op op, const Value& l, const Value& r) {
  std::optional<T> type = CommonType(l.type, r.type);
  if (!type) return std::nullopt;
  // A date multiplied stays a plain word (not widened to long like a word).
  bool from_date = false;
  if (op == Op::kMul || op == Op::kDiv) {
    // Strings cannot be multiplied, so they become double. A date becomes a word and stays a word
    // after the product, whereas word times word widens to long.
    if (*type == T::kChar || *type == T::kArray) type = T::kDouble;
    if (*type == T::kDate) type = T::kWord, from_date = true;
  }
  std::optional<Operands> o = Prepare(l, r, type);
  if (!o) return std::nullopt;
  const Value& a = o->left;
  const Value& b = o->right;
  const T t = o->type;
  const bool real = IsRealType(t);
  switch (op) {
    case Op::kAdd:
      if (t == T::kChar) return Value::Char(a.bytes + b.bytes);
      if (t == T::kArray) return Value::Array(a.bytes + b.bytes);
      if (real) return Value::Real(t, a.real + b.real);
      // Adds the unsigned low 32 bits in 64 bits, so long 2147483647 plus 1 gives 0x80000000,
      // which i32 reads as -2147483648.
      return Value::Integer(t, static_cast<int64_t>(a.u32()) + b.u32());
    case Op::kSub:
      if (t == T::kChar || t == T::kArray) return std::nullopt;
      if (real) return Value::Real(t, a.real - b.real);
      return Value::Integer(t, static_cast<int64_t>(a.u32()) - b.u32());
    case Op::kMul:
      switch (t) {
        case T::kByte:
        case T::kInt:
          // The signed product of two 32-bit values always fits in 64 bits and is kept as long.
          return Value::Long(static_cast<int64_t>(a.i32()) * b.i32());
        case T::kWord:
          if (from_date) return Value::Integer(T::kWord, static_cast<int64_t>(a.u32()) * b.u32());
          return Value::Long(static_cast<int64_t>(a.u32()) * b.u32());
        case T::kNumber:
        case T::kLong:
          // Number and long products go to double, so they cannot wrap.
          return Value::Double(static_cast<double>(a.i32()) * b.i32());
        case T::kDword:
          return Value::Double(static_cast<double>(a.u32()) * b.u32());
        case T::kFloat:
        case T::kCurrency:
        case T::kDouble:
          return Value::Real(t, a.real * b.real);
        default:
          return std::nullopt;
      }
    case Op::kDiv:
      switch (t) {
        case T::kByte:
        case T::kInt:
        case T::kNumber:
        case T::kLong: {
          int64_t d = b.i32();
          // A zero divisor gives 0 instead of failing. Division truncates toward zero, so -7 / 2
          // is -3.
          return Value::Integer(t, d == 0 ? 0 : static_cast<int64_t>(a.i32()) / d);
        }
        case T::kWord:
        case T::kDword: {
          // Word operands keep only their low 16 bits. Both widths divide unsigned, so dword
          // 4000000000 / 2 is 2000000000.
          uint32_t d = t == T::kWord ? (b.u32() & 0xFFFF) : b.u32();
          uint32_t n = t == T::kWord ? (a.u32() & 0xFFFF) : a.u32();
          return Value::Integer(t, d == 0 ? 0 : n / d);
        }
        case T::kFloat:
        case T::kCurrency:
        case T::kDouble:
          // A real divisor of zero also gives 0.0.
          return Value::Real(t, b.real == 0 ? 0.0 : a.real / b.real);
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

std::optional<int> CompareValues(const Value& l, const Value& r) {
  std::optional<Operands> o = Prepare(l, r, CommonType(l.type, r.type));
  if (!o) return std::nullopt;
  return CompareSame(*o);
}

std::optional<Value> Compare(Op op, const Value& l, const Value& r) {
  std::optional<int> c = CompareValues(l, r);
  if (!c) return std::nullopt;
  bool result;
  switch (op) {
    case Op::kEq:
      result = *c == 0;
      break;
    case Op::kNe:
      result = *c != 0;
      break;
    case Op::kLt:
      result = *c < 0;
      break;
    case Op::kGt:
      result = *c > 0;
      break;
    case Op::kLe:
      result = !(*c > 0);
      break;
    case Op::kGe:
      result = !(*c < 0);
      break;
    default:
      return std::nullopt;
  }
  // The result is int 1 or 0 whatever the operand types.
  return Value::Int(result ? 1 : 0);
}

std::optional<Value> Negate(const Value& v) {
  // Real types keep their type and sign-flip. Integer types negate their value read as signed 32
  // bits and also keep their type, while char, array and date have no negation.
  if (IsRealType(v.type)) return Value::Real(v.type, -v.real);
  switch (v.type) {
    case T::kByte:
    case T::kInt:
    case T::kWord:
    case T::kNumber:
    case T::kLong:
    case T::kDword:
      return Value::Integer(v.type, -static_cast<int64_t>(AsI32(v.integer)));
    default:
      return std::nullopt;
  }
}

std::optional<Value> Logical(Op op, const Value& l, const Value& r) {
  // Both sides go through a word conversion, and only its low 16 bits decide truth. The result is
  // int, whereas LogicalNot gives a word.
  std::optional<Value> a = Convert(l, T::kWord), b = Convert(r, T::kWord);
  if (!a || !b) return std::nullopt;
  bool x = (a->integer & 0xFFFF) != 0, y = (b->integer & 0xFFFF) != 0;
  return Value::Int(op == Op::kAnd ? (x && y) : (x || y));
}

std::optional<Value> LogicalNot(const Value& v) {
  std::optional<Value> a = Convert(v, T::kWord);
  if (!a) return std::nullopt;
  return Value::Integer(T::kWord, (a->integer & 0xFFFF) == 0 ? 1 : 0);
}

}  // namespace nx::sql
