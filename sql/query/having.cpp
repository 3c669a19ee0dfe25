/*
 * Evaluates a grouping's having fragment on one group row, reading each column from the row's
 * bytes. It also keeps the process-wide having callback in an atomic, so installing and reading it
 * need no lock.
 */
#include "sql/query/having.h"

#include <atomic>

#include "sql/run/runner.h"
#include "sql/value/convert.h"

namespace nx::sql {
namespace {
std::atomic<TNXHAVINGFUNC> g_having_callback{nullptr};
}  // namespace

int32_t EvaluateHaving(const void* row, HavingContext* h) {
  if (h == nullptr || row == nullptr) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(row);
  ColumnSource source = [&](int c) -> std::optional<Value> {
    // A column index outside the query's column list yields no value instead of reading outside
    // the row.
    if (c < 0 || static_cast<size_t>(c) >= h->columns->size()) return std::nullopt;
    // A group row is as long as its last column reaches.
    const QueryColumn& col = (*h->columns)[static_cast<size_t>(c)];
    return ReadColumn(col, bytes, static_cast<size_t>(col.offset + col.length));
  };
  std::optional<Value> v = EvaluateCode(*h->cx, *h->cursor, *h->having, source);
  if (!v) return 0;
  std::optional<int32_t> truth = ToInt(*v);
  return truth && *truth != 0 ? 1 : 0;
}

void SetHavingCallback(TNXHAVINGFUNC f) { g_having_callback = f; }
TNXHAVINGFUNC HavingCallback() { return g_having_callback; }

}  // namespace nx::sql
