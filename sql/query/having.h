#pragma once
// The having condition of a grouping, evaluated by the engine's callback
// (NLMYHAVING) on each group's row.

#include <vector>

#include "nxcore.h"
#include "sql/query/query_results.h"

namespace nx::sql {

struct HavingContext {
  SqlContext* cx;
  Cursor* cursor;
  const Fragment* having;
  const std::vector<QueryColumn>* columns;
};

// Nonzero keeps the group: the having fragment evaluated on the row is true.
// A failed evaluation drops the group (its error stays recorded).
int32_t EvaluateHaving(const void* row, HavingContext* having);

// The exported callback that the engine is given (NLMYHAVING), installed by
// the library's interface when a context starts.
TNXHAVINGFUNC HavingCallback();
void SetHavingCallback(TNXHAVINGFUNC f);

}  // namespace nx::sql
