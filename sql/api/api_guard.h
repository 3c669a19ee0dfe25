#pragma once
// Runs one export of the SQL library: finds the calling thread's context and
// runs the body with it; no exception crosses the boundary. Without a
// context the export gives its no-context result (-61 unless noted); memory
// exhaustion records error 2 and gives -2, anything else thrown records
// error 1 and gives -1.

#include <new>

#include "sql/run/registry.h"

namespace nx::sql {

inline constexpr int32_t kNoContextResult = -61;

template <typename Body>
int32_t RunSqlExport(Body&& body, int32_t no_context = kNoContextResult) noexcept {
  SqlContext* cx = CurrentContext();
  if (cx == nullptr) return no_context;
  try {
    return body(*cx);
  } catch (const std::bad_alloc&) {
    cx->RecordError(SqlErr::kNoMemory);
    return Negative(SqlErr::kNoMemory);
  } catch (...) {
    cx->RecordError(SqlErr::kError);
    return Negative(SqlErr::kError);
  }
}

// The same for exports that give a pointer, a floating value or another
// value: `fallback` without a context or on failure.
template <typename T, typename Body>
T RunSqlExportValue(T fallback, Body&& body) noexcept {
  SqlContext* cx = CurrentContext();
  if (cx == nullptr) return fallback;
  try {
    return body(*cx);
  } catch (const std::bad_alloc&) {
    cx->RecordError(SqlErr::kNoMemory);
  } catch (...) {
    cx->RecordError(SqlErr::kError);
  }
  return fallback;
}

}  // namespace nx::sql
