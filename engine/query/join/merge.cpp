/*
 * Merges two spools of rows that are already sorted by plan.compare. A row whose value sorts lower
 * than the other side's current row, or that plan.unmatchable rejects, goes to first_alone or
 * second_alone. Each run of equal values on both sides goes to plan.pair as a full cross product.
 * Both spools are flushed first so that the readers see every row.
 */
#include "engine/query/join/merge.h"

#include <vector>

namespace nx::query {

Status MergeLists(RowSpool& first, RowSpool& second, const MergePlan& plan) {
  NX_RETURN_IF_ERROR(first.Flush());
  NX_RETURN_IF_ERROR(second.Flush());
  SpoolReader a(first, 0, first.rows()), b(second, 0, second.rows());
  NX_RETURN_IF_ERROR(a.Start());
  NX_RETURN_IF_ERROR(b.Start());
  // Without an unmatchable test, every value may take part in matching.
  auto lone = [&](std::span<const uint8_t> v) { return plan.unmatchable && plan.unmatchable(v); };
  std::vector<uint8_t> value;
  while (!a.done() || !b.done()) {
    // Once b is exhausted, each remaining first row is sent alone.
    if (b.done() || (!a.done() && lone(plan.first_value(a.row())))) {
      NX_RETURN_IF_ERROR(plan.first_alone(a.row()));
      NX_RETURN_IF_ERROR(a.Advance());
      continue;
    }
    if (a.done() || lone(plan.second_value(b.row()))) {
      NX_RETURN_IF_ERROR(plan.second_alone(b.row()));
      NX_RETURN_IF_ERROR(b.Advance());
      continue;
    }
    auto va = plan.first_value(a.row());
    int c = plan.compare(va, plan.second_value(b.row()));
    if (c < 0) {
      NX_RETURN_IF_ERROR(plan.first_alone(a.row()));
      NX_RETURN_IF_ERROR(a.Advance());
      continue;
    }
    if (c > 0) {
      NX_RETURN_IF_ERROR(plan.second_alone(b.row()));
      NX_RETURN_IF_ERROR(b.Advance());
      continue;
    }
    // A run of equal values on both sides.
    value.assign(va.begin(), va.end());
    // The run is first skipped over, and its bounds are kept as row indexes so it can be read
    // again afterward.
    const uint64_t a0 = a.index(), b0 = b.index();
    while (!a.done() && plan.compare(plan.first_value(a.row()), value) == 0) NX_RETURN_IF_ERROR(a.Advance());
    while (!b.done() && plan.compare(plan.second_value(b.row()), value) == 0) NX_RETURN_IF_ERROR(b.Advance());
    // A finished reader's index is not used; the spool's row count serves as the end of the run
    // instead.
    const uint64_t a1 = a.done() ? first.rows() : a.index();
    const uint64_t b1 = b.done() ? second.rows() : b.index();
    SpoolReader ra(first, a0, a1);
    NX_RETURN_IF_ERROR(ra.Start());
    while (!ra.done()) {
      // The second run is reread from the spool for each first row. For example, 3 rows against 2
      // rows give 6 pair calls, ordered by the first side.
      SpoolReader rb(second, b0, b1);
      NX_RETURN_IF_ERROR(rb.Start());
      while (!rb.done()) {
        NX_RETURN_IF_ERROR(plan.pair(ra.row(), rb.row()));
        NX_RETURN_IF_ERROR(rb.Advance());
      }
      NX_RETURN_IF_ERROR(ra.Advance());
    }
  }
  return Status::Ok();
}

}  // namespace nx::query
