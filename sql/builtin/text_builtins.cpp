// Built-ins over texts: search, classes, cutting, padding and case.
#include <algorithm>

#include "sql/builtin/builtins.h"
#include "sql/lex/cp866.h"

namespace nx::sql {
namespace {

// Longest text a built-in builds (the size of one value block).
constexpr size_t kMaxText = 65520;

// Byte 0 stands for the first character of an empty text, so the class tests below see 0 for empty
// input.
uint8_t First(const std::string& s) { return s.empty() ? 0 : static_cast<uint8_t>(s[0]); }

// Returns the 0-based byte position of the first match: at("abcbc", "bc") is 1, a missing match is
// -1, and an empty search text gives 0.
void At(SqlContext&, CallFrame& f) {
  std::string text = f.Text(0), part = f.Text(1);
  if (part.empty()) {
    f.Return(Value::Int(0));
    return;
  }
  size_t pos = text.empty() ? std::string::npos : text.find(part);
  f.Return(Value::Int(pos == std::string::npos ? -1 : static_cast<int64_t>(pos)));
}

// The class tests look only at the first byte, using the CP866 tables.
void IsAlpha(SqlContext&, CallFrame& f) { f.Return(Value::Int(IsLetter866(First(f.Text(0))))); }
void IsLower(SqlContext&, CallFrame& f) { f.Return(Value::Int(IsLower866(First(f.Text(0))))); }
void IsUpper(SqlContext&, CallFrame& f) { f.Return(Value::Int(IsUpper866(First(f.Text(0))))); }

// An empty text counts as blank, as does one made only of CP866 white space.
void IsEmpty(SqlContext&, CallFrame& f) {
  std::string t = f.Text(0);
  bool blank = std::all_of(t.begin(), t.end(),
                           [](char c) { return IsWhite866(static_cast<uint8_t>(c)); });
  f.Return(Value::Int(blank ? 1 : 0));
}

// A count past the end returns the whole text; a zero or negative count returns an empty one.
void Left(SqlContext&, CallFrame& f) {
  std::string t = f.Text(0);
  int32_t n = f.Int(1);
  f.Return(Value::Char(n <= 0 ? std::string() : t.substr(0, static_cast<size_t>(n))));
}

void Right(SqlContext&, CallFrame& f) {
  std::string t = f.Text(0);
  int32_t n = f.Int(1);
  if (n <= 0) {
    f.Return(Value::Char(""));
    return;
  }
  // right("abc", 5) keeps all 3 bytes, and right("abcdef", 2) is "ef".
  size_t keep = std::min(t.size(), static_cast<size_t>(n));
  f.Return(Value::Char(t.substr(t.size() - keep)));
}

// Start is 0-based, and a count of zero or less means to the end: substr("abcdef", 2, 3) is "cde"
// and substr("abcdef", 2, 0) is "cdef"; a start at or past the end gives an empty text.
void Substr(SqlContext&, CallFrame& f) {
  std::string t = f.Text(0);
  int32_t start = f.Int(1), n = f.Int(2);
  if (start < 0 || static_cast<size_t>(start) >= t.size()) {
    f.Return(Value::Char(""));
    return;
  }
  size_t count = n <= 0 ? std::string::npos : static_cast<size_t>(n);
  f.Return(Value::Char(t.substr(static_cast<size_t>(start), count)));
}

void Ltrim(SqlContext&, CallFrame& f) {
  std::string t = f.Text(0);
  size_t i = 0;
  while (i < t.size() && IsWhite866(static_cast<uint8_t>(t[i]))) ++i;
  f.Return(Value::Char(t.substr(i)));
}

void Rtrim(SqlContext&, CallFrame& f) {
  std::string t = f.Text(0);
  size_t n = t.size();
  while (n > 0 && IsWhite866(static_cast<uint8_t>(t[n - 1]))) --n;
  t.resize(n);
  f.Return(Value::Char(std::move(t)));
}

void Replicate(SqlContext&, CallFrame& f) {
  std::string t = f.Text(0);
  int32_t n = f.Int(1);
  // A result over kMaxText is not cut but replaced by an empty text: "ab" repeated 40000 times
  // would be 80000 bytes, so it gives "".
  if (n <= 0 || t.empty() || t.size() * static_cast<size_t>(n) > kMaxText) {
    f.Return(Value::Char(""));
    return;
  }
  std::string out;
  out.reserve(t.size() * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) out += t;
  f.Return(Value::Char(std::move(out)));
}

void Space(SqlContext&, CallFrame& f) {
  int32_t n = f.Int(0);
  // Unlike replicate, space clamps to kMaxText instead of returning empty.
  size_t count = n <= 0 ? 0 : std::min(static_cast<size_t>(n), kMaxText);
  f.Return(Value::Char(std::string(count, ' ')));
}

// Takes the text by value and maps each byte through the given CP866 function.
std::string Mapped(std::string t, uint8_t (*map)(uint8_t)) {
  for (char& c : t) c = static_cast<char>(map(static_cast<uint8_t>(c)));
  return t;
}

void Lower(SqlContext&, CallFrame& f) { f.Return(Value::Char(Mapped(f.Text(0), ToLower866))); }
void Upper(SqlContext&, CallFrame& f) { f.Return(Value::Char(Mapped(f.Text(0), ToUpper866))); }

// Lowercases everything, then uppercases only the first non-white byte: "  hELLO wORLD" becomes "
// Hello world".
void Capital(SqlContext&, CallFrame& f) {
  std::string t = Mapped(f.Text(0), ToLower866);
  for (char& c : t) {
    if (!IsWhite866(static_cast<uint8_t>(c))) {
      c = static_cast<char>(ToUpper866(static_cast<uint8_t>(c)));
      break;
    }
  }
  f.Return(Value::Char(std::move(t)));
}

constexpr BuiltinEntry kEntries[] = {
    {78, "at", At},           {79, "isalpha", IsAlpha}, {80, "isempty", IsEmpty},
    {81, "islower", IsLower}, {82, "isupper", IsUpper}, {83, "left", Left},
    {84, "right", Right},     {85, "substr", Substr},   {86, "ltrim", Ltrim},
    {87, "rtrim", Rtrim},     {88, "replicate", Replicate}, {89, "space", Space},
    {91, "lower", Lower},     {92, "capital", Capital}, {93, "upper", Upper},
};

}  // namespace

std::span<const BuiltinEntry> TextBuiltins() { return kEntries; }

}  // namespace nx::sql
