/*
 * Runs built-in functions by code. A function installed at run time for a code takes precedence.
 * Otherwise the code is looked up in a table built once, on first use, from the six group lists;
 * for a code listed twice, the later group wins. An entry without a function records kForbidden
 * with its name and returns -1. Each installed slot is stored and loaded atomically.
 */
#include "sql/builtin/builtins.h"

#include <array>
#include <atomic>

namespace nx::sql {
namespace {

struct Table {
  // Indexed directly by code, so index 0 stays empty.
  std::array<const BuiltinEntry*, kLastBuiltin + 1> by_code{};
};

const Table& Dispatch() {
  static const Table table = [] {
    Table t;
    for (auto group : {ConversionBuiltins(), TextBuiltins(), DateBuiltins(), MathBuiltins(),
                       ContextBuiltins(), TableBuiltins()}) {
      for (const BuiltinEntry& e : group) {
        if (e.code >= kFirstBuiltin && e.code <= kLastBuiltin) {
          t.by_code[static_cast<size_t>(e.code)] = &e;
        }
      }
    }
    return t;
  }();
  return table;
}

std::array<std::atomic<BuiltinFn>, kLastBuiltin + 1> g_installed{};

}  // namespace

void InstallBuiltin(int code, BuiltinFn fn) {
  if (code >= kFirstBuiltin && code <= kLastBuiltin) {
    g_installed[static_cast<size_t>(code)].store(fn, std::memory_order_release);
  }
}

void CallBuiltin(SqlContext& cx, CallFrame& frame, int code) {
  if (code >= kFirstBuiltin && code <= kLastBuiltin) {
    if (BuiltinFn fn = g_installed[static_cast<size_t>(code)].load(std::memory_order_acquire)) {
      fn(cx, frame);
      return;
    }
  }
  const BuiltinEntry* e =
      code >= kFirstBuiltin && code <= kLastBuiltin ? Dispatch().by_code[static_cast<size_t>(code)]
                                                    : nullptr;
  // Codes outside 1 to 157 and codes no group lists both record kBadOperand with the code.
  if (e == nullptr) {
    cx.RecordError(SqlErr::kBadOperand, ErrorArg::Int(code));
    return;
  }
  if (e->fn == nullptr) {
    cx.RecordError(SqlErr::kForbidden, ErrorArg::Text(std::string(e->name)));
    frame.Return(Value::Int(-1));
    return;
  }
  e->fn(cx, frame);
}

}  // namespace nx::sql
