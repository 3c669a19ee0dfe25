/*
 * Maps table handles to slots of the context's table array and owns the OpenTable record behind
 * each used slot. Of installs the registry as the context's tables part on first use. Allocate
 * pairs the lowest free handle with the lowest free slot, and Duplicate adds another handle to a
 * slot. Release frees one handle and, once no handle names the slot, frees the slot through
 * FreeSlot. The handle map, table_slots and owned_ stay in step, with kFreeHandle marking an
 * unused handle.
 */
#include "engine/table/table_registry.h"

#include "engine/table/table_head.h"
#include "engine/table/table_ops.h"

namespace nx::table {

TableRegistry& TableRegistry::Of(Context& cx) {
  ContextPart* part = cx.part(PartId::kTables);
  if (part == nullptr) {
    auto reg = std::make_unique<TableRegistry>();
    part = reg.get();
    cx.set_part(PartId::kTables, std::move(reg));
    if (cx.table_slots().empty()) {
      // The slots are sized only when the context has none yet, and every handle starts free.
      cx.table_slots().assign(cx.limits().tables_cnt, nullptr);
      cx.handle_map().fill(kFreeHandle);
    }
  }
  auto& reg = static_cast<TableRegistry&>(*part);
  // owned_ grows to the slot count even when the slots existed before the registry, so indexing
  // owned_ by slot in Allocate and FreeSlot stays in range.
  if (reg.owned_.size() < cx.table_slots().size()) reg.owned_.resize(cx.table_slots().size());
  return reg;
}

StatusOr<OpenTable*> TableRegistry::Find(Context& cx, int handle) {
  if (handle < 0 || handle >= kHandleCount) return Status(Code::kInvalidTableHandle);
  uint8_t slot = cx.handle_map()[static_cast<size_t>(handle)];
  // A map entry naming a slot beyond table_slots, or an emptied slot, is refused like an unused
  // handle.
  if (slot == kFreeHandle || slot >= cx.table_slots().size() || cx.table_slots()[slot] == nullptr)
    return Status(Code::kInvalidTableHandle);
  return cx.table_slots()[slot];
}

StatusOr<int> TableRegistry::Allocate(Context& cx) {
  int handle = -1;
  for (int h = 0; h < kHandleCount && handle < 0; ++h)
    if (cx.handle_map()[static_cast<size_t>(h)] == kFreeHandle) handle = h;
  int slot = -1;
  auto& slots = cx.table_slots();
  // A slot number must fit a uint8_t map entry and differ from kFreeHandle, so only slots 0..254
  // are ever used.
  for (size_t s = 0; s < slots.size() && s < kFreeHandle && slot < 0; ++s)
    if (slots[s] == nullptr) slot = static_cast<int>(s);
  // The slot is checked before the handle, so with both exhausted the result is kTooManyTables;
  // nothing is changed on either failure.
  if (slot < 0) return Status(Code::kTooManyTables);
  if (handle < 0) return Status(Code::kNoTableHandle);
  owned_[static_cast<size_t>(slot)] = std::make_unique<OpenTable>();
  OpenTable* t = owned_[static_cast<size_t>(slot)].get();
  t->slot = slot;
  slots[static_cast<size_t>(slot)] = t;
  cx.handle_map()[static_cast<size_t>(handle)] = static_cast<uint8_t>(slot);
  return handle;
}

bool TableRegistry::Release(Context& cx, int handle) {
  if (handle < 0 || handle >= kHandleCount) return false;
  uint8_t slot = cx.handle_map()[static_cast<size_t>(handle)];
  // The handle is cleared before counting, so HandleCount sees only the others: with handles 3 and
  // 7 on one slot, releasing 3 gives false, and releasing 7 then frees the slot.
  cx.handle_map()[static_cast<size_t>(handle)] = kFreeHandle;
  if (slot == kFreeHandle || HandleCount(cx, slot) > 0) return false;
  FreeSlot(cx, slot);
  return true;
}

void TableRegistry::FreeSlot(Context& cx, int slot) {
  // This also clears handles added by Duplicate.
  for (auto& h : cx.handle_map())
    if (h == slot) h = kFreeHandle;
  if (slot >= 0 && static_cast<size_t>(slot) < cx.table_slots().size())
    cx.table_slots()[static_cast<size_t>(slot)] = nullptr;
  if (slot >= 0 && static_cast<size_t>(slot) < owned_.size())
    owned_[static_cast<size_t>(slot)].reset();
}

StatusOr<int> TableRegistry::Duplicate(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, Find(cx, handle));
  for (int h = 0; h < kHandleCount; ++h) {
    if (cx.handle_map()[static_cast<size_t>(h)] == kFreeHandle) {
      cx.handle_map()[static_cast<size_t>(h)] = static_cast<uint8_t>(t->slot);
      return h;
    }
  }
  return Status(Code::kNoTableHandle);
}

int TableRegistry::HandleCount(Context& cx, int slot) const {
  int n = 0;
  for (uint8_t h : cx.handle_map()) n += h == slot;
  return n;
}

int TableRegistry::LowestHandle(Context& cx, int slot) const {
  for (int h = 0; h < kHandleCount; ++h)
    if (cx.handle_map()[static_cast<size_t>(h)] == slot) return h;
  return -1;
}

Status TableRegistry::Shutdown(Context& cx) {
  // Heads are closed before the tables.
  CloseAllHeads(cx);
  return CloseAllTables(cx);
}

}  // namespace nx::table
