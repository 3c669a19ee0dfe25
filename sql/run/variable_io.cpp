/*
 * Moves values between a context's variables and the running statement: LoadVariable turns a
 * variable into a Value, StoreVariable writes a Value back, and Dereference resolves a stack entry
 * that names a slot through the context's variable list before loading it. Internal and function
 * variables keep their Value inside the Variable itself. Bound ones are read and written at their
 * host address according to bound_type. Every failure is recorded on the context and then reported
 * as nullopt or false.
 */
#include "sql/run/variable_io.h"

#include <cstring>

#include "engine/base/byte_order.h"
#include "sql/value/convert.h"

namespace nx::sql {
namespace {

// Host variables are the caller's C objects: numbers are in the machine's own
// representation, which memcpy reads and writes (this is not a file format).
template <typename T>
T ReadHost(const void* address) {
  // Copying through memcpy rather than casting the pointer lets the host address have any
  // alignment.
  T v;
  std::memcpy(&v, address, sizeof v);
  return v;
}
template <typename T>
void WriteHost(void* address, T v) {
  std::memcpy(address, &v, sizeof v);
}

}  // namespace

std::optional<Value> LoadVariable(SqlContext& cx, const Variable& v) {
  switch (v.kind) {
    case Variable::Kind::kInternal:
      // An internal variable counts as unset while its type is undefined, which is how Declare
      // leaves it, or empty; its name goes into the error.
      if (v.value.type == ValueType::kUndefined || v.value.type == ValueType::kEmpty) {
        cx.RecordError(SqlErr::kUndefinedVariable, ErrorArg::Text(v.name));
        return std::nullopt;
      }
      return v.value;
    case Variable::Kind::kFunction:
      return v.value;
    case Variable::Kind::kBound:
      break;
  }
  // Only bound variables reach this point, and a null address is reported the same way as an unset
  // variable.
  const uint8_t* p = static_cast<const uint8_t*>(v.address);
  if (p == nullptr) {
    cx.RecordError(SqlErr::kUndefinedVariable, ErrorArg::Text(v.name));
    return std::nullopt;
  }
  switch (v.bound_type) {
    case ValueType::kChar: {
      const char* text = reinterpret_cast<const char*>(p);
      // With a known size the text ends at the first zero byte or at the size, whichever comes
      // first, so size 6 over "ABCDEFGH" gives "ABCDEF"; without a size, strlen scans until it
      // finds a terminator.
      size_t len = v.size_known ? strnlen(text, v.size) : std::strlen(text);
      return Value::Char(std::string(text, len));
    }
    case ValueType::kArray:
      // An array always takes exactly size bytes, zero bytes included.
      return Value::Array(std::string(reinterpret_cast<const char*>(p), v.size));
    case ValueType::kByte:
      return Value::Integer(ValueType::kByte, p[0]);
    case ValueType::kInt:
      return Value::Integer(ValueType::kInt, ReadHost<int16_t>(p));
    case ValueType::kWord:
    case ValueType::kDate:
      return Value::Integer(v.bound_type, ReadHost<uint16_t>(p));
    case ValueType::kNumber:
      // kNumber alone is read through LoadLe24 instead of the host representation.
      return Value::Integer(ValueType::kNumber, LoadLe24(p));
    case ValueType::kLong:
      return Value::Integer(ValueType::kLong, ReadHost<int32_t>(p));
    case ValueType::kDword:
      return Value::Integer(ValueType::kDword, ReadHost<uint32_t>(p));
    case ValueType::kFloat:
      return Value::Real(ValueType::kFloat, ReadHost<float>(p));
    case ValueType::kCurrency:
    case ValueType::kDouble:
      return Value::Real(v.bound_type, ReadHost<double>(p));
    // Any other bound type has no readable form here, and the error carries that type's code.
    default:
      cx.RecordError(SqlErr::kBadOperandType, ErrorArg::Int(ToCode(v.bound_type)));
      return std::nullopt;
  }
}

bool StoreVariable(SqlContext& cx, Variable& v, const Value& value) {
  if (v.kind == Variable::Kind::kInternal) {
    v.value = value;
    return true;
  }
  // These cases are refused before anything is written: function variables, non-element types, a
  // missing address, and char or array buffers whose size is unknown.
  if (v.kind == Variable::Kind::kFunction || !IsElementType(v.bound_type) || v.address == nullptr ||
      ((v.bound_type == ValueType::kChar || v.bound_type == ValueType::kArray) && !v.size_known)) {
    cx.RecordError(SqlErr::kBadStoredValue, ErrorArg::Int(ToCode(v.bound_type)));
    return false;
  }
  // Conversion is given the buffer size; a value that does not convert leaves host memory
  // untouched.
  std::optional<Value> c = Convert(value, v.bound_type, static_cast<int>(v.size));
  if (!c) {
    cx.RecordError(SqlErr::kBadOperandType, ErrorArg::Int(ToCode(value.type)));
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(v.address);
  switch (v.bound_type) {
    case ValueType::kChar:
    case ValueType::kArray: {
      // Space-padded text (no terminator beyond the size) or zero-filled bytes.
      std::memset(p, v.bound_type == ValueType::kChar ? ' ' : 0, v.size);
      // The copy is capped at size, so a longer result is cut off: with size 4, "ABCDEF" stores
      // "ABCD" and "AB" stores "AB" followed by two spaces.
      std::memcpy(p, c->bytes.data(), std::min(v.size, c->bytes.size()));
      return true;
    }
    case ValueType::kByte:
      // The narrowing casts here and below keep only the low bits of the converted integer.
      p[0] = static_cast<uint8_t>(c->integer);
      return true;
    case ValueType::kInt:
      WriteHost<int16_t>(p, static_cast<int16_t>(c->integer));
      return true;
    case ValueType::kWord:
    case ValueType::kDate:
      WriteHost<uint16_t>(p, static_cast<uint16_t>(c->integer));
      return true;
    case ValueType::kNumber:
      StoreLe24(p, static_cast<uint32_t>(c->integer));
      return true;
    case ValueType::kLong:
      WriteHost<int32_t>(p, c->i32());
      return true;
    case ValueType::kDword:
      WriteHost<uint32_t>(p, c->u32());
      return true;
    case ValueType::kFloat:
      WriteHost<float>(p, static_cast<float>(c->real));
      return true;
    // kCurrency, kDouble and any remaining element type are all written as a double.
    default:
      WriteHost<double>(p, c->real);
      return true;
  }
}

std::optional<Value> Dereference(SqlContext& cx, const Value& entry) {
  // Entries other than variable references pass through unchanged; in a reference, the integer is
  // the slot number.
  if (entry.type != ValueType::kVariable) return entry;
  Variable* v = cx.variables().At(static_cast<int>(entry.integer));
  // At gives null both for an out-of-range slot and for a removed one.
  if (v == nullptr) {
    cx.RecordError(SqlErr::kUnknownVariable, ErrorArg::Int(static_cast<int32_t>(entry.integer)));
    return std::nullopt;
  }
  return LoadVariable(cx, *v);
}

}  // namespace nx::sql
