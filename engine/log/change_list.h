#pragma once
// Reading a table's changes for transfer to another copy of the table: the
// log number file's entries and the log images they name.
//
// Positions given to and by ReadChangeList count bytes of the log number
// file after its 32-byte header (0 is the first entry).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/data_files.h"

namespace nx::log {

// 6 x the number of log entries (the header read afresh).
StatusOr<uint32_t> ChangeListLength(Context& cx, int handle);

// Copies whole 6-byte entries from position |start| (rounded down to an
// entry) into |out|, never past the log's end. Gives the bytes copied;
// |next| gets the position after them.
StatusOr<uint32_t> ReadChangeList(Context& cx, int handle, uint32_t start, std::span<uint8_t> out,
                                  uint32_t* next);

// Gives the images of the slot range that |entries| name (lowest to highest
// nonzero slot; a trailing partial entry is ignored) to |sink| in chunks of
// whole stored images, at most 65,536 bytes (at least one image). A nonzero
// answer of the sink ends the reading and is the result; 0 when all was given.
using ImageSink = std::function<int32_t(std::span<const uint8_t> chunk)>;
StatusOr<int32_t> ReadChangeImages(Context& cx, int handle, std::span<const uint8_t> entries,
                                   const ImageSink& sink);

// The receiving side: appends a block of log entries and their images to
// table |handle|'s log. |expected_end| must be the log number file's current
// end (32 + 6 x entries) and the block's image slots must continue the log's
// (the k-th image entry names slot images + k); otherwise -43, as for a table
// not open for changing. The images (stored records, one per entry with a
// slot) come from |source|, asked for the bytes still wanted; a negative
// answer ends the call with that code. An image of a record numbered above
// the highest record number counts as added (and raises it), any other as
// modified; entries without a slot are deletions. The autoincrement counter
// follows the largest value seen. Gives the new end of the number file.
// Everything is written before the header, so a failure or a crash leaves
// the log as it was; a header write that fails is undone by writing the
// header of before back.
using ImageSource = std::function<int32_t(std::span<uint8_t> buffer)>;
StatusOr<uint32_t> WriteChangeList(Context& cx, int handle, uint32_t expected_end,
                                   std::span<const uint8_t> entries, const ImageSource& source);

// The state of a table's log as the change copy sees it, 36 bytes, nine
// little-endian 32-bit values:
//
//   OFFSET SIZE FIELD
//        0    4 highest record number
//        4    4 last autoincrement value given (signed)
//        8    4 added entries
//       12    4 deleted entries
//       16    4 modified entries
//       20    4 end of the number part: 32 + 6 x entries
//       24    4 end of the record part: 32 + images x stored record length
//       28    4 next image slot: images + 1
//       32    4 stored record length
struct LogState {
  static constexpr size_t kSize = 36;
  static constexpr size_t kOffHighest = 0, kOffAutoinc = 4, kOffAdded = 8, kOffDeleted = 12,
                          kOffModified = 16, kOffNumberEnd = 20, kOffRecordEnd = 24,
                          kOffNextSlot = 28, kOffStoredLength = 32;
  static_assert(kOffStoredLength + 4 == kSize, "fields must cover the record exactly");

  uint32_t highest = 0;
  int32_t last_autoinc = 0;
  uint32_t added = 0;
  uint32_t deleted = 0;
  uint32_t modified = 0;
  uint32_t number_end = 0;
  uint32_t record_end = 0;
  uint32_t next_slot = 0;
  uint32_t stored_length = 0;

  static LogState Of(const table::LogNumberHeader& h, uint32_t stored_length);
  // True when the positions follow from the counts (as Of makes them).
  bool Consistent() const;
  // True when no count or position is greater than |now|'s.
  bool NotAheadOf(const LogState& now) const;

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  static LogState Decode(std::span<const uint8_t, kSize> in);
};

// Gives the copy of a log file to the caller: mode 0 with the file's path
// (zero-terminated; the length leaves the terminator out), mode 1 with the
// file's fresh 32-byte header and then with its bytes from offset 32 in
// chunks of at most 65,536 bytes, mode 2 once at the end. A negative answer
// is a failure.
using ChangeWriter = std::function<int32_t(int mode, std::span<const uint8_t> bytes)>;

// Copies table |name|'s log (opened with |read_password| and |flags|) as of a
// state: the current one, or with |compare| the earlier one |state| holds.
// The log number file and then the log record file go to |write| as
// ChangeWriter says; their headers are built from the state (counts, stored
// record length, crypto token). The state is read, and the copy made, under
// the header lock; |state| is left holding the current state once it was read.
// Codes: the open's; -43 for a table without a log, or for open flags that
// drop the log (0x1000) — it is never deleted by a copy; with |compare|, -42 when
// the given state's stored record length differs or any of its counts or
// positions is ahead of the current state, -5 when its positions do not follow
// from its counts; -1 with system code 95 on the file concerned when |write|
// fails; -1 for a file that cannot be read.
Status CopyChanges(Context& cx, std::string_view name, const char* read_password, uint16_t flags,
                   const ChangeWriter& write, std::span<uint8_t, LogState::kSize> state,
                   bool compare);

}  // namespace nx::log
