#pragma once
// The built-in functions a statement calls by name (instruction CALL with the
// function's code, 1-157). Each reads its arguments through the call frame,
// by position from 0, and sets one return value; the frame starts with int 0,
// so a function that sets nothing gives int 0. Argument counts are not
// checked: a missing argument reads as 0 or "", surplus ones are ignored.
//
// A function with wrong arguments gives its stated error value and records no
// error. Functions that need tables or result sets are installed by the
// modification layer when a context starts (InstallBuiltin); without it
// they record error 10 with the function's name and give -1.

#include <span>
#include <string_view>

#include "sql/run/call_frame.h"
#include "sql/run/context.h"

namespace nx::sql {

inline constexpr int kFirstBuiltin = 1;
inline constexpr int kLastBuiltin = 157;

// Runs built-in `code`; an unknown code records error 64 with the code.
void CallBuiltin(SqlContext& cx, CallFrame& frame, int code);

using BuiltinFn = void (*)(SqlContext& cx, CallFrame& f);
// Serves built-in `code` with fn from now on (process-wide): the layers that
// reach tables install their built-ins when a context starts.
void InstallBuiltin(int code, BuiltinFn fn);

// The groups, one file each.
struct BuiltinEntry {
  int code;
  std::string_view name;
  BuiltinFn fn;  // nullptr: needs tables
};
std::span<const BuiltinEntry> ConversionBuiltins();
std::span<const BuiltinEntry> TextBuiltins();
std::span<const BuiltinEntry> DateBuiltins();
std::span<const BuiltinEntry> MathBuiltins();
std::span<const BuiltinEntry> ContextBuiltins();
std::span<const BuiltinEntry> TableBuiltins();

}  // namespace nx::sql
