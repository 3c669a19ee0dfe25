#pragma once
// The result-set slots of a context: a fixed table of engine result sets made
// when the context starts (its size is the context's result-set count, at
// least 30), handed out from a free list.
//
// Taking a slot when none is free records error 17; naming a slot outside
// the table records error 18. Freeing a slot closes and clears its result set
// (when it holds one) and puts it back on the free list. The records never
// move, so the engine may keep pointers into them while they are in use.

#include <cstdint>
#include <vector>

#include "nxcore.h"
#include "sql/run/context.h"

namespace nx::sql {

inline constexpr int32_t kMinResultSlots = 30;

class ResultSlots : public QueryState {
 public:
  explicit ResultSlots(int32_t count);
  ~ResultSlots() override;
  ResultSlots(const ResultSlots&) = delete;
  ResultSlots& operator=(const ResultSlots&) = delete;

  // A free slot's number (its result set zeroed), or -1 after recording 17.
  int32_t Take(SqlContext& cx);
  // The result set of a slot in use, or nullptr after recording 18.
  TSAB* At(SqlContext& cx, int32_t slot);
  // The result set of a slot, nullptr outside the table (nothing recorded).
  TSAB* Get(int32_t slot);
  // Closes and clears the slot's result set and frees the slot; slots
  // outside the table or already free are left alone.
  void Free(int32_t slot);

  int32_t size() const { return static_cast<int32_t>(sabs_.size()); }
  int32_t free_count() const { return static_cast<int32_t>(free_.size()); }

 private:
  std::vector<TSAB> sabs_;
  std::vector<bool> used_;
  std::vector<int32_t> free_;  // a stack: the lowest number is taken first
};

// The context's slot table, made with the context's result-set count when
// the context has none yet.
ResultSlots& SlotsOf(SqlContext& cx);

// Closes and clears an engine result set that holds content.
void ReleaseResultSet(TSAB& sab);

}  // namespace nx::sql
