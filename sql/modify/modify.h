#pragma once
// Data modification and table statements: insert, update and delete, the
// table statements (create, drop, rename, pack, indexes, open, close,
// photos), named transactions and results written to tables.
//
// StartModification installs the handler of those instructions into the
// statement runner (once per process) and is called when a context starts.
//
// Every modification instruction stores its kind (opcode) and the number of
// records it touched in the cursor and sets the context's last record count.
// Engine failures record their 2000-class error with the engine's code; a
// failed modification leaves the records changed so far as the engine left
// them.

#include <cstdint>

#include "sql/run/context.h"

namespace nx::sql {

void StartModification(SqlContext& cx);

// The change an update makes to one record, shared by the one-by-one path
// and the engine's bulk modification callback: every value is evaluated on
// the record as it stands before any field is written, then the values are
// stored, last item first. False when an evaluation or a conversion failed
// (the error is recorded; the record may be partly written and must not be
// stored).
class RowChanger;
// Releases the photo of every registered table (`fix all`, SQLFIXSTATE).
void ReleaseAllPhotos(SqlContext& cx);
bool ApplyChange(RowChanger& changer, int32_t record_number, uint8_t* record);
// The engine's modify callback over a RowChanger given as user data (MDFFUNC
// does this): 1 writes the record, 0 ends the modification.
int32_t ChangeRowCallback(int32_t record_number, void* record, void* user) noexcept;

// The exports of open tables (SQLOPENTABLE and its family), in
// table_exports.cpp. Each gives 0 or a negative error code.
//   OpenTable: reaches the table with the given passwords (for this open).
//   CloseTable: releases its photo and closes it (0 also when not open).
//   TableInfo: 166 bytes: NXTABLEINFO's directory (129), base name (9),
//     field, group and substring counts (16-bit each) and record length
//     (32-bit) at 0-147, the four NXTABLESTATE counters (32-bit each) at
//     148-163, NXTABLEINFO's two flag bytes at 164-165; -24 when the
//     context has not the table open, -2016 when the engine fails.
//   TableElements: the 18-byte element records; -24, -2015, -2 for no list.
int32_t OpenTable(SqlContext& cx, const char* name, const char* read_password,
                  const char* write_password);
int32_t CloseTable(SqlContext& cx, const char* name);
int32_t TableInfo(SqlContext& cx, const char* name, uint8_t* out);
int32_t TableElements(SqlContext& cx, const char* name, void* out);
// SQLRESULTSTOTABLE: the cursor's query results into a new table
// (results_table.cpp); the last error as a 16-bit value.
int32_t ResultsToTable(SqlContext& cx, Cursor& cursor, const char* name);

}  // namespace nx::sql
