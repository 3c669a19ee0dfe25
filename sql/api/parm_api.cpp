// Exports a host function uses while it runs: its arguments (SQLPARM...) and
// its return value (SQLRET...). Outside a function call there are no
// arguments: accessors give 0 or null, setters do nothing.
#include <cstdlib>
#include <cstring>

#include "nxsql.h"
#include "sql/api/api_guard.h"
#include "sql/run/call_frame.h"
#include "sql/run/variable_io.h"

using namespace nx::sql;

namespace {

// The fallback is returned in three cases: when there is no context, when the body throws, and
// when no host function call is running (cx.frame() is null).
template <typename T, typename Body>
T WithFrame(T fallback, Body&& body) {
  return RunSqlExportValue<T>(fallback, [&](SqlContext& cx) -> T {
    CallFrame* f = cx.frame();
    return f ? body(*f) : fallback;
  });
}

// Without a context this returns -4. With a context but no running call the value is dropped and 0
// is still returned.
int32_t SetReturn(Value v) {
  return RunSqlExport(
      [&](SqlContext& cx) {
        if (CallFrame* f = cx.frame()) f->Return(std::move(v));
        return 0;
      },
      -4);
}

// Every negative index becomes SIZE_MAX rather than a wrapped value that depends on how negative
// the index is.
size_t Index(int32_t i) { return i < 0 ? SIZE_MAX : static_cast<size_t>(i); }

}  // namespace

extern "C" NXSQLAPI int32_t SQLPARMCOUNT(void) {
  return WithFrame<int32_t>(0, [](CallFrame& f) { return static_cast<int32_t>(f.count()); });
}

// Dereference follows a variable reference to its current value, so the type code reported is the
// variable's type. A missing argument or a failed dereference gives -1.
extern "C" NXSQLAPI int32_t SQLPARMINFO(int32_t i) {
  // Looks without converting, so a reference stays one for SQLPARMADDR.
  return RunSqlExportValue<int32_t>(-1, [&](SqlContext& cx) -> int32_t {
    CallFrame* f = cx.frame();
    Value* raw = f ? f->Raw(Index(i)) : nullptr;
    if (raw == nullptr) return -1;
    std::optional<Value> v = Dereference(cx, *raw);
    return v ? ToCode(v->type) : -1;
  });
}

extern "C" NXSQLAPI char* SQLPARMCHAR(int32_t i) {
  return WithFrame<char*>(nullptr, [&](CallFrame& f) -> char* {
    Value* v = f.As(Index(i), ValueType::kChar);
    return v ? v->bytes.data() : nullptr;
  });
}

// A negative n is treated as 0. The test shows 'x' read with n = 4 coming back as 4 characters.
extern "C" NXSQLAPI char* SQLPARMCHARN(int32_t i, int32_t n) {
  return WithFrame<char*>(nullptr, [&](CallFrame& f) -> char* {
    Value* v = f.As(Index(i), ValueType::kChar, n < 0 ? 0 : n);
    return v ? v->bytes.data() : nullptr;
  });
}

extern "C" NXSQLAPI void* SQLPARMARRAY(int32_t i) {
  return WithFrame<void*>(nullptr, [&](CallFrame& f) -> void* {
    Value* v = f.As(Index(i), ValueType::kArray);
    return v ? v->bytes.data() : nullptr;
  });
}

extern "C" NXSQLAPI void* SQLPARMARRAYN(int32_t i, int32_t n) {
  return WithFrame<void*>(nullptr, [&](CallFrame& f) -> void* {
    Value* v = f.As(Index(i), ValueType::kArray, n < 0 ? 0 : n);
    return v ? v->bytes.data() : nullptr;
  });
}

// An array reports its raw byte count. Any other type is converted to char first, so its length is
// that of its text; for example, 'world' gives 5.
extern "C" NXSQLAPI int32_t SQLPARMLEN(int32_t i) {
  return WithFrame<int32_t>(0, [&](CallFrame& f) -> int32_t {
    Value* v = f.Arg(Index(i));
    if (v == nullptr) return 0;
    if (v->type != ValueType::kArray) v = f.As(Index(i), ValueType::kChar);
    return v ? static_cast<int32_t>(v->bytes.size()) : 0;
  });
}

// The byte is copied into the argument's own scratch slot, so the host gets a pointer to a single
// uint8_t rather than into the value's wider integer field.
extern "C" NXSQLAPI uint8_t* SQLPARMBYTE(int32_t i) {
  return WithFrame<uint8_t*>(nullptr, [&](CallFrame& f) -> uint8_t* {
    Value* v = f.As(Index(i), ValueType::kByte);
    CallFrame::Scratch* s = f.ScratchFor(Index(i));
    if (!v || !s) return nullptr;
    s->byte = static_cast<uint8_t>(v->integer);
    return &s->byte;
  });
}

