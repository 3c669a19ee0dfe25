/*
 * Keeps variables in an append-only vector of owned slots, where a slot's index is the number that
 * statements use. Add is the only place the vector grows, and Remove only empties a slot, so the
 * numbers that Find, At and the binding methods hand out stay stable.
 */
#include "sql/run/variables.h"

namespace nx::sql {

int VariableList::Find(std::string_view name) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    // Emptied slots are skipped, so a removed name can be declared or bound again, and it then
    // gets a new slot.
    if (slots_[i] && slots_[i]->name == name) return static_cast<int>(i);
  }
  return -1;
}

Variable* VariableList::At(int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= slots_.size()) return nullptr;
  return slots_[static_cast<size_t>(slot)].get();
}

const Variable* VariableList::At(int slot) const {
  if (slot < 0 || static_cast<size_t>(slot) >= slots_.size()) return nullptr;
  return slots_[static_cast<size_t>(slot)].get();
}

std::optional<int> VariableList::Add(std::unique_ptr<Variable> v) {
  // Slot numbers travel in 16-bit operands of the statement code.
  if (slots_.size() >= 32767) return std::nullopt;
  slots_.push_back(std::move(v));
  return static_cast<int>(slots_.size() - 1);
}

int VariableList::Declare(std::string_view name) {
  int slot = Find(name);
  // A name already bound to host memory or to a function also returns its existing slot, and that
  // slot keeps its kind.
  if (slot >= 0) return slot;
  auto v = std::make_unique<Variable>();
  v->name = std::string(name);
  v->kind = Variable::Kind::kInternal;
  v->value.type = ValueType::kUndefined;
  // A full list gives -1, the same value Find returns for a name it does not find.
  return Add(std::move(v)).value_or(-1);
}

std::optional<int> VariableList::Bind(std::string_view name, ValueType type, int32_t count,
                                      void* address, bool size_known) {
  if (Find(name) >= 0) return std::nullopt;
  auto v = std::make_unique<Variable>();
  v->name = std::string(name);
  v->kind = Variable::Kind::kBound;
  v->bound_type = type;
  // A count below 1 is taken as a single element.
  v->count = count < 1 ? 1 : count;
  v->address = address;
  v->size_known = size_known;
  if (type == ValueType::kChar || type == ValueType::kArray) {
    // A char or array with count 10 gets size 10 when its size is known and size 0 otherwise, and
    // StoreVariable refuses to write a variable of size 0.
    v->size = size_known ? static_cast<size_t>(v->count) : 0;
  } else {
    // Other types take NaturalWidth of the type for each element, multiplied by count.
    v->size = static_cast<size_t>(NaturalWidth(type)) * static_cast<size_t>(v->count);
  }
  return Add(std::move(v));
}

std::optional<int> VariableList::BindFunction(std::string_view name, HostFunction function) {
  if (Find(name) >= 0) return std::nullopt;
  auto v = std::make_unique<Variable>();
  v->name = std::string(name);
  v->kind = Variable::Kind::kFunction;
  v->function = function;
  // The function is also kept in value, so LoadVariable can return it as it is.
  v->value.type = ValueType::kFunction;
  v->value.function = function;
  return Add(std::move(v));
}

bool VariableList::Remove(std::string_view name) {
  int slot = Find(name);
  if (slot < 0) return false;
  // Using reset rather than erase keeps every later slot at its number.
  slots_[static_cast<size_t>(slot)].reset();
  return true;
}

}  // namespace nx::sql
