#pragma once
// The vocabulary tables of the dialect: keywords (reserved, with their
// Russian synonyms), option words, built-in function names and the two
// tables of type names. Texts are code page 866.
//
// Each lookup compares the length first and then the bytes, exactly, or with
// both sides upper-cased (Latin and Cyrillic) when `case_free` is set
// (compile option bit 0). A lookup never fails for lack of memory once the
// tables exist; they are built on first use and live for the process.

#include <optional>
#include <string_view>

namespace nx::sql {

// Token value of a reserved keyword (tok::kAll .. tok::kCursNo).
std::optional<int> FindKeyword(std::string_view name, bool case_free);
// Token value of an option word (key, link, work, debug, ...).
std::optional<int> FindOptionWord(std::string_view name, bool case_free);
// Built-in function code 1..157.
std::optional<int> FindBuiltin(std::string_view name, bool case_free);
// The name of a built-in function code, empty for an unknown code.
std::string_view BuiltinName(int code);
// The English spelling of a keyword or option-word token, empty when none.
std::string_view KeywordSpelling(int token);

inline constexpr int kBuiltinCount = 157;

struct TypeName {
  int type;    // element type code
  int length;  // fixed length; 0 or less: read `(n)`, default 1
};
// The native table, or the SQL-style table when `sql_style` (option bit 1).
std::optional<TypeName> FindTypeName(std::string_view name, bool case_free, bool sql_style);

}  // namespace nx::sql
