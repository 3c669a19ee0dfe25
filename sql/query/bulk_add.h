#pragma once
// Adding the rows of a query to a table in one engine operation: an insert
// from a query, a results table, the parts of a union and the needed columns
// of a join that cannot be reduced to one table.
//
// Each row makes one record through a RowMaker, which evaluates what it
// needs on the row (engine row layout: the 4-byte record number and the
// record's fields back to back, a joined row, or a group row) and fills the
// record. The records reach the table as one unit of its log, so a failure
// adds nothing:
//   - NXRESULTSTOTABLE hands the result set's own rows to the maker (the
//     engine's row callback, the work of ADDINSFUNC and ADDSELFUNC) when the
//     engine's rows are the rows the processor reads: a record set or record
//     list (read with the record-number column and every field, as the
//     processor reads it) or a group table the processor does not order;
//   - otherwise the processor reads the rows itself and NXADDRECORDS takes
//     the records in batches from a supply callback: a query whose items
//     hold only aggregates (one row), grouped rows the processor orders, and
//     joins, whose rows the engine would convert toward the target's code
//     page whatever the joined tables' own code pages are.
// With `exact`, record-based rows are also read by the processor when the
// source table's code page differs from the target's, so the records hold
// the bytes the query reads (a temporary table of a union); without it the
// engine converts the text toward the target's code page.
//
// Domain failures go to the given error callback (DenyOnError leaves the
// record out; none ends the operation with the engine's code). Records a
// unique key refuses are left out and, with `save_denied`, written to
// `PROBLEM` (the engine's copy always writes them). Nothing here is
// quadratic: rows are read and added in chunks of at most 64 KiB.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "nxcore.h"
#include "sql/run/context.h"

namespace nx::sql {

struct QueryResults;

class RowMaker {
 public:
  // `span`: the bytes of a row the maker reads (the engine hands over rows
  // at least that long).
  explicit RowMaker(size_t span) : span_(span) {}
  virtual ~RowMaker() = default;
  // Makes the record of one row (`size` bytes) into `record`, every byte of
  // the target's record length; false after recording the error: the
  // operation then stops and adds nothing.
  virtual bool Make(const uint8_t* row, size_t size, uint8_t* record) = 0;
  size_t span() const { return span_; }

 private:
  size_t span_;
};

// The engine's row callback over a RowMaker given as user data (ADDINSFUNC
// and ADDSELFUNC do this): 1 adds the record, 0 stops the copy.
int32_t MakeRowCallback(const void* row, void* record, void* user) noexcept;
// The error callback that leaves a refused record out (ERROR_DELETE).
int32_t DenyOnError(int16_t code, void* record, void* user) noexcept;

struct BulkTarget {
  int16_t handle = -1;
  int32_t record_length = 0;
  bool ansi = false;  // keeps its text in the Windows code page
};

struct BulkOptions {
  bool exact = false;                            // see the header
  bool fresh_values = true;                      // counted and surrogate fields get fresh values
  TNXERRFUNC error = nullptr;                    // domain failures; null ends the operation
  bool save_denied = false;                      // unique refusals to PROBLEM (NXADDRECORDS)
  SqlErr operation = SqlErr::kNxResultsToTable;  // recorded on failure
};

struct BulkOutcome {
  int32_t added = 0;
  int32_t denied = 0;
  int32_t highest = 0;  // the table's highest record number afterwards
};

// Adds one record per row of the results. nullopt after recording the
// error (the maker's or the reader's own, else `operation` with the
// engine's code); the results are closed for reading afterwards.
std::optional<BulkOutcome> AddResultRows(SqlContext& cx, QueryResults& r, const BulkTarget& target,
                                         RowMaker& maker, const BulkOptions& options);

// The records a producer makes one at a time, added through NXADDRECORDS:
// next(record) gives 1 for a record made, 0 at the end, -1 after recording
// an error. At most `count` records are taken.
using NextRecord = std::function<int(uint8_t* record)>;
std::optional<BulkOutcome> AddMadeRecords(SqlContext& cx, const BulkTarget& target, int32_t count,
                                          const NextRecord& next, const BulkOptions& options);

// The code page of an open table: true for the Windows code page.
bool TableIsAnsi(int16_t handle);

}  // namespace nx::sql
