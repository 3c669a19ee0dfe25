#pragma once
// The arguments and the return value of one function call, built-in or host.
//
// Arguments stay on the evaluation stack while the function runs; the frame
// reads them by position from 0. An accessor converts its argument in place
// (a variable reference is replaced by the variable's value first), so a
// text or array it hands out stays valid until the call ends. A missing
// argument reads as 0 or an empty text. The return value starts as int 0.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sql/run/context.h"

namespace nx::sql {

class CallFrame {
 public:
  CallFrame(SqlContext& cx, std::vector<Value>& stack, size_t base, size_t count);

  size_t count() const { return count_; }
  bool has(size_t i) const { return i < count_; }

  // The argument as a value (dereferenced in place); nullptr when missing or
  // when its variable cannot be read (the error is recorded).
  Value* Arg(size_t i);
  // The raw stack entry (a variable reference stays a reference).
  Value* Raw(size_t i);
  // The argument converted in place to type t with length n; nullptr when
  // missing or not convertible.
  Value* As(size_t i, ValueType t, int n = 0);

  int32_t Int(size_t i);  // int conversion, 0 when missing
  int64_t Long(size_t i);
  uint32_t Dword(size_t i);
  double Double(size_t i);
  std::string Text(size_t i);  // char conversion, "" when missing

  // Scratch storage for accessors that hand out a pointer to a converted number.
  struct Scratch {
    uint8_t byte = 0;
    uint32_t dword = 0;
  };
  Scratch* ScratchFor(size_t i);

  Value& result() { return result_; }
  void Return(Value v) { result_ = std::move(v); }

 private:
  SqlContext& cx_;
  std::vector<Value>& stack_;
  size_t base_;
  size_t count_;
  std::vector<Scratch> scratch_;
  Value result_ = Value::Int(0);
};

}  // namespace nx::sql
