/*
 * Returns the context's query state, creating a QueryContext sized by the settings' result-set
 * count on first use.
 */
#include "sql/query/query_context.h"

#include <memory>

namespace nx::sql {

QueryContext& QueryOf(SqlContext& cx) {
  auto* q = dynamic_cast<QueryContext*>(cx.query_state());
  if (q == nullptr) {
    auto made = std::make_unique<QueryContext>(cx.settings().sab_count);
    q = made.get();
    cx.set_query_state(std::move(made));
  }
  return *q;
}

}  // namespace nx::sql
