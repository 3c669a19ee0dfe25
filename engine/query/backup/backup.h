#pragma once
// Backups, restores and copies of tables.
//
// Backup: a table of three files, written as of a stamp: a byte copy of the
// table's description, a data file holding the records that existed as of
// the stamp, renumbered 1, 2, 3 ... in the order of their old numbers,
// packed as constant-part records (scrambled under their new numbers with
// the table's crypto key when it has one), and an index file holding its
// header and the record address table (the first record at offset 32), with
// no indexes. Both headers are written afresh as after a table update; the
// data header's last autoincrement value is the table's own, so a restored
// table never gives an autoincrement value again that the table had given.
// The index file ends with the element descriptors, all empty, so a backup
// opens as a table (its constant part) and serves NXTABLEREPLACE.
//
// Safety (this system's rules, stricter than a plain file copy):
//  - A backup or copy never replaces a table: a target name whose
//    description exists gives -55 (the table's own name included).
//  - A backup of a table without records still has its data and index files
//    (empty): it restores into an empty table.
//  - New file sets are written under fresh names and put in place by the
//    crash-safe switch of engine/log (fresh_table.h): the description is put
//    in place last, so a process killed at any moment leaves no table or a
//    whole one under the target name.
//  - A restore checks the backup whole (its description, the agreement of
//    its data and index files, every record unpacked) before it touches the
//    target, builds the restored table with its indexes under a temporary
//    name in the target's directory, and switches those files in for the
//    target's under the target's exclusive share lock (-57 while another
//    user has it open; -56 while this context has; -9 for passwords the
//    target's description does not carry). A missing backup (-31) or a
//    damaged one leaves the target as it was; a process killed during a
//    restore leaves the target as before or as after.
//  - A backup that is a description alone (a table without records backed
//    up elsewhere) restores into an empty table; one with a data file but no
//    index file, or the reverse, is half gone and gives -31.
//  - A group backup opens the tables it needs before it takes any stamp, so
//    a table that does not open fails the group before a backup is written.
//  - Once a file switch has passed its commit point the operation gives
//    success: the new files stand, and the next open finishes the switch.
//  - A copy takes the source's log as it stands, up to the lengths read
//    under the header lock; the copy's log header is written afresh from
//    that state, with no transaction mark (no transaction owns the copy).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/search/sab.h"

namespace nx::query {

// NXBACKUPTABLE: the records of table |handle| as of |stamp_source|'s stamp
// (the table's current state when null) into the backup |backup_name|.
// Codes: -7, -4 (a stamp source without content), -37 (a stamp of another
// slot), -42 (an obsolete stamp), -55 (the name holds a table), the name's
// (-22, -62), -63, -1.
Status BackupTable(Context& cx, void* stamp_source, int handle, std::string_view backup_name);

// NXBACKUPTABLEGROUP: the tables |names| (open in this context, or opened
// here as network tables with their passwords) backed up as of one moment,
// taken under the transaction-file lock. -5 for null arrays or a count below
// 1, -65 for more than 95 of them open here. The first failure ends the
// operation with its code; backups already written stay.
Status BackupTableGroup(Context& cx, const char* const* names, const char* const* read_passwords,
                        const char* const* write_passwords, const char* const* backup_names,
                        int count);

// NXRESTORETABLE: gives the number of records the restored table's unique
// keys denied (deleted from it), or a code. The same name for backup and
// table only rebuilds the table's indexes.
StatusOr<int32_t> RestoreTable(Context& cx, std::string_view backup_name, const char* read_password,
                               const char* write_password, std::string_view table_name);

// NXTABLECOPY: table |source| (opened with |read_password| and |flags|; without its
// write password it opens read-only) copied with its log under |new_name|. -41 when the
// base names are equal, -55 when |new_name| holds a table, the open's codes, -1.
Status CopyTable(Context& cx, std::string_view new_name, std::string_view source,
                 const char* read_password, uint16_t flags);

}  // namespace nx::query
