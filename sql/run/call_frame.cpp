/*
 * Gives a called function positional access to its arguments, which stay in place on the
 * evaluation stack at base.. base+count. Arg replaces a variable reference with its value, and As
 * then converts it, both in place, so later reads see the converted value. The typed getters build
 * on As.
 */
#include "sql/run/call_frame.h"

#include "sql/run/variable_io.h"
#include "sql/value/convert.h"

namespace nx::sql {

CallFrame::CallFrame(SqlContext& cx, std::vector<Value>& stack, size_t base, size_t count)
    : cx_(cx), stack_(stack), base_(base), count_(count), scratch_(count) {}

// Checks both the frame's count and the real stack size, so a frame larger than the stack returns
// nullptr instead of reading past its end.
Value* CallFrame::Raw(size_t i) {
  if (i >= count_ || base_ + i >= stack_.size()) return nullptr;
  return &stack_[base_ + i];
}

Value* CallFrame::Arg(size_t i) {
  Value* v = Raw(i);
  if (v == nullptr) return nullptr;
  // The dereferenced value overwrites the reference, so Raw returns the value from then on.
  if (v->type == ValueType::kVariable) {
    std::optional<Value> loaded = Dereference(cx_, *v);
    if (!loaded) return nullptr;
    *v = std::move(*loaded);
  }
  return v;
}

Value* CallFrame::As(size_t i, ValueType t, int n) {
  Value* v = Arg(i);
  if (v == nullptr) return nullptr;
  // Conversion is skipped only when the type already matches and no length is requested; a length
  // such as char of 6 always goes through Convert.
  if (v->type == t && n == 0) return v;
  std::optional<Value> c = Convert(*v, t, n);
  if (!c) return nullptr;
  *v = std::move(*c);
  return v;
}

int32_t CallFrame::Int(size_t i) {
  Value* v = As(i, ValueType::kInt);
  return v ? v->i32() : 0;
}

int64_t CallFrame::Long(size_t i) {
  Value* v = As(i, ValueType::kLong);
  return v ? v->i32() : 0;
}

uint32_t CallFrame::Dword(size_t i) {
  Value* v = As(i, ValueType::kDword);
  return v ? v->u32() : 0;
}

double CallFrame::Double(size_t i) {
  Value* v = As(i, ValueType::kDouble);
  return v ? v->real : 0.0;
}

std::string CallFrame::Text(size_t i) {
  Value* v = As(i, ValueType::kChar);
  return v ? v->bytes : std::string();
}

// There is one scratch entry per argument, sized at construction; an index past the count returns
// nullptr.
CallFrame::Scratch* CallFrame::ScratchFor(size_t i) {
  return i < scratch_.size() ? &scratch_[i] : nullptr;
}

}  // namespace nx::sql
