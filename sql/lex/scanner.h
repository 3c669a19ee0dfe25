#pragma once
// The scanner: cuts a statement text (code page 866) into tokens, pulled by
// the parser one at a time.
//
// Guarantees:
//  - Reading never goes past the text: the end of the view or a NUL byte is
//    the end of the text, and asking again there gives tok::kEnd again.
//  - A name keeps its first 79 characters; further name characters are read
//    and dropped. A string constant keeps up to 127 characters; a longer one
//    is the error kStringTooLong (nothing is cut silently).
//  - Scanning errors (end of text inside a string or a comment, a string too
//    long) are reported through error(); the parser stops at them.
//  - A Scanner is a plain value: copying it and calling Next() on the copy
//    peeks at the following token without disturbing the original.

#include <cstdint>
#include <string>
#include <string_view>

namespace nx::sql {

// One word from the SQLINIT record, copied into every compilation.
struct CompileOptions {
  uint32_t bits = 0;
  // Bit 0: keywords, option words, built-in and type names match without
  // regard to letter case.
  bool case_free() const { return (bits & 1u) != 0; }
  // Bit 1: `create table` uses the SQL-style type names.
  bool sql_type_names() const { return (bits & 2u) != 0; }
};

enum class ScanError {
  kNone,
  kEndInString,    // 1032: line feed or end of text before the closing quote
  kEndInComment,   // 1033: end of text inside /* */
  kStringTooLong,  // 1036: more than 127 characters
};

inline constexpr size_t kMaxNameLength = 79;

class Scanner {
 public:
  Scanner(std::string_view text, CompileOptions options);

  // Reads the next token and returns its kind (token.h).
  int Next();

  int token() const { return token_; }
  // The token's text: a name or keyword as written (up to 79 characters), a
  // variable's name without its prefix, a string constant's value after escape
  // processing, a number or operator as written.
  const std::string& text() const { return text_; }
  int integer() const { return integer_; }  // kInteger: 0..32767
  double real() const { return real_; }     // kReal
  ScanError error() const { return error_; }

  // Where the current token starts: byte offset, line (from 1) and column
  // (from 1). For a scanning error, the line where the string or comment began.
  int token_position() const { return token_position_; }
  int token_line() const { return token_line_; }
  int token_column() const { return token_column_; }

  CompileOptions options() const { return options_; }

 private:
  uint8_t Peek(size_t ahead = 0) const;
  void Advance();
  void ScanNumber();
  void ScanString(uint8_t quote);
  void ScanName();

  std::string_view text_in_;
  CompileOptions options_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;

  int token_ = 0;
  std::string text_;
  int integer_ = 0;
  double real_ = 0;
  ScanError error_ = ScanError::kNone;
  int token_position_ = 0;
  int token_line_ = 1;
  int token_column_ = 1;
};

}  // namespace nx::sql
