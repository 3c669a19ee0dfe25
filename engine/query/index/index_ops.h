#pragma once
// The whole-table index operations: building every index, dropping them,
// and saving denied records to `PROBLEM`.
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
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/index/index_build.h"
#include "engine/table/open_table.h"

namespace nx::query {

// Information messages of the index operations (texts 360 + n).
inline constexpr int32_t kInfoNoKey = 2;               // "Success. No key found"
inline constexpr int32_t kInfoKeysIndexed = 3;         // keys
inline constexpr int32_t kInfoKeysIndexedDenied = 4;   // keys, denied, PROBLEM's name
inline constexpr int32_t kInfoKeyTypeChanged = 5;      // 1, 0, element name
inline constexpr int32_t kInfoKeyTypeDenied = 6;       // 1, denied, PROBLEM's name

// Gives the number of denied records and tells the outcome through the
// information callback (no key; keys indexed; keys and denied records).
// With |check_space| the disk space is checked before anything is written
// (space_check.h). Codes: the open's, -30, -15, -61, -1.
StatusOr<int32_t> BuildIndexes(Context& cx, std::string_view name, const char* read_password,
                               const char* write_password, bool check_space, bool save_denied);

// Builds every index of an open table (opened for exclusive use): the core of
// BuildIndexes, used by the table update too. Gives the number of denied
// records. |schema| (default: the open table's) decides the keys built.
StatusOr<int32_t> BuildIndexesOfOpenTable(Context& cx, int handle, bool save_denied,
                                          bool check_space = false,
                                          const table::TableSchema* schema = nullptr);

// The steps of BuildIndexesOfOpenTable for a caller that deals with the
// denied records itself: every index of |schema| built into the open table's
// index file, the denied records given back (nothing deleted), the index left
// incomplete (complete flag 0) until CompleteIndexes marks it complete and
// reopens the table's files to see it.
StatusOr<IndexBuildResult> BuildIndexesLeavingDenied(Context& cx, int handle, bool check_space,
                                                     const table::TableSchema& schema);
Status CompleteIndexes(Context& cx, int handle, const table::TableSchema& schema);

// The disk-space check of a build of every key of |schema| (only_element 0)
// or of one key, for open table |t| (space_check.h). Codes: -30.
Status CheckBuildSpace(Context& cx, const OpenTable& t, const table::TableSchema& schema,
                       int only_element);

// Denied records (bit r of |denied|): written to `PROBLEM` first when
// |save_denied|, then deleted from the table (one logged deletion each) and
// the log flushed.
Status SaveAndDeleteDenied(Context& cx, int handle, const std::vector<uint8_t>& denied,
                           bool save_denied);

// The full name of the `PROBLEM` table of the context.
std::string ProblemTableName(Context& cx);

Status DropIndexes(Context& cx, std::string_view name, const char* read_password,
                   const char* write_password);

// Writes the records marked in |denied| (bit r, as of the table's current
// state) into a fresh `PROBLEM` table in the net files directory: a copy of
// the table's 48-byte description header (the tokens of its crypto key and
// passwords, its character set; key count 0) and of its element records with
// every key kind cleared, so the records stay scrambled and guarded as they
// were. Every save of denied records creates `PROBLEM` this way. On failure
// the `PROBLEM` files are deleted.
Status SaveDeniedRecords(Context& cx, int handle, const std::vector<uint8_t>& denied);

// A fresh denied-records table |name| (full path name) laid out as `PROBLEM`
// is for the records of open table |handle|, replacing an earlier one: its
// handle. DeleteDeniedTable removes such a table's files (best effort).
StatusOr<int> CreateDeniedTable(Context& cx, int handle, const std::string& name);
void DeleteDeniedTable(Context& cx, const std::string& name);

}  // namespace nx::query
