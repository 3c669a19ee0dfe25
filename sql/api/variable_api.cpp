// Exports of host variables and host functions.
#include <string_view>

#include "nxsql.h"
#include "sql/api/api_guard.h"

using namespace nx::sql;

namespace {

// Shared by both bind exports. It checks the name, the element type code and the address, then
// binds count elements at address. size_known is passed through unchanged.
int32_t BindVariable(const char* name, int32_t count, int32_t type, void* address,
                     bool size_known) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    if (name == nullptr || !IsElementCode(type) || address == nullptr) {
      return Negative(SqlErr::kBadOperand);
    }
    auto slot = cx.variables().Bind(name, static_cast<ValueType>(type), count, address, size_known);
    return slot ? 0 : -1;
  });
}

}  // namespace

extern "C" NXSQLAPI int32_t SQLBIND(const char* name, int32_t type, void* address) {
  // Types 0 and 1 bind without a known size; every other type, like every array bind, passes true.
  bool sized = type != 0 && type != 1;
  return BindVariable(name, 1, type, address, sized);
}

extern "C" NXSQLAPI int32_t SQLARRAYBIND(const char* name, int32_t count, int32_t type,
                                         void* address) {
  // An array needs at least one element; a zero or negative count is rejected before any context
  // is entered.
  if (count < 1) return Negative(SqlErr::kBadOperand);
  return BindVariable(name, count, type, address, true);
}

extern "C" NXSQLAPI int32_t SQLFUNCBIND(const char* name, TSQLHOSTFUNC function) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    if (name == nullptr || function == nullptr) return Negative(SqlErr::kBadOperand);
    return cx.variables().BindFunction(name, function) ? 0 : -1;
  });
}

extern "C" NXSQLAPI int32_t SQLUNBIND(const char* name) {
  return RunSqlExport([&](SqlContext& cx) -> int32_t {
    if (name == nullptr) return Negative(SqlErr::kBadOperand);
    // Unbinding a name that is not bound answers the unknown-variable code.
    return cx.variables().Remove(name) ? 0 : Negative(SqlErr::kUnknownVariable);
  });
}
