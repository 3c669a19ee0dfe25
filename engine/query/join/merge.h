#pragma once
// The merge of two row lists sorted by a join value: every pair of a first
// row and a second row with equal values is handed over, and each row that
// found no partner is handed over alone. Within a run of equal values the
// pairs come in the order of the first list, then of the second, so rows
// with equal keys keep the order of the first operand, then of the second.
// Both lists are read a piece at a time; a run of the second list is read
// once more for every first row of the run, from its spool, so no run needs
// to fit in memory.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <functional>
#include <span>

#include "engine/base/status.h"
#include "engine/query/join/row_spool.h"

namespace nx::query {

struct MergePlan {
  // The join value of a row of each list.
  std::function<std::span<const uint8_t>(const uint8_t*)> first_value, second_value;
  // Orders two join values.
  std::function<int(std::span<const uint8_t>, std::span<const uint8_t>)> compare;
  // A value that never finds a partner (null: every value may).
  std::function<bool(std::span<const uint8_t>)> unmatchable;
  std::function<Status(const uint8_t* first, const uint8_t* second)> pair;
  std::function<Status(const uint8_t* first)> first_alone;
  std::function<Status(const uint8_t* second)> second_alone;
};

Status MergeLists(RowSpool& first, RowSpool& second, const MergePlan& plan);

}  // namespace nx::query