namespace {
uint32_t* DwordPointer(int32_t i, ValueType t) {
  return WithFrame<uint32_t*>(nullptr, [&](CallFrame& f) -> uint32_t* {
    Value* v = f.As(Index(i), t);
    CallFrame::Scratch* s = f.ScratchFor(Index(i));
    if (!v || !s) return nullptr;
    // A number keeps only its low 24 bits; for example, 0x12345678 becomes 0x345678.
    s->dword = t == ValueType::kNumber ? (v->u32() & 0xFFFFFF) : v->u32();
    return &s->dword;
  });
}
int32_t IntegerOf(int32_t i, ValueType t) {
  return WithFrame<int32_t>(0, [&](CallFrame& f) -> int32_t {
    Value* v = f.As(Index(i), t);
    return v ? v->i32() : 0;
  });
}
double RealOf(int32_t i, ValueType t) {
  return WithFrame<double>(0.0, [&](CallFrame& f) -> double {
    Value* v = f.As(Index(i), t);
    return v ? v->real : 0.0;
  });
}
}  // namespace

extern "C" NXSQLAPI uint32_t* SQLPARMNUMBER(int32_t i) { return DwordPointer(i, ValueType::kNumber); }
extern "C" NXSQLAPI uint32_t* SQLPARMDWORD(int32_t i) { return DwordPointer(i, ValueType::kDword); }
// These exports narrow after conversion: an int of -1 stays -1, while a word or date of -1 comes
// back as 65535.
extern "C" NXSQLAPI int32_t SQLPARMINT(int32_t i) { return static_cast<int16_t>(IntegerOf(i, ValueType::kInt)); }
extern "C" NXSQLAPI int32_t SQLPARMWORD(int32_t i) { return static_cast<uint16_t>(IntegerOf(i, ValueType::kWord)); }
extern "C" NXSQLAPI int32_t SQLPARMDATE(int32_t i) { return static_cast<uint16_t>(IntegerOf(i, ValueType::kDate)); }
extern "C" NXSQLAPI int32_t SQLPARMLONG(int32_t i) { return IntegerOf(i, ValueType::kLong); }
extern "C" NXSQLAPI float SQLPARMFLOAT(int32_t i) { return static_cast<float>(RealOf(i, ValueType::kFloat)); }
extern "C" NXSQLAPI double SQLPARMCURRENCY(int32_t i) { return RealOf(i, ValueType::kCurrency); }
extern "C" NXSQLAPI double SQLPARMDOUBLE(int32_t i) { return RealOf(i, ValueType::kDouble); }

// This returns the argument's Value record itself, not its contents; SQLRETVALUEMOVE accepts only
// such a pointer.
extern "C" NXSQLAPI void* SQLPARMADDRVALUE(int32_t i) {
  return WithFrame<void*>(nullptr, [&](CallFrame& f) -> void* { return f.Arg(Index(i)); });
}

// An address exists only for an argument passed as a variable reference. For a bound variable it
// is the host address from the bind. For an internal variable it is the value's bytes, or its real
// or integer field. Every other case gives null.
extern "C" NXSQLAPI void* SQLPARMADDR(int32_t i) {
  return RunSqlExportValue<void*>(nullptr, [&](SqlContext& cx) -> void* {
    CallFrame* f = cx.frame();
    Value* raw = f ? f->Raw(Index(i)) : nullptr;
    if (raw == nullptr || raw->type != ValueType::kVariable) return nullptr;
    Variable* v = cx.variables().At(static_cast<int>(raw->integer));
    if (v == nullptr) return nullptr;
    if (v->kind == Variable::Kind::kBound) return v->address;
    if (v->kind != Variable::Kind::kInternal) return nullptr;
    if (v->value.type == ValueType::kChar || v->value.type == ValueType::kArray) {
      return v->value.bytes.data();
    }
    return IsRealType(v->value.type) ? static_cast<void*>(&v->value.real)
                                     : static_cast<void*>(&v->value.integer);
  });
}

// The size follows the same cases as SQLPARMADDR: the size given at bind time, the byte count of a
// char or array, 8 for a real type, and otherwise NaturalWidth of the type.
extern "C" NXSQLAPI int32_t SQLPARMSIZE(int32_t i) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    CallFrame* f = cx.frame();
    Value* raw = f ? f->Raw(Index(i)) : nullptr;
    if (raw == nullptr || raw->type != ValueType::kVariable) return 0;
    Variable* v = cx.variables().At(static_cast<int>(raw->integer));
    if (v == nullptr) return 0;
    if (v->kind == Variable::Kind::kBound) return static_cast<int32_t>(v->size);
    if (v->value.type == ValueType::kChar || v->value.type == ValueType::kArray) {
      return static_cast<int32_t>(v->value.bytes.size());
    }
    return IsRealType(v->value.type) ? 8 : NaturalWidth(v->value.type);
  });
}

