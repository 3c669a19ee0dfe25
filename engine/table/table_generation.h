#pragma once
// The generation of a table: a process-wide count, by the table's canonical
// name, raised by every change of the table as a whole (update, pack, crypto
// key change, repair, replacement, rollback). Whatever was built over a
// table's log (the in-memory log entries, search digests, result stamps)
// remembers the generation it was built under, and is dropped or found
// obsolete when it changed, even when the log counters match again.
//
// Other processes cannot update, pack, repair or replace a table while this
// process has it open (those operations need the table for themselves); their
// rollbacks are recognised through the log header's transaction mark
// (engine/record/log_view.h).
//
// Thread rules: any thread; guarded by a mutex.

#include <cstdint>

#include "engine/table/table_name.h"

namespace nx::table {

uint32_t TableGeneration(const TableName& name);
void RaiseTableGeneration(const TableName& name);

}  // namespace nx::table
