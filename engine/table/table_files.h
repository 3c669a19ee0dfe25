#pragma once
// The files of an open table: opening them with their header and consistency
// checks, creating the empty ones a new table needs, and the context's
// file-handle pool.
//
// Every refusal of a file (a bad header, a file that disagrees with the
// description, an inconsistent log) records that file's name as the last I/O
// failure, so NXEXTERROR tells which file was refused.
//
// Thread rules: owner thread of the context only.

#include <span>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::table {

// Makes sure at least |need| entries of the context's open-file table are
// free, closing the data files (never the description) of other open tables:
// the one with the smallest use counter among those whose files are open, that
// are not busy and are not |except|, until enough are free.
// kTooFewEngineHandles (-60) when that cannot be met.
Status MakeHandlesFree(Context& cx, int need, const OpenTable* except);

// Opens and reads the description file of |t| (t.name set, t.flags applied):
// with its share lock (shared for network tables, exclusive otherwise), read-only
// with open flag 0x0100. Fills the schema and the tokens. Codes: the header
// checks (-39, -53, -52), -54 for a damaged description, -17, -61, -63 (see
// SchemaFromDescription), -1 for I/O failures.
// A network table whose files an interrupted switch left behind is first
// recovered under the exclusive share lock (waiting for it as for any shared
// open; -1 when the wait runs out), then opened shared and read afresh.
Status OpenDescription(Context& cx, OpenTable& t);

// Reads the open description of |t| again into its schema and tokens (after
// a file switch that patched it). Codes: as OpenDescription.
Status RereadDescription(Context& cx, OpenTable& t);

// Opens the files of types 1..4 as the open flags require and checks them
// against the description: -51 for data or index files that disagree, -10
// for an index file too short for its record table, -80 for an inconsistent
// log (after the detail line on the diagnostic output), -33 for a keyed
// table without its index file when indexes are required. Missing log files
// are created empty for a table that may change (only when both are absent).
// On failure the files opened here are closed again.
Status OpenDataFiles(Context& cx, OpenTable& t);

// The recovery of an interrupted switch of a table's files, set once at
// start-up by the layer that owns the switch (the table update); null
// members: none.
//   pending  whether the table's directory holds what an interrupted switch
//            left (its plan files), judged from the files alone;
//   recover  finishes or undoes that switch. It may refresh what the open has
//            read already (RereadDescription, after a finished switch patched
//            the description).
// recover runs only while the opener holds the table's exclusive share lock:
// for a table opened for itself, before its description is read and again
// before its data files are opened; for a network table, in a step of its
// own inside OpenDescription, before the description is read. So two users
// opening a table after a crash never run it at the same time.
struct OpenRecovery {
  bool (*pending)(const TableName& name) = nullptr;
  Status (*recover)(Context& cx, OpenTable& t) = nullptr;
};
void SetOpenRecovery(const OpenRecovery& recovery);

// Closes the files of types 1..6. The description (share lock) stays open.
Status CloseDataFiles(Context& cx, OpenTable& t);

// Closes every file of the table, the description included.
Status CloseAllFiles(Context& cx, OpenTable& t);

// Reopens the data files of a table whose files the pool closed, and counts
// the use. Call before every operation on the table's files.
Status EnsureFiles(Context& cx, OpenTable& t);

// Writes the empty files of a new table: the constant part header and an
// empty, complete index. (The index layout belongs to the indexes; this writes
// its empty form.)
Status CreateEmptyDataFiles(Context& cx, const OpenTable& t);

// Records |path| as the file of the last I/O failure without a message.
void NameRefusedFile(Context& cx, const std::string& path);

// Re-reads the log number header into t.log (when the table has a log).
Status RefreshLogHeader(Context& cx, OpenTable& t);

// Cuts both log files back to the lengths that t.log counts (32 + 6 x
// entries; 32 + images x stored length) when they are longer: the bytes a
// change left behind when its process died before its header was written,
// or that a rollback no longer counts. Nothing counted is ever cut, and a
// file shorter than its count is left alone (the open's consistency check
// refuses it).
// REQUIRES: t.log is the header on disk and nobody else can be appending:
// the caller holds the header lock, or the table is open here alone (not a
// network table). A reader elsewhere only reads what a header counts, and
// the counts never fall below what a reader has seen but by a rollback or a
// failed change, which already leave those bytes uncounted.
Status TrimLogTail(Context& cx, OpenTable& t);

// Makes the table's log durable in the one order that keeps it consistent
// after a power loss: the log record file (the images) first, then the log
// number file (the entries and the header that counts them), so the disk
// never holds a header counting an image it does not hold. Two syncs at
// most; a file that is not open is skipped. Every sync of the log number
// file that makes a header with new counts durable goes through here.
Status FlushLog(Context& cx, OpenTable& t);

}  // namespace nx::table
