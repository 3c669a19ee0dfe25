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

#include "engine/base/status.h"
#include "engine/env/context.h"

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
// the log as it was.
using ImageSource = std::function<int32_t(std::span<uint8_t> buffer)>;
StatusOr<uint32_t> WriteChangeList(Context& cx, int handle, uint32_t expected_end,
                                   std::span<const uint8_t> entries, const ImageSource& source);

}  // namespace nx::log
