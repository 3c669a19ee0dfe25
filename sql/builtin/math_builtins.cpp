// Built-ins over numbers and bits, the choices (iif, greatest, least, nvl)
// and sprintf.
#include <cmath>
#include <cstdio>
#include <random>

#include "sql/builtin/builtins.h"
#include "sql/run/operators.h"
#include "sql/value/c_numeric.h"
#include "sql/value/convert.h"

namespace nx::sql {
namespace {

// Keeps the argument's type. Reals use fabs on the real field. Integers are widened to 64 bits
// first, dword from the integer field and others from the 32-bit view, so negating the lowest
// 32-bit value cannot overflow. Any other element type is converted to double. A missing or
// non-element argument returns nothing.
void Abs(SqlContext&, CallFrame& f) {
  Value* v = f.Arg(0);
  if (v == nullptr || !v->is_element()) return;
  if (IsRealType(v->type)) {
    f.Return(Value::Real(v->type, std::fabs(v->real)));
  } else if (IsIntegerType(v->type)) {
    int64_t x = v->type == ValueType::kDword ? v->integer : v->i32();
    f.Return(Value::Integer(v->type, x < 0 ? -x : x));
  } else {
    f.Return(Value::Double(std::fabs(f.Double(0))));
  }
}

// ceil and floor keep an integer as it is and round a real to a double.
template <double (*kRound)(double)>
void Round(SqlContext&, CallFrame& f) {
  // ceil(7) stays 7 with its original integer type, while ceil(2.1) becomes the double 3.0.
  Value* v = f.Arg(0);
  if (v == nullptr || !v->is_element()) return;
  if (IsIntegerType(v->type)) {
    f.Return(*v);
  } else {
    f.Return(Value::Double(kRound(f.Double(0))));
  }
}

void Sqrt(SqlContext&, CallFrame& f) {
  double x = f.Double(0);
  f.Return(Value::Double(x > 0 ? std::sqrt(x) : 0.0));
}
// log(0) and negative inputs give 0.0 rather than -infinity or NaN; sqrt above does the same for
// negatives.
void Log(SqlContext&, CallFrame& f) {
  double x = f.Double(0);
  f.Return(Value::Double(x > 0 ? std::log(x) : 0.0));
}
void Exp(SqlContext&, CallFrame& f) { f.Return(Value::Double(std::exp(f.Double(0)))); }

// Returns -1, 0 or 1 from the argument read as a double.
void Sign(SqlContext&, CallFrame& f) {
  double x = f.Double(0);
  f.Return(Value::Int(x < 0 ? -1 : (x > 0 ? 1 : 0)));
}

// One engine per thread, seeded once from random_device. The bound is masked to 15 bits, so
// random(10) gives 0 to 9, random(0) the raw 0 to 32767, and random(-1) masks to a bound of 32767.
void Random(SqlContext&, CallFrame& f) {
  thread_local std::minstd_rand engine(std::random_device{}());
  int32_t m = f.Int(0) & 0x7FFF;
  int32_t r = static_cast<int32_t>(engine() % 32768);
  f.Return(Value::Int(m == 0 ? r : r % m));
}

// greatest (sign 1) and least (sign -1) by the comparison rules.
template <int kSign>
void Extreme(SqlContext& cx, CallFrame& f) {
  // The first argument starts as the best, and a later one replaces it only when it compares
  // strictly above (greatest) or below (least), so among equals the earliest wins. Any missing
  // argument gives no result, an incomparable pair records kBadOperandType, and zero arguments
  // give nothing.
  Value* best = nullptr;
  for (size_t i = 0; i < f.count(); ++i) {
    Value* v = f.Arg(i);
    if (v == nullptr) return;
    if (best == nullptr) {
      best = v;
      continue;
    }
    std::optional<int> c = CompareValues(*v, *best);
    if (!c) {
      cx.RecordError(SqlErr::kBadOperandType);
      return;
    }
    if (*c * kSign > 0) best = v;
  }
  if (best) f.Return(*best);
}

// Needs exactly three arguments; the first, read as an integer, picks the second when nonzero and
// the third when zero.
void Iif(SqlContext&, CallFrame& f) {
  if (f.count() != 3) return;
  Value* v = f.Arg(f.Int(0) != 0 ? 1 : 2);
  if (v) f.Return(*v);
}

// Returns the first argument when it is present; otherwise no result is set.
void Nvl(SqlContext&, CallFrame& f) {
  Value* v = f.Arg(0);
  if (v) f.Return(*v);
}

// isnull is registered with this empty handler and sets no result.
void Nothing(SqlContext&, CallFrame&) {}

// ---- sprintf: C conversions checked against each argument's type ----

enum class ArgClass { kInteger, kReal, kText };

// Formats one conversion; false when the conversion is unknown or does not
// match the argument.
bool FormatOne(std::string& out, const std::string& directive, char conv, const Value& arg) {
  // d, i, u, x, X, o and c need an integer-typed argument, e, E, f, g and G a real one, and s a
  // char one; any other letter or a type mismatch fails.
  ArgClass want;
  switch (conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
      want = ArgClass::kInteger;
      break;
    case 'e': case 'E': case 'f': case 'g': case 'G':
      want = ArgClass::kReal;
      break;
    case 's':
      want = ArgClass::kText;
      break;
    default:
      return false;
  }
  bool fits = (want == ArgClass::kInteger && (IsIntegerType(arg.type))) ||
              (want == ArgClass::kReal && IsRealType(arg.type)) ||
              (want == ArgClass::kText && arg.type == ValueType::kChar);
  if (!fits) return false;
  // The flags, width and precision were checked to be digits and C flags; the
  // length modifiers are replaced by the ones that match what is passed.
  char buf[512];
  int n;
  if (want == ArgClass::kInteger) {
    // Integers are always passed as long long with an ll modifier. Dword values go through the
    // unsigned 32-bit view and others through the signed one, so dword 0xFFFFFFFF prints as
    // 4294967295 with %d.
    std::string fmt = directive + "ll" + conv;
    long long value = arg.type == ValueType::kDword ? static_cast<long long>(arg.u32())
                                                    : static_cast<long long>(arg.i32());
    // %c gets only the low byte, passed as an int.
    if (conv == 'c') {
      fmt = directive + "c";
      n = std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<int>(value & 0xFF));
    } else {
      n = std::snprintf(buf, sizeof buf, fmt.c_str(), value);
    }
  } else if (want == ArgClass::kReal) {
    std::string fmt = directive + conv;
    n = std::snprintf(buf, sizeof buf, fmt.c_str(), arg.real);
  } else {
    std::string fmt = directive + "s";
    // The char value's bytes are read as a C string, so output stops at the first zero byte.
    n = std::snprintf(buf, sizeof buf, fmt.c_str(), arg.bytes.c_str());
  }
  // snprintf reports the untruncated length, so the append is capped at the 511 bytes the buffer
  // actually holds.
  if (n < 0) return false;
  out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
  return true;
}

void Sprintf(SqlContext& cx, CallFrame& f) {
  // Held for the whole call so every snprintf below runs inside its scope.
  CNumericScope c_numbers;
  std::string format = f.Text(0);
  std::string out;
  size_t next_arg = 1;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    // %% yields a literal percent and consumes no argument.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // %[flags][width][.precision][h|l|L]conversion, widths and precisions
    // bounded so no conversion can produce an unbounded text.
    size_t j = i + 1;
    std::string directive = "%";
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string::npos) {
      directive.push_back(format[j++]);
    }
    // digits counts width and precision digits together: %10.2f has 3 and passes, while %10.25f
    // has 4 and is rejected below.
    size_t digits = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') directive.push_back(format[j++]), ++digits;
    if (j < format.size() && format[j] == '.') {
      directive.push_back(format[j++]);
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') directive.push_back(format[j++]), ++digits;
    }
    while (j < format.size() && (format[j] == 'h' || format[j] == 'l' || format[j] == 'L')) ++j;
    // Arguments are consumed in order from index 1; arguments left over when the format ends are
    // ignored.
    Value* arg = j < format.size() && f.has(next_arg) ? f.Arg(next_arg) : nullptr;
    // Any failure (too many digits, a directive cut off by the end, a missing argument, or
    // FormatOne refusing) records kBadOperand with the directive text and returns an empty text:
    // for %5q the recorded text is %5q, and for a trailing %5 it is %5.
    if (digits > 3 || j >= format.size() || arg == nullptr ||
        !FormatOne(out, directive, format[j], *arg)) {
      cx.RecordError(SqlErr::kBadOperand,
                     ErrorArg::Text(format.substr(i, j < format.size() ? j - i + 1 : j - i)));
      f.Return(Value::Char(""));
      return;
    }
    ++next_arg;
    i = j;
  }
  f.Return(Value::Char(std::move(out)));
}

