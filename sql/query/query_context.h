#pragma once
// The query execution state of a SQL context: its open tables and its
// result-set slots, made when the context starts and destroyed with it
// (after its cursors, whose results refer to both).

#include "sql/query/result_slots.h"
#include "sql/query/table_registry.h"
#include "sql/run/context.h"

namespace nx::sql {

struct QueryContext : QueryState {
  explicit QueryContext(int32_t slot_count) : slots(slot_count) {}
  // Declared first: destroyed last, after the result sets made on its tables.
  TableRegistry tables;
  ResultSlots slots;
};

// The context's query state, made with the context's result-set count when
// the context has none yet.
QueryContext& QueryOf(SqlContext& cx);

}  // namespace nx::sql
