#pragma once
// The table update (NXUPDATETABLE): the modification log is folded into a new
// constant part, the records are renumbered 1..N in the order of their old
// numbers, the log is emptied, and the indexes are rebuilt when asked.
//
// Crash safety. The new files are written whole under new names beside the
// table's files and synced:
//   N.ND$  the new constant part        N.NA$  the new index file
//   N.$DN  the new, empty log numbers   N.$DR  the new, empty log records
// and switched in through a FileSwitch (file_switch.h): one atomic journal
// rename is the commit point; the log files are switched last. Whoever opens
// the table next finishes an interrupted switch or deletes the leftovers of
// one that never committed (RecoverTableFiles, run by the table layer before
// it opens the data files). A process killed at any point thus leaves a table
// that opens with all the old or all the new contents.
//
// Thread rules: owner thread of the context only; the table is opened for
// exclusive use.

#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::log {

// Codes: the open's (-9, -57, ...), -40 when the records written differ from
// those collected, -30, the index build's, -1.
Status UpdateTable(Context& cx, std::string_view name, const char* read_password,
                   const char* write_password, bool rebuild_indexes, bool check_space);

// Finishes or undoes an interrupted file switch of table |t| (see above).
Status RecoverTableFiles(Context& cx, const OpenTable& t);

// Installs RecoverTableFiles as the table layer's open recovery (idempotent).
void InstallUpdateRecovery();

}  // namespace nx::log
