#pragma once
// The result-set slots of a context: a fixed table of engine result sets made
// when the context starts (its size is the context's result-set count, at
// least 30), handed out from a free list.
//
// Taking a slot when none is free records error 17; naming a slot outside
// the table records error 18. Freeing a slot closes and clears its result set
// (when it holds one) and puts it back on the free list. The records never
// move, so the engine may keep pointers into them while they are in use.
//
// Slots a script holds by number (SabAlloc, SabFromCurs) are marked loose:
// only a loose slot may be freed or handed to a cursor by number, so a
// script can never free a slot that a cursor's results or a table's photo
// still own. A slot may carry what its result set rests on (the results of
// the cursor it was taken from, with their table handles and temporary
// table); that is destroyed after the result set when the slot is freed.

#include <cstdint>
#include <memory>
#include <vector>

#include "nxcore.h"
#include "sql/run/context.h"

namespace nx::sql {

inline constexpr int32_t kMinResultSlots = 30;

class ResultSlots {
 public:
  explicit ResultSlots(int32_t count);
  ~ResultSlots();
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

  // Loose slots (see above).
  void MarkLoose(int32_t slot);
  bool IsLoose(int32_t slot) const;
  // Attaches what the slot's result set rests on; replaces an earlier one.
  void Attach(int32_t slot, std::unique_ptr<CursorResults> keep);
  // Takes the attachment back (nullptr when none) and clears the loose mark:
  // the caller owns the slot from now on.
  std::unique_ptr<CursorResults> Adopt(int32_t slot);

  int32_t size() const { return static_cast<int32_t>(sabs_.size()); }
  int32_t free_count() const { return static_cast<int32_t>(free_.size()); }

 private:
  std::vector<TSAB> sabs_;
  std::vector<bool> used_;
  std::vector<bool> loose_;
  std::vector<std::unique_ptr<CursorResults>> keep_;
  std::vector<int32_t> free_;  // a stack: the lowest number is taken first
};

// Owns a slot taken from the table: frees it on destruction unless it was
// released (handed on).
class SlotHolder {
 public:
  SlotHolder() = default;
  SlotHolder(ResultSlots* slots, int32_t slot) : slots_(slots), slot_(slot) {}
  SlotHolder(SlotHolder&& o) noexcept : slots_(o.slots_), slot_(o.slot_) { o.slot_ = -1; }
  SlotHolder& operator=(SlotHolder&& o) noexcept {
    if (this != &o) {
      Reset();
      slots_ = o.slots_;
      slot_ = o.slot_;
      o.slot_ = -1;
    }
    return *this;
  }
  ~SlotHolder() { Reset(); }
  void Reset() {
    if (slots_ != nullptr && slot_ >= 0) slots_->Free(slot_);
    slot_ = -1;
  }
  // Hands the slot on: the holder forgets it.
  int32_t Release() {
    int32_t s = slot_;
    slot_ = -1;
    return s;
  }
  bool valid() const { return slot_ >= 0; }
  int32_t slot() const { return slot_; }
  TSAB* sab() const { return slots_ != nullptr ? slots_->Get(slot_) : nullptr; }

 private:
  ResultSlots* slots_ = nullptr;
  int32_t slot_ = -1;
};

// Closes and clears an engine result set that holds content.
void ReleaseResultSet(TSAB& sab);

}  // namespace nx::sql
