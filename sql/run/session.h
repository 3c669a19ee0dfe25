#pragma once
// The operations behind the SQL library's exports that go beyond one field of
// the context: compiling into a cursor, running, saved images and parameter
// substitution. Each records its errors in the context and gives the last
// error (0 or negative).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sql/run/context.h"

namespace nx::sql {

// The cursor named by `number`, or nullptr after recording error 40.
Cursor* SelectCursor(SqlContext& cx, int32_t number);

// Compiles `text` into the cursor: its results and statement are dropped
// first; a failed compilation still leaves the code before the error, is
// reported to the compile error callback (or the SQL log) and gives its code.
int32_t CompileInto(SqlContext& cx, int32_t cursor, std::string_view text);
// Runs the cursor's statement (error 5 when a statement of this context is
// already running, e.g. from inside a host function).
int32_t Execute(SqlContext& cx, int32_t cursor);
// CompileInto, then Execute when compilation succeeded.
int32_t Evaluate(SqlContext& cx, int32_t cursor, std::string_view text);

// Installs a saved image as the cursor's statement (error 46 when refused).
int32_t PutStatement(SqlContext& cx, int32_t cursor, std::optional<CompiledStatement> decoded);

// The text with each `?` token replaced by " <n> " (n from 1, formatted with
// `format`, which must hold exactly one integer conversion). nullopt when the
// format is not such a format.
std::optional<std::string> SubstituteParameters(std::string_view text, std::string_view format);

}  // namespace nx::sql
