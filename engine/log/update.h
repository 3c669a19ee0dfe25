#pragma once
// The table update (NXUPDATETABLE): the modification log is folded into a new
// constant part, the records are renumbered 1..N in the order of their old
// numbers, the log is emptied, and the indexes are rebuilt when asked.
//
// Crash safety. The new files are written whole under new names beside the
// table's files and synced:
//   N.ND$  the new constant part        N.NA$  the new index file
//   N.$DN  the new, empty log numbers   N.$DR  the new, empty log records
// The switch is one atomic step: the journal N.NU$ is written under a
// temporary name, synced and renamed into place (the directory synced). From
// then on the update is committed: the new files are renamed over the old
// ones (constant part, index, and the log last) and the journal is deleted.
// Whoever opens the table next finishes an interrupted switch
// (RecoverTableFiles, run by the table layer before it opens the data files):
// with a journal, every new file still present is renamed into place; without
// one, leftover new files are deleted. A process killed at any point thus
// leaves a table that opens with all the old or all the new contents.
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
