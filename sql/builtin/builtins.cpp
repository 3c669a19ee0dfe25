#include "sql/builtin/builtins.h"

#include <array>

namespace nx::sql {
namespace {

struct Table {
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

}  // namespace

void CallBuiltin(SqlContext& cx, CallFrame& frame, int code) {
  const BuiltinEntry* e =
      code >= kFirstBuiltin && code <= kLastBuiltin ? Dispatch().by_code[static_cast<size_t>(code)]
                                                    : nullptr;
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
