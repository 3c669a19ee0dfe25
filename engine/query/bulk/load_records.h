#pragma once
// Loading records straight into a table's constant part (NXLOADRECORDS; the
// importers' load mode uses the same engine).
//
// The table is opened by name for itself. Its modification log must be
// empty: a load into a table whose log holds changes gives -43 and changes
// nothing (the load would otherwise drop those changes). The records come
// from a RecordSupply in batches of at most 64 KiB; each is checked against
// its fields' domains (the error callback decides as for NXADDRECORDS: 0 ends
// the load with the code, 1 checks again, any other answer denies it), gets
// the next record number, the next surrogate value and its counted values,
// is packed, scrambled when the table has a crypto key, and appended to the
// data file, its offset to the index file's record address table (both
// written in pieces of at most 64 KiB). Unique keys are not checked: the
// indexes are left incomplete (their descriptors cleared) and must be built
// again (NXBUILDINDEXES), which also enforces the unique keys.
//
// The load commits in one crash-safe file switch (engine/log/file_switch.h):
// the records go past the end of the data file, the record address table
// (the old addresses, then the new) into a new index file; when all is
// synced the switch puts the new index file in place and patches the
// headers of the data file and of the log with the new record count. A
// failure, or a process killed at any point, leaves the table as it was,
// each file as long as before (the switch cuts the data file back), or
// wholly loaded.
//
// Denied records go, with the save-denied flag, to `PROBLEMi` in the net
// files directory: created (replacing an earlier one) at the first denied
// record and filled as records are denied; when it cannot be created or a
// write fails, saving stops and the load goes on.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/bulk/add_records.h"

namespace nx::query {

// The number of denied records. Codes: -5 (no supply), the open's codes,
// -43 (a table that cannot be changed, or whose log is not empty), -26, -13
// (or another code the error callback ended with), -82, a supply's negative
// answer, -1.
StatusOr<int32_t> LoadRecords(Context& cx, std::string_view name, const char* read_password,
                              const char* write_password, int32_t count, RecordSupply* supply,
                              ErrorFn error, void* user, bool save_denied,
                              int progress_kind = kProgressAppending);

}  // namespace nx::query
