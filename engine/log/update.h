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
// one that never committed (RecoverTableFiles, run by the table layer under
// the table's exclusive share lock before it opens the data files). A process killed at any point thus leaves a table
// that opens with all the old or all the new contents.
//
// Thread rules: owner thread of the context only; the table is opened for
// exclusive use.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::log {

// NXUPDATETABLE. Codes: the open's (-9, -56, -57, ...), -72 when a live
// transaction owns the table (a dead one is rolled back first), -30 after the
// information callback told the space needed, -40 when the records written
// differ from those collected, the index build's, -1.
Status UpdateTable(Context& cx, std::string_view name, const char* read_password,
                   const char* write_password, bool rebuild_indexes, bool check_space);

// NXTABLEPACK: an update with the indexes always rebuilt. Index mode 0
// builds them into the new index file during the update, so that they are
// switched in with the data; any other mode switches the data in first and
// then builds the indexes as the full build does (with its information
// texts). Codes: as UpdateTable.
Status PackTable(Context& cx, std::string_view name, const char* read_password,
                 const char* write_password, bool check_space, int32_t index_mode);

// NXCHANGECRYPTOKEY: an update that rescrambles every record (and masks every
// index) with the new key's token, even when the log is empty, and stores
// that token in the description within the same crash-safe switch. -9 when
// the old key's token is not the stored one. Codes otherwise as UpdateTable.
Status ChangeCryptoKey(Context& cx, std::string_view name, const char* read_password,
                       const char* write_password, const char* old_key, const char* new_key,
                       bool check_space);

// Finishes or undoes an interrupted file switch of table |t| (file_switch.h);
// after a completed switch the table's generation is raised and a crypto
// token the switch wrote into the description is taken into |t|.
Status RecoverTableFiles(Context& cx, OpenTable& t);

// Installs RecoverTableFiles as the table layer's open recovery (idempotent).
void InstallUpdateRecovery();

}  // namespace nx::log
