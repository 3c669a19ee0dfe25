// The built-ins that move result sets between cursors, slots and tables:
// SabFromCurs and SabToCurs (a cursor's results as a slot the script holds,
// and back: cursor_ops.h), cursphoto (a copy of a cursor's results as the
// photo of their table) and create_cluster (a cluster table made from the
// running cursor's join).
//
// SabToCurs gives -1 also for the cursor whose statement is running (its
// results may be in use by the running statement) and for a slot the
// script does not hold; SabFromCurs gives -1 as well while the cursor's
// results are open for reading.
//
// cursphoto: the copy is re-pointed at the table's handle in the context's
// registry, so the photo stays valid when the cursor's results (and their
// private handles) go; it replaces the table's earlier photo and, like any
// photo, is the stamp source of the table's searches while the table is in
// photo mode, until `fix` or `close`.
//
// CursClear frees another cursor's results (cursor_ops.h), with the checks
// of the context's own version.
#include "nxcore.h"
#include "sql/builtin/builtins.h"
#include "sql/modify/modify_state.h"
#include "sql/query/cursor_ops.h"

namespace nx::sql {
namespace {

void SabFromCurs(SqlContext& cx, CallFrame& f) {
  f.Return(Value::Int(f.count() < 1 ? -1 : CursorTakeSlot(cx, f.Int(0))));
}

void CursClear(SqlContext& cx, CallFrame& f) {
  f.Return(Value::Int(CursorClearResults(cx, f.Int(0))));
}

void SabToCurs(SqlContext& cx, CallFrame& f) {
  f.Return(Value::Int(f.count() < 2 ? -1 : CursorGiveSlot(cx, f.Int(0), f.Int(1))));
}

// cursphoto(n): 0; 1 no results; 2 empty slot; the engine's code; 4 table
// not registered; 5 no free slot.
int32_t CursPhoto(SqlContext& cx, int32_t cursor) {
  bool has_results = false;
  TSAB* sab = CursorResultSet(cx, cursor, &has_results);
  if (!has_results) return 1;
  if (sab == nullptr) return 2;
  int16_t handle = -1;
  int32_t rc = NXRESULTSTABLE(sab, &handle);
  if (rc < 0) return static_cast<int16_t>(rc);
  QueryContext& q = QueryOf(cx);
  RegisteredTable* table = nullptr;
  q.tables.ForEach([&](RegisteredTable& t) {
    if (table == nullptr && NXCOMPARETABHANDLES(t.handle, handle) == 0) table = &t;
  });
  if (table == nullptr) return 4;
  if (q.slots.free_count() == 0) return 5;
  SlotHolder photo(&q.slots, q.slots.Take(cx));
  rc = NXCOPYRESULTS(photo.sab(), sab);
  if (rc < 0) return static_cast<int16_t>(rc);
  if (NXISRESULTOPEN(photo.sab()) > 0) NXCLOSERESULTS(photo.sab());
  rc = NXREPLACERESULTSTABLE(photo.sab(), table->handle, 0);
  if (rc < 0) return static_cast<int16_t>(rc);
  if (table->photo_slot >= 0) q.slots.Free(table->photo_slot);
  table->photo_slot = photo.Release();
  return 0;
}

void CursPhotoFn(SqlContext& cx, CallFrame& f) { f.Return(Value::Int(CursPhoto(cx, f.Int(0)))); }

// create_cluster(name [, mode]): from the running cursor's results; 1 when
// it has none, -1 without a name, else the engine's code.
void CreateCluster(SqlContext& cx, CallFrame& f) {
  bool has_results = false;
  TSAB* sab = CursorResultSet(cx, cx.running_cursor(), &has_results);
  if (sab == nullptr) {
    f.Return(Value::Int(1));
    return;
  }
  std::string name = f.Text(0);
  if (name.empty()) {
    f.Return(Value::Int(-1));
    return;
  }
  int16_t index = static_cast<int16_t>(f.has(1) ? f.Int(1) : 1);
  CloseInRegistry(cx, name);
  f.Return(Value::Int(static_cast<int16_t>(
      NXCREATECLUSTERTABLE(sab, name.c_str(), cx.crypto_key.c_str(), cx.read_password.c_str(),
                           cx.write_password.c_str(), index))));
}

}  // namespace

void InstallSlotBuiltins() {
  InstallBuiltin(113, CreateCluster);
  InstallBuiltin(133, CursClear);
  InstallBuiltin(134, SabToCurs);
  InstallBuiltin(135, SabFromCurs);
  InstallBuiltin(152, CursPhotoFn);
}

}  // namespace nx::sql
