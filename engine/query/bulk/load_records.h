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
// At the end the headers of the data file, the index file and the log take
// the new record count, and everything is flushed. On a failure the data
// file and the index file are cut back to their lengths before the load and
// their headers are left as they were.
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
                              ErrorFn error, void* user, bool save_denied);

}  // namespace nx::query
