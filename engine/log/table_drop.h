#pragma once
// Dropping a table by name (NXDROPTABLE, NXDROPTABLEDATA, NXDROPTABLECHANGES),
// also the step that clears a table name for a restore, a cluster table and
// an import.
//
//   kTable    the whole table: description, index, constant part, log and
//             lock files;
//   kData     every record: the table keeps its description with an empty
//             constant part, an empty index and an empty log;
//   kChanges  every change since the last update: the log is emptied, the
//             constant part and the indexes stay.
//
// The name is canonicalised (its codes are given); a table of that name open
// in the calling context gives -56. A missing description: 0, nothing to
// drop. The table's exclusive share lock is taken first: -57 while another
// user has it open, whose files are then untouched. A description of at
// least 48 bytes must carry the tokens of the two passwords given (-9).
//
// Crash safety: an interrupted file switch of the table is finished or undone
// first. kTable deletes the description first (the table is gone from that
// moment; the other files are leftovers that a create, a copy or a restore
// of the name replaces), then the rest. kData and kChanges write the empty
// files under fresh names and switch them in (fresh_table.h): a process
// killed at any point leaves the table as before or as after.
//
// Every result taken of the table before the drop is found obsolete after it
// (the table's generation is raised).
//
// Thread rules: owner thread of the context only.

#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/log/fresh_table.h"
#include "engine/table/description.h"

namespace nx::log {

enum class DropWhat { kTable, kData, kChanges };

// Codes: -22, -62 (name), -56, -57, -9, -54 (a description whose header
// cannot be read for a data drop), -1.
Status DropTable(Context& cx, std::string_view name, const char* read_password,
                 const char* write_password, DropWhat what);

// The record files of a table without records, written whole and synced under
// |fresh|'s names (a drop of the data, an import's new description): an empty
// constant part with its complete empty index, and an empty log whose next
// record number follows |highest|.
Status WriteEmptyData(Context& cx, const FreshTable& fresh, const table::DescriptionHeader& d);
Status WriteEmptyLog(Context& cx, const FreshTable& fresh, const table::DescriptionHeader& d,
                     uint32_t highest = 0, int32_t autoinc = 0);

}  // namespace nx::log
