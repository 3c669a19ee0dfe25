#pragma once
// Installs query execution into the statement runner (the instructions that
// run queries, subqueries in expressions, select into, union and browse
// results) and prepares a context's query state. Called when a context
// starts; idempotent.

#include "sql/run/context.h"

namespace nx::sql {

void StartQueryExecution(SqlContext& cx);

}  // namespace nx::sql
