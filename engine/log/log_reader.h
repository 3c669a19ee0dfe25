#pragma once
// Reading a table's modification log as a list of changes (NXLOGOPEN,
// NXLOGREAD, NXLOGCLOSE).
//
// A reader covers the log entries present when it was opened. Each entry
// reads as one item: a change kind byte followed by a result-set row of the
// record (the projection of a record list opened with the reader's element
// list, engine/query/results/cursor.h):
//   kind 0  an image of a record numbered above every record number met so
//           far (the constant part's records and the earlier entries): an
//           added record;
//   kind 2  any other image: a modified record;
//   kind 1  a deletion; the row is the record as it was before it was
//           deleted.
// The row always carries the 32-bit record number: without an element list
// it is the record number followed by every field; a list without element 0
// gets a leading 0 (the record-number column), a list with a 0 is taken as
// it stands.
//
// The caller's reader record, 131 bytes:
//   OFFSET SIZE FIELD
//        0    4 item length: 1 + the row length
//        4    4 number of log entries the reader covers
//        8    4 private: the tag "NXLR"
//       12    4 private: the reader's number in the process-wide registry
//       16    8 private: the reader's check value
//       24  107 private: zero
// The engine trusts none of it: a reader is found by its number and must
// show the check value it was given, belong to the calling context and still
// have its table open; anything else is -5. Closing zeroes the private part.
//
// Thread rules: a reader belongs to the context (thread) that opened it. The
// registry is process-wide under its own mutex.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::log {

struct LogReaderRecord {
  static constexpr size_t kSize = 131;
  static constexpr size_t kOffItemLength = 0, kOffEntries = 4, kOffTag = 8, kOffNumber = 12,
                          kOffCheck = 16, kOffFree = 24;
  static_assert(kOffFree + 107 == kSize, "fields must cover the record exactly");
};

inline constexpr uint8_t kChangeAdded = 0, kChangeDeleted = 1, kChangeModified = 2;

// Opens table |name| (shared, as a network table) and prepares a reader over
// its log entries; fills |record|. |list| holds |count| element numbers, or
// is null for all fields. Codes: the open's (-9 for a wrong read password,
// -56 when the context has the table open), -43 when the table is opened
// without its write password or as constant part only, the projection's (-5
// for a count of 0 or less, -64, -20), -2.
Status OpenLogReader(Context& cx, std::string_view name, const char* read_password,
                     const char* write_password, const uint16_t* list, int count,
                     std::span<uint8_t, LogReaderRecord::kSize> record);

// Fills |out| with whole items for the entries from |start| (0 is the first
// entry) on; gives the bytes filled (0 from the last entry on, or when |out|
// cannot hold one item). Codes: -5 for an unknown reader or a negative start,
// -42 when the log became shorter than the reader's entries, the reads' codes.
StatusOr<int32_t> ReadLog(Context& cx, std::span<uint8_t, LogReaderRecord::kSize> record,
                          int64_t start, std::span<uint8_t> out);

// Releases the reader and closes its table. -5 for an unknown reader.
Status CloseLogReader(Context& cx, std::span<uint8_t, LogReaderRecord::kSize> record);

}  // namespace nx::log