// ---- bits (32-bit values typed word) ----

Value Word(uint32_t v) { return Value::Integer(ValueType::kWord, static_cast<int32_t>(v)); }

// Operands are read as unsigned 32-bit values, and each result is typed word through its signed
// 32-bit pattern.
void BitOr(SqlContext&, CallFrame& f) { f.Return(Word(f.Dword(0) | f.Dword(1))); }
void BitAnd(SqlContext&, CallFrame& f) { f.Return(Word(f.Dword(0) & f.Dword(1))); }
void BitXor(SqlContext&, CallFrame& f) { f.Return(Word(f.Dword(0) ^ f.Dword(1))); }
void BitNot(SqlContext&, CallFrame& f) { f.Return(Word(~f.Dword(0))); }

// Returns the masked bit, not 1: isbit(12, 2) gives 4 and isbit(12, 0) gives 0. Positions outside
// 0 to 31 give 0 instead of an undefined shift.
void IsBit(SqlContext&, CallFrame& f) {
  uint32_t a = f.Dword(0);
  int32_t n = f.Int(1);
  f.Return(Word(n >= 0 && n <= 31 ? a & (1u << n) : 0));
}

// Writes the most significant bit first, so 5 becomes 29 zeros followed by 101.
void BitChr(SqlContext&, CallFrame& f) {
  uint32_t a = f.Dword(0);
  std::string s(32, '0');
  for (int i = 0; i < 32; ++i) {
    if (a & (1u << (31 - i))) s[static_cast<size_t>(i)] = '1';
  }
  f.Return(Value::Char(std::move(s)));
}

