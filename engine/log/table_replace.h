#pragma once
// NXTABLEREPLACE: a table's files replaced by those of its newest backup copy.
//
// A backup copy of table N is a table in N's directory, under another base
// name, made of exactly the files a backup has: its description, byte for
// byte N's (a backup begins with a byte copy of its table's description), its
// data file and its index file, and no log file at all. A table with log
// files, even empty ones, is a table in use, and a description without data
// and index files is no backup of anything: neither is ever taken. The newest
// is the one whose files were written last (the latest modification time of
// its description, data and index files; equal times: the greater name).
//
// The replacement, with N opened for exclusive use: the backup is opened as a
// constant part (which checks its data and index files against each other
// and holds its share lock while it is read); new files are written beside
// N's: the backup's records as the constant part, a fresh index file with
// the backup's record address table, and an empty log whose highest record
// number is the backup's record count. They take the places of N's files in
// one crash-safe switch (engine/log/file_switch.h), and N's files are kept
// under "~" names as a repair keeps its old files (N.~DT, N.~AS, N.~DN,
// N.~DR, replacing earlier ones of those names), so a replacement can be
// undone; the description stays as it is, since it is the backup's. A keyed
// table's indexes are then built.
//
// Thread rules: owner thread of the context only.

#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::log {

// Codes: -56 when the context has the table open (-72 when its transaction
// uses it), -57 when another user has
// it (or its newest backup) open, the open's (-9, -22, ...), -31 when the
// table has no backup copy, the backup's open checks (-51, -10, -12), -1, and
// the index build's.
Status ReplaceTableByBackup(Context& cx, std::string_view name, const char* read_password,
                            const char* write_password);

}  // namespace nx::log
