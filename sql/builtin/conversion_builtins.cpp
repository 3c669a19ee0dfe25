// Built-ins that convert values or tell their type and size.
#include "sql/builtin/builtins.h"
#include "sql/value/convert.h"

namespace nx::sql {
namespace {

// char(A0, n), array(A0, n) and the number conversions, which all read their
// first argument converted to the target type (with the length n).
template <ValueType kTo>
void ConvertTo(SqlContext&, CallFrame& f) {
  int n = 0;
  if constexpr (kTo == ValueType::kChar || kTo == ValueType::kArray) n = f.Int(1);
  if (!f.has(0)) {
    f.Return(kTo == ValueType::kChar ? Value::Char("") : *Convert(Value::Int(0), kTo, n));
    return;
  }
  Value* v = f.As(0, kTo, n < 0 ? 0 : n);
  if (v != nullptr) f.Return(*v);
}

// word, number, dword and currency go through the int, long and double
// conversion and are then retyped.
template <ValueType kVia, ValueType kAs>
void ConvertVia(SqlContext&, CallFrame& f) {
  Value* v = f.As(0, kVia);
  Value r = v ? *v : *Convert(Value::Int(0), kVia);
  if (IsRealType(kAs)) {
    f.Return(Value::Real(kAs, r.real));
  } else {
    f.Return(Value::Integer(kAs, r.integer));
  }
}

void TypeExpr(SqlContext&, CallFrame& f) {
  Value* v = f.Arg(0);
  f.Return(Value::Int(v ? ToCode(v->type) : 0));
}

int64_t StorageSize(const Value& v) {
  if (v.type == ValueType::kChar || v.type == ValueType::kArray) {
    return static_cast<int64_t>(v.bytes.size());
  }
  return NaturalWidth(v.type);
}

void Size(SqlContext&, CallFrame& f) {
  Value* v = f.Arg(0);
  f.Return(Value::Int(v ? StorageSize(*v) : 0));
}

void Len(SqlContext&, CallFrame& f) {
  Value* v = f.Arg(0);
  if (v == nullptr) return;
  if (v->type == ValueType::kArray) {
    f.Return(Value::Int(static_cast<int64_t>(v->bytes.size())));
  } else {
    f.Return(Value::Int(static_cast<int64_t>(f.Text(0).size())));
  }
}

void C2a(SqlContext&, CallFrame& f) {
  std::string text = f.Text(0);
  text.push_back('\0');
  f.Return(Value::Array(std::move(text)));
}

constexpr BuiltinEntry kEntries[] = {
    {17, "char", ConvertTo<ValueType::kChar>},
    {18, "array", ConvertTo<ValueType::kArray>},
    {19, "byte", ConvertTo<ValueType::kByte>},
    {20, "int", ConvertTo<ValueType::kInt>},
    {21, "word", ConvertVia<ValueType::kInt, ValueType::kWord>},
    {22, "date", ConvertTo<ValueType::kDate>},
    {23, "number", ConvertVia<ValueType::kLong, ValueType::kNumber>},
    {24, "long", ConvertTo<ValueType::kLong>},
    {25, "dword", ConvertVia<ValueType::kLong, ValueType::kDword>},
    {26, "float", ConvertTo<ValueType::kFloat>},
    {27, "currency", ConvertVia<ValueType::kDouble, ValueType::kCurrency>},
    {28, "double", ConvertTo<ValueType::kDouble>},
    {90, "len", Len},
    {96, "typeexpr", TypeExpr},
    {98, "size", Size},
    {125, "c2a", C2a},
};

}  // namespace

std::span<const BuiltinEntry> ConversionBuiltins() { return kEntries; }

}  // namespace nx::sql
