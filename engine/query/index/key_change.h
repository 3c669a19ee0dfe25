#pragma once
// Changing the key kind of one element of an existing table (NXCHANGEKEYTYPE).
//
// new_type: bits 0-1 the new key kind (0 none, 1 key, 2 unique, 3
// autoincrement), bit 6 the counted flag, bit 7 the NULL-allowed flag; the
// flags apply to fields only and are normalised as at creation (counted only
// on unique keys of types 2 to 8, NULL allowed never on an autoincrement key).
//
// What is done, by old kind (rows) and new kind (columns):
//         0             1              2              3
//   0     -             build the key  full rebuild   full rebuild
//   1     drop the key  -              full rebuild   full rebuild
//   2     drop the key  description    -              full rebuild
//   3     drop the key  description    description    -
// Nothing to do and unchanged flags gives 0 at once; changed flags alone
// change the description.
//
// A full rebuild first folds the log into the constant part (the table
// update, when the log holds entries), then builds the key under its new kind
// into a new region at the end of the index file; records a unique key
// refuses are saved to `PROBLEM` (when asked) and leave the table only with
// the new description. Kind 3 makes the field the table's autoincrement
// field; its last value becomes the key's current maximum.
//
// Crash safety: every write to the index file comes before the commit, and
// the commit is one crash-safe file switch (engine/log/file_switch.h): the
// changed bytes of the description and, when records are refused, a log that
// deletes them (engine/log/logged_deletions.h). A dropped key's descriptor is
// cleared after it. The index is valid for the old and for the new
// description at every step, so a process killed at any point leaves a table
// that opens, with consistent indexes, under the old key kind with all its
// records or under the new one without the records it refuses. An index that
// was not complete (dropped or a failed build) is built whole under the new
// description instead, and marked complete after the commit.
//
// Outcomes tell the information callback: text 365 (1, 0, the element's name)
// or 366 (1, the denied count, the `PROBLEM` table's name) after a build.
//
// Codes: the open's; -20 for an element number out of range; -61 for a key
// longer than 384 bytes (or a wider field given flags); -18 for kind 3 on
// anything but a field of type 8; -17 for kind 3 when another field is the
// autoincrement field already; -30 with the check-space flag; the build's.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

// Gives the number of denied records.
StatusOr<int32_t> ChangeKeyType(Context& cx, std::string_view name, const char* read_password,
                                const char* write_password, int element, uint16_t new_type,
                                bool check_space, bool save_denied);

}  // namespace nx::query