// bitset and bitclr take any number of bit positions after the value. Positions outside 0 to 31
// are skipped, and a repeated position has no further effect.
template <bool kSet>
void BitList(SqlContext&, CallFrame& f) {
  uint32_t a = f.Dword(0);
  for (size_t i = 1; i < f.count(); ++i) {
    int32_t n = f.Int(i);
    if (n < 0 || n > 31) continue;
    if (kSet) {
      a |= 1u << n;
    } else {
      a &= ~(1u << n);
    }
  }
  f.Return(Word(a));
}

// The count is taken modulo 32, and a count of 0 returns early because shifting a 32-bit value by
// 32 is undefined; bitrol(0x80000001, 1) gives 0x00000003.
template <bool kLeft>
void Rotate(SqlContext&, CallFrame& f) {
  uint32_t a = f.Dword(0);
  unsigned n = static_cast<unsigned>(f.Int(1)) & 31u;
  if (n == 0) {
    f.Return(Word(a));
    return;
  }
  f.Return(Word(kLeft ? (a << n) | (a >> (32 - n)) : (a >> n) | (a << (32 - n))));
}

// Plain double(double) wrappers that Round is instantiated with.
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }

constexpr BuiltinEntry kEntries[] = {
    {68, "abs", Abs},           {69, "sqrt", Sqrt},
    {70, "log", Log},           {71, "exp", Exp},
    {72, "random", Random},     {73, "ceil", Round<Ceil>},
    {74, "floor", Round<Floor>}, {75, "sign", Sign},
    {76, "greatest", Extreme<1>}, {77, "least", Extreme<-1>},
    {94, "sprintf", Sprintf},   {95, "iif", Iif},
    {99, "nvl", Nvl},           {100, "isnull", Nothing},
    {115, "bitor", BitOr},      {116, "isbit", IsBit},
    {117, "bitand", BitAnd},    {118, "bitchr", BitChr},
    {119, "bitclr", BitList<false>}, {120, "bitnot", BitNot},
    {121, "bitrol", Rotate<true>},   {122, "bitror", Rotate<false>},
    {123, "bitset", BitList<true>},  {124, "bitxor", BitXor},
};

}  // namespace

std::span<const BuiltinEntry> MathBuiltins() { return kEntries; }

}  // namespace nx::sql
