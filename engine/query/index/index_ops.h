#pragma once
// The whole-table index operations: building every index, dropping them,
// changing an element's key kind, and saving denied records to `PROBLEM`.
//
// Each opens the table for exclusive use with its description read-only and a
// wrong write password refused (-9), and closes it again.
//
// Denied records (refused by a unique key during a build) are saved to the
// `PROBLEM` table in the net files directory first, when asked, and only then
// deleted from the table (one logged deletion each). When saving fails the
// build fails and no record is deleted; the index stays incomplete.
//
// A table whose constant part is empty (all records in the log, or none) gets
// a valid, complete, empty index: the build gives 0.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::query {

// Gives the number of denied records. Codes: the open's, -30, -15, -61, -1.
StatusOr<int32_t> BuildIndexes(Context& cx, std::string_view name, const char* read_password,
                               const char* write_password, bool check_space, bool save_denied);

// Builds every index of an open table (opened for exclusive use): the core of
// BuildIndexes, used by the table update too. Gives the number of denied records.
StatusOr<int32_t> BuildIndexesOfOpenTable(Context& cx, int handle, bool save_denied);

Status DropIndexes(Context& cx, std::string_view name, const char* read_password,
                   const char* write_password);

// new_type: bits 0-1 the key kind, bit 6 counted, bit 7 NULL allowed.
StatusOr<int32_t> ChangeKeyType(Context& cx, std::string_view name, const char* read_password,
                                const char* write_password, int element, uint16_t new_type,
                                bool check_space, bool save_denied);

// Writes the records marked in |denied| (bit r, as of the table's current
// state) into a fresh `PROBLEM` table in the net files directory: a copy of
// the table's description with every key kind cleared. On failure the
// `PROBLEM` files are deleted.
Status SaveDeniedRecords(Context& cx, int handle, const std::vector<uint8_t>& denied);

}  // namespace nx::query
