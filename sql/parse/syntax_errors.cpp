/*
 * Maps syntax error numbers to their texts in code page 866, and formats an error's message and
 * log lines. Texts866 builds, once, a table indexed by number minus kFirstSyntaxError from the
 * NX_SQL_SYNTAX_ERRORS list, converting each UTF-8 text. SyntaxErrorText accepts either sign and
 * returns an empty view outside the range. Message caps the text at 70 bytes and the argument at
 * 39; LogLines adds a "near" line and an argument line. LogSyntaxError writes those lines to
 * standard output and flushes.
 */
#include "sql/parse/syntax_errors.h"

#include <cstdio>
#include <string>
#include <vector>

#include "sql/lex/cp866.h"
#include "sql/lex/token.h"

namespace nx::sql {
namespace {

const std::vector<std::string>& Texts866() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t(kLastSyntaxError - kFirstSyntaxError + 1);
#define NX_SQL_SYNTAX_TEXT(name, number, text) t[number - kFirstSyntaxError] = Utf8To866(text);
    NX_SQL_SYNTAX_ERRORS(NX_SQL_SYNTAX_TEXT)
#undef NX_SQL_SYNTAX_TEXT
    return t;
  }();
  return texts;
}

std::string Printf(const char* format, auto... args) {
  // The first call only measures. A non-positive result gives an empty string; one extra byte
  // holds the terminator, which is then trimmed.
  int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string_view SyntaxErrorText(int number) {
  if (number < 0) number = -number;
  if (number < kFirstSyntaxError || number > kLastSyntaxError) return {};
  return Texts866()[static_cast<size_t>(number - kFirstSyntaxError)];
}

std::string SyntaxError::Message() const {
  std::string text(this->text());
  std::string message = Printf("%s[%d] %.70s", "SQL/SYNT", c_code(), text.c_str());
  if (!argument.empty()) {
    message = Printf("%s ('%.39s')", message.c_str(), argument.c_str());
  }
  return message;
}

std::string SyntaxError::LogLines() const {
  std::string lines = Message() + "\n";
  const std::string near = Utf8To866("Около");
  const std::string line_word = Utf8To866("строка");
  // Token values 1 to 255 are printed as that single character after a space. Any other token
  // prints up to 40 bytes of its text.
  if (token > 0 && token < 256) {
    lines += Printf(" %s: '%c', %s %d\n", near.c_str(), token, line_word.c_str(), line);
  } else {
    lines +=
        Printf("%s: '%.40s', %s %d\n", near.c_str(), token_text.c_str(), line_word.c_str(), line);
  }
  if (!argument.empty()) {
    lines += Printf("%s '%.*s'\n", Utf8To866("Аргумент").c_str(), static_cast<int>(argument.size()),
                    argument.data());
  }
  return lines;
}

void LogSyntaxError(const SyntaxError& error) {
  const std::string lines = error.LogLines();
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
}

}  // namespace nx::sql