// This only reports 0, or -4 without a context, and sets no return value.
extern "C" NXSQLAPI int32_t SQLRET(void) {
  return RunSqlExport([](SqlContext&) { return 0; }, -4);
}
extern "C" NXSQLAPI int32_t SQLRETCHAR(const char* text) {
  return SetReturn(Value::Char(text ? text : ""));
}
// text is passed to free after SetReturn whatever the result, so the host hands over a malloc'ed
// buffer in every case.
extern "C" NXSQLAPI int32_t SQLRETCHARDYN(char* text) {
  int32_t rc = SetReturn(Value::Char(text ? text : ""));
  std::free(text);
  return rc;
}
extern "C" NXSQLAPI int32_t SQLRETCHARN(const char* text, int32_t n) {
  if (text == nullptr || n < 0) return SetReturn(Value::Char(""));
  // strnlen stops at the first NUL or at n, whichever comes first; for example, ("abcdef", 3)
  // returns "abc".
  return SetReturn(Value::Char(std::string(text, strnlen(text, static_cast<size_t>(n)))));
}
extern "C" NXSQLAPI int32_t SQLRETARRAY(const void* address, int32_t n) {
  if (address == nullptr || n < 0) return SetReturn(Value::Array(""));
  return SetReturn(Value::Array(std::string(static_cast<const char*>(address), static_cast<size_t>(n))));
}
// The array is always exactly size bytes, zero-filled, with at most length bytes copied in; for
// example, 2 bytes into a size of 3 give AB CD 00.
extern "C" NXSQLAPI int32_t SQLRETARRAYSZ(const void* address, int32_t length, int32_t size) {
  if (size < 0) size = 0;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (address != nullptr && length > 0) {
    std::memcpy(bytes.data(), address, std::min(static_cast<size_t>(length), bytes.size()));
  }
  return SetReturn(Value::Array(std::move(bytes)));
}
// Byte keeps the low 8 bits and word the low 16 bits; for example, 0x1FF returned as a byte gives
// 0xFF.
extern "C" NXSQLAPI int32_t SQLRETBYTE(int32_t v) { return SetReturn(Value::Integer(ValueType::kByte, v & 0xFF)); }
extern "C" NXSQLAPI int32_t SQLRETINT(int32_t v) { return SetReturn(Value::Int(static_cast<int16_t>(v))); }
extern "C" NXSQLAPI int32_t SQLRETWORD(int32_t v) { return SetReturn(Value::Integer(ValueType::kWord, v & 0xFFFF)); }
extern "C" NXSQLAPI int32_t SQLRETDATE(int32_t v) { return SetReturn(Value::Date(static_cast<uint16_t>(v))); }
extern "C" NXSQLAPI int32_t SQLRETNUMBER(int32_t v) { return SetReturn(Value::Integer(ValueType::kNumber, v)); }
extern "C" NXSQLAPI int32_t SQLRETLONG(int32_t v) { return SetReturn(Value::Long(v)); }
extern "C" NXSQLAPI int32_t SQLRETDWORD(uint32_t v) { return SetReturn(Value::Integer(ValueType::kDword, v)); }
extern "C" NXSQLAPI int32_t SQLRETFLOAT(float v) { return SetReturn(Value::Real(ValueType::kFloat, v)); }
extern "C" NXSQLAPI int32_t SQLRETCURRENCY(double v) { return SetReturn(Value::Real(ValueType::kCurrency, v)); }
extern "C" NXSQLAPI int32_t SQLRETDOUBLE(double v) { return SetReturn(Value::Double(v)); }

// The pointer is compared against every raw argument record of the running call, so any other
// address is ignored with 0. After the move, the argument is reset to an empty value.
extern "C" NXSQLAPI int32_t SQLRETVALUEMOVE(void* value) {
  return RunSqlExport(
      [&](SqlContext& cx) {
        CallFrame* f = cx.frame();
        Value* v = static_cast<Value*>(value);
        // Only a value record of the running call can be moved.
        bool ours = false;
        if (f) {
          for (size_t i = 0; i < f->count(); ++i) ours = ours || f->Raw(i) == v;
        }
        if (!ours) return 0;
        f->Return(std::move(*v));
        *v = Value::Kind(ValueType::kEmpty, 0);
        return 0;
      },
      -4);
}
