#pragma once
// The join result record (TSAB of kind 4, nxcore.h `TJOINSAB`) in the 64-bit
// layout, and the limits every join obeys.
//
//   OFFSET SIZE FIELD
//        0    4 rows
//        6    1 kind 4, storage; bit 6: the operands of NXTABLESJOIN were
//               exchanged; bit 7: rows sorted by NXSORTRESULTS
//        8    2 number of joined tables, 1..64
//       10    2 total record length of the joined tables when it fits 16 bits
//               signed, else -1 (the length is then only in the wide field)
//       48    1 position of the table by whose references the rows are
//               ordered, 255 for none
//       49   64 the joined tables' handles, one byte each, in join order
//      116    4 total record length of the joined tables (never wraps)
//
// Content: rows of 4 bytes per table, each a record reference (a record
// number, or a log image handle with bit 24 set; 0 for no partner of an
// outer join).
//
// Limits: at most 64 tables (-66), 4,095 fields in all (-64), and 2,000,000
// bytes of joined record length in all (-63); a bad handle gives -7.
//
// Thread rules: the record belongs to its caller's thread.

#include <cstdint>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/join/row_spool.h"
#include "engine/query/results/result_record.h"

namespace nx::query {

inline constexpr size_t kJoinOffTables = 8, kJoinOffLength16 = 10, kJoinOffOrder = 48,
                        kJoinOffHandles = 49, kJoinOffLength = 116;
inline constexpr int kMaxJoinTables = 64;
inline constexpr uint8_t kExchangedBit = 0x40;
inline constexpr uint8_t kNoOrder = 255;
static_assert(kJoinOffHandles + kMaxJoinTables <= kJoinOffLength, "handles end before the length");
static_assert(kJoinOffLength + 4 <= kSabSize, "the wide length lies inside the record");

// The handles of a join record, in join order.
std::vector<int> JoinHandles(const ResultRecord& r);

// Checks the limits for joining |handles|; gives the total record length.
StatusOr<uint64_t> CheckJoinTables(Context& cx, const std::vector<int>& handles);

// A join record with content: kind 4 (sorted or not), else -6; none: -4.
Status CheckJoin(const ResultRecord& r);

// Fills |result| (zeroed first; what it held is not freed) with a closed join
// of |handles| whose rows are |rows|. On failure the record is left zeroed.
Status StoreJoin(Context& cx, void* result, const std::vector<int>& handles,
                 uint64_t record_length, uint8_t order, bool exchanged, RowSpool& rows);

}  // namespace nx::query
