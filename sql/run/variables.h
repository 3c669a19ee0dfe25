#pragma once
// The variables of a SQL context, shared by all its cursors.
//
// A slot is internal (declared by `var` when a text is compiled; holds any
// value, undefined until assigned), bound to host memory (SQLBIND,
// SQLARRAYBIND) or a host function (SQLFUNCBIND). Compiled code refers to a
// variable by name until a run binds the name to its slot number, so slot
// numbers are never reused: an unbound slot stays empty and a statement bound
// to it fails cleanly instead of reaching another variable.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/value/value.h"

namespace nx::sql {

struct Variable {
  enum class Kind : uint8_t { kInternal, kBound, kFunction };
  std::string name;
  Kind kind = Kind::kInternal;
  Value value;  // internal: its value (undefined until assigned)
  // Bound: the host's element type, element count and buffer size in bytes.
  // size_known is false for char and array bound without a size (SQLBIND):
  // such a variable is read but never written.
  ValueType bound_type = ValueType::kInt;
  int32_t count = 1;
  size_t size = 0;
  bool size_known = true;
  void* address = nullptr;
  HostFunction function = nullptr;
};

class VariableList {
 public:
  // The slot of a live variable of that name (exact comparison), or -1.
  int Find(std::string_view name) const;
  Variable* At(int slot);
  const Variable* At(int slot) const;

  // Declares an internal variable; an existing name keeps its variable.
  int Declare(std::string_view name);
  // Bind fails (nullopt) when the name is already a variable.
  std::optional<int> Bind(std::string_view name, ValueType type, int32_t count, void* address,
                          bool size_known);
  std::optional<int> BindFunction(std::string_view name, HostFunction function);
  bool Remove(std::string_view name);
  void Clear() { slots_.clear(); }

 private:
  std::optional<int> Add(std::unique_ptr<Variable> v);
  std::vector<std::unique_ptr<Variable>> slots_;
};

}  // namespace nx::sql
