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
// Thread rules: any thread; guarded by a mutex. A GenerationWatch belongs to
// its owner's thread.

#include <cstdint>

#include "engine/table/table_name.h"

namespace nx::table {

uint32_t TableGeneration(const TableName& name);
void RaiseTableGeneration(const TableName& name);

// A reader's last answer for one table, good while no generation of any table
// was raised since: the common case is then answered without the name's
// look-up (a reader asks before every read).
struct GenerationWatch {
  uint64_t raises = ~uint64_t{0};  // the process's raise count it was taken at
  uint32_t value = 0;
};
uint32_t TableGeneration(const TableName& name, GenerationWatch& watch);

}  // namespace nx::table
