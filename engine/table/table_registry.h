#pragma once
// The tables of a context: slots (TablesCnt of them) holding OpenTable
// records, and table handles (0..255), each an index into the context's
// 256-byte handle map naming a slot (255: the handle is not in use). Several
// handles may name one slot (DuplicateHandle).
//
// The registry owns the OpenTable records. It is the context's PartId::kTables
// part, so NXSHUT closes every table through Shutdown.
//
// Thread rules: owner thread of the context only.

#include <memory>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::table {

inline constexpr uint8_t kFreeHandle = 255;
inline constexpr int kHandleCount = 256;

class TableRegistry : public ContextPart {
 public:
  // The registry of |cx|, created on first use (the slots sized to TablesCnt
  // when the context has none yet).
  static TableRegistry& Of(Context& cx);

  // The open table a handle names. kInvalidTableHandle (-7) for a handle
  // outside 0..255 or not in use.
  static StatusOr<OpenTable*> Find(Context& cx, int handle);

  // A free slot holding a new, empty OpenTable and a free handle naming it:
  // kTooManyTables (-65) when every slot is used, kNoTableHandle (-32) when
  // every handle is. Gives the handle; the table is Slot(...).
  StatusOr<int> Allocate(Context& cx);
  // Frees a handle; when no other handle names its slot, frees the slot and
  // its OpenTable. Gives true when the slot was freed.
  bool Release(Context& cx, int handle);
  // Frees the slot and every handle naming it.
  void FreeSlot(Context& cx, int slot);

  // A second handle for the slot of |handle| (-32 when all are in use).
  StatusOr<int> Duplicate(Context& cx, int handle);
  // Handles naming |slot|.
  int HandleCount(Context& cx, int slot) const;
  // The lowest handle naming |slot|, or -1.
  int LowestHandle(Context& cx, int slot) const;

  Status Shutdown(Context& cx) override;

 private:
  std::vector<std::unique_ptr<OpenTable>> owned_;
};

}  // namespace nx::table
