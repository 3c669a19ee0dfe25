#pragma once
// Deletions of records written as a new log number file, for a crash-safe
// file switch (file_switch.h) to put in place together with other changes:
// the records leave the table exactly when the switch commits, never before.
//
// Thread rules: owner thread of the context; the table is opened for
// exclusive use with its log.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/log/file_switch.h"
#include "engine/table/open_table.h"

namespace nx::log {

// Writes |path| whole and synced: table |t|'s log number file as it stands
// (its header re-read first) with one deletion entry appended for every
// record marked in |records| (bit r) that the log does not show deleted
// already, the header counting them. Gives the number of entries appended;
// with none the file is still written (the log unchanged). Codes: -43 for a
// table without its log, -72 while a transaction owns the log, -26 when the
// log's counts would overflow, -1.
StatusOr<uint32_t> WriteLogWithDeletions(Context& cx, OpenTable& t,
                                         const std::vector<uint8_t>& records,
                                         const std::string& path);

// One crash-safe switch of table |t|: |patches| (bytes of its description or
// other files, written in place) and, when |records| marks any, a log that
// deletes those records. The journal's rename is the commit point: a process
// killed before it leaves the table as it was, one killed after it leaves a
// switch that the next open of the table finishes. The table's data files are
// closed for the switch and reopened after it; its in-memory description is
// the caller's to refresh. Codes: as WriteLogWithDeletions, the switch's (-1).
Status SwitchWithDeletions(Context& cx, OpenTable& t, std::vector<FilePatch> patches,
                           const std::vector<uint8_t>& records);

}  // namespace nx::log
