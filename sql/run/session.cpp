/*
 * Implements the context-level operations: selecting a cursor, compiling text into it, running it,
 * installing a decoded image and substituting parameter markers. CompileInto, Execute and
 * PutStatement each refuse to work while a statement of the context is running, and otherwise
 * select the cursor, which clears the error state, so their result is the last error recorded by
 * that call. While compiling, ContextEnvironment declares each variable the compiler meets in the
 * context's variable table, which is where RunStatement later binds names to slots. Syntax errors
 * are recorded in the context and then passed to the host callback or the log.
 */
#include "sql/run/session.h"

#include <cstdio>

#include "sql/lex/scanner.h"
#include "sql/lex/token.h"
#include "sql/parse/compile.h"
#include "sql/run/runner.h"

namespace nx::sql {
namespace {

class ContextEnvironment : public CompileEnvironment {
 public:
  explicit ContextEnvironment(SqlContext& cx) : cx_(cx) {}
  // Called by the compiler; a variable declared before a syntax error stays declared.
  void DeclareVariable(std::string_view name) override { cx_.variables().Declare(name); }

 private:
  SqlContext& cx_;
};

void ReportSyntaxError(SqlContext& cx, const SyntaxError& error) {
  cx.RecordError(error.number(), error.argument.empty() ? ErrorArg::None()
                                                        : ErrorArg::Text(error.argument));
  // Inside a callback the error is recorded only: the callback is not called again, and the log is
  // used only when no callback is installed.
  SyntaxCallback callback = cx.settings().on_syntax;
  if (callback != nullptr && !cx.in_callback()) {
    callback(static_cast<int16_t>(error.c_code()), static_cast<int16_t>(error.line),
             static_cast<int16_t>(error.position), static_cast<int16_t>(error.token),
             error.token_text.c_str());
  } else if (callback == nullptr) {
    LogSyntaxError(error);
  }
}

// One integer conversion, with flags and a width of at most two digits, and
// otherwise plain text or %%.
bool IsNumberFormat(std::string_view format) {
  // "%03d" and "id=%x%%" pass; "%d %d" (two conversions), "%123d" (three width digits), "%s", "%"
  // and "100%%" (no conversion) fail.
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ 0#").find(format[j]) != std::string::npos) ++j;
    size_t digits = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j, ++digits;
    // j at the end means the text stops before a conversion letter, as in "%5".
    if (digits > 2 || j >= format.size() ||
        std::string_view("diuxXo").find(format[j]) == std::string::npos) {
      return false;
    }
    ++conversions;
    i = j;
  }
  return conversions == 1;
}

}  // namespace

Cursor* SelectCursor(SqlContext& cx, int32_t number) {
  // Cleared first so a missing cursor leaves exactly error 40 and a found one leaves 0.
  cx.ClearError();
  Cursor* cursor = cx.FindCursor(number);
  if (cursor == nullptr) cx.RecordError(SqlErr::kBadCursor, ErrorArg::Int(number));
  return cursor;
}

int32_t CompileInto(SqlContext& cx, int32_t number, std::string_view text) {
  // A statement of this context is running (a host function calls back):
  // its error state stays as it is.
  if (cx.running()) {
    cx.RecordError(SqlErr::kReentered);
    return cx.last_error();
  }
  Cursor* cursor = SelectCursor(cx, number);
  if (cursor == nullptr) return cx.last_error();
  // Cleared before compiling so a failed compilation never leaves the previous statement behind.
  cursor->Clear();
  ContextEnvironment environment(cx);
  CompileOptions options;
  options.bits = static_cast<uint32_t>(cx.settings().compile_options);
  CompileResult result = Compile(text, options, &environment);
  // Stored even when compilation failed, so the cursor holds the code produced before the error.
  cursor->SetStatement(std::move(result.statement));
  if (result.error) ReportSyntaxError(cx, *result.error);
  // 0 after a successful compilation, since SelectCursor cleared the error.
  return cx.last_error();
}

int32_t Execute(SqlContext& cx, int32_t number) {
  // A statement of this context is running (a host function calls back):
  // its error state stays as it is.
  if (cx.running()) {
    cx.RecordError(SqlErr::kReentered);
    return cx.last_error();
  }
  Cursor* cursor = SelectCursor(cx, number);
  if (cursor == nullptr) return cx.last_error();
  return RunStatement(cx, *cursor);
}

int32_t Evaluate(SqlContext& cx, int32_t cursor, std::string_view text) {
  // Execute selects the cursor again and so clears the error before running.
  int32_t rc = CompileInto(cx, cursor, text);
  if (rc != 0) return rc;
  return Execute(cx, cursor);
}

int32_t PutStatement(SqlContext& cx, int32_t number, std::optional<CompiledStatement> decoded) {
  // A statement of this context is running (a host function calls back):
  // its error state stays as it is.
  if (cx.running()) {
    cx.RecordError(SqlErr::kReentered);
    return cx.last_error();
  }
  Cursor* cursor = SelectCursor(cx, number);
  if (cursor == nullptr) return cx.last_error();
  // Cleared before checking the image, so a refused image also leaves the cursor empty.
  cursor->Clear();
  if (!decoded) {
    cx.RecordError(SqlErr::kBadStatementFormat);
    return cx.last_error();
  }
  cursor->SetStatement(std::move(*decoded));
  return 0;
}

std::optional<std::string> SubstituteParameters(std::string_view text, std::string_view format) {
  if (!IsNumberFormat(format)) return std::nullopt;
  std::string fmt(format);
  // Only '?' tokens are replaced; a '?' that is part of another token is copied with it.
  Scanner scanner(text, CompileOptions{});
  std::string out;
  size_t copied = 0;
  int number = 0;
  // Stops at the first scan error; the text after the last replaced marker is then copied
  // unchanged.
  while (scanner.Next() != tok::kEnd && scanner.error() == ScanError::kNone) {
    if (scanner.token() != '?') continue;
    size_t at = static_cast<size_t>(scanner.token_position());
    out.append(text.substr(copied, at - copied));
    char buf[64];
    // For text "a = ?" and format "%d": "a = " is copied, then " 1 ", giving "a =  1 ".
    int n = std::snprintf(buf, sizeof buf, fmt.c_str(), ++number);
    out.push_back(' ');
    // snprintf returns the untruncated length, so at most the 63 bytes actually written are
    // appended.
    if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
    out.push_back(' ');
    // The marker is one byte, so copying resumes just after it.
    copied = at + 1;
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

}  // namespace nx::sql
