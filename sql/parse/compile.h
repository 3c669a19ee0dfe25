#pragma once
// The compiler's entry point: a statement text in code page 866 becomes a
// CompiledStatement (sql/code/statement.h).
//
// Compile() parses statements until the end of the text (a NUL byte also
// ends it) or the first error. It always returns the areas: on failure they
// hold the code of the statements before the error and whatever the failing
// statement had emitted, followed by STOP, END like a successful compilation;
// the caller must not run a statement whose compilation failed.
//
// Reporting is the caller's: it hands the SyntaxError to the compile error
// callback of its context, or writes LogSyntaxError() when none is set.
//
// Thread rules: Compile() keeps no state between calls; the environment is
// used only during the call.

#include <cstdint>
#include <optional>
#include <string_view>

#include "sql/code/statement.h"
#include "sql/lex/scanner.h"
#include "sql/parse/syntax_errors.h"

namespace nx::sql {

// What the compiler needs from the context it compiles for.
class CompileEnvironment {
 public:
  virtual ~CompileEnvironment() = default;
  // `var` declares a variable when the text is compiled, so that a later
  // statement of the same text may use it. A name already declared keeps its
  // variable. The name is in 866 without the `@`.
  virtual void DeclareVariable(std::string_view name) = 0;
};

struct CompileResult {
  CompiledStatement statement;
  std::optional<SyntaxError> error;
  bool ok() const { return !error.has_value(); }
};

// Nesting of blocks, conditions and parentheses deeper than this is error
// 1000, so no text can exhaust the compiler's stack.
inline constexpr int kMaxNesting = 200;

CompileResult Compile(std::string_view text, const CompileOptions& options,
                      CompileEnvironment* environment);

}  // namespace nx::sql
