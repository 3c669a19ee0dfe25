/*
 * Builds one static table of code page 866 texts from the two X-macro lists of the header on first
 * use, and answers class, text and formatted-message queries from it. Syntax-error texts come from
 * SyntaxErrorText instead. The lambda that initialises the function-local static runs once,
 * thread-safely by C++ rules, so every returned string_view points into that table for the rest of
 * the program.
 */
#include "sql/value/sql_errors.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "sql/lex/cp866.h"
#include "sql/parse/syntax_errors.h"

namespace nx::sql {
namespace {

// Indexed by code: rtl slot 0 stays empty and slots 1-65 hold the run-time texts. nx slot i holds
// code 2000 + i, so its 52 slots cover 2000-2051.
struct Texts {
  std::array<std::string, 66> rtl;
  std::array<std::string, 52> nx;
  std::string unknown;
};

const Texts& AllTexts() {
  static const Texts texts = [] {
    Texts t;
#define NX_SQL_RTL_TEXT(code, name, text) t.rtl[code] = Utf8To866(text);
    NX_SQL_RTL_ERRORS(NX_SQL_RTL_TEXT)
#undef NX_SQL_RTL_TEXT
#define NX_SQL_NX_TEXT(code, name, text) t.nx[code - 2000] = Utf8To866(text);
    NX_SQL_NX_ERRORS(NX_SQL_NX_TEXT)
#undef NX_SQL_NX_TEXT
    t.unknown = Utf8To866("Неизвестный код ошибки");
    return t;
  }();
  return texts;
}

}  // namespace

std::string_view SqlErrorClass(int32_t code) {
  int32_t c = std::abs(code);
  if (c == 0) return {};
  if (c <= 65) return "SQL/RTL";
  if (c >= 1000 && c <= 1040) return "SQL/SYNT";
  if (c >= 2000 && c <= 2051) return "SQL/NX";
  return "SQL/?";
}

bool IsKnownSqlError(int32_t code) {
  int32_t c = std::abs(code);
  return (c >= 1 && c <= 65) || (c >= 1000 && c <= 1040) || (c >= 2000 && c <= 2051);
}

std::string_view SqlErrorText(int32_t code) {
  int32_t c = std::abs(code);
  const Texts& t = AllTexts();
  if (c == 0) return {};
  if (c <= 65) return t.rtl[static_cast<size_t>(c)];
  if (c >= 2000 && c <= 2051) return t.nx[static_cast<size_t>(c - 2000)];
  // A syntax code whose text comes back empty falls through to the unknown-code text.
  if (c >= 1000 && c <= 1040) {
    std::string_view text = SyntaxErrorText(c);
    if (!text.empty()) return text;
  }
  return t.unknown;
}

std::string FormatSqlError(int32_t code, const ErrorArg& arg) {
  if (code == 0) return {};
  std::string cls(SqlErrorClass(code));
  // Cutting at 70 bytes gives the %.70s width, and in code page 866 that is 70 characters.
  std::string text(SqlErrorText(code).substr(0, 70));
  std::string out = cls + "[" + std::to_string(code) + "] " + text;
  switch (arg.kind) {
    case ErrorArg::Kind::kText:
      out += " ('" + arg.text.substr(0, 20) + "')";
      break;
    case ErrorArg::Kind::kInt:
      out += " (" + std::to_string(arg.number) + ")";
      break;
    case ErrorArg::Kind::kNone:
      break;
  }
  return out;
}

}  // namespace nx::sql
