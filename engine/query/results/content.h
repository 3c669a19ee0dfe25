#pragma once
// The content behind a result record: a block in memory (storage 1, the
// record's Where field holds its address) or a temporary file of the context
// (storage 2, Where holds the file's name, 8.3 form, zero-terminated).
//
// Placement: new content stays in memory while the context's main heap could
// still spare a block of its size (the rule of the virtual files,
// engine/mem/virtual_file.h); larger content goes to a temporary file, so a
// large result spills instead of failing. NXRESULTSTOHARD moves content to a
// file on request. File content is read piecewise (content_stream.h): the
// cursor, the set operations and merges of value lists, and the item edits
// of a file (one bitmap byte rewritten, one item overwritten or appended,
// items inserted or removed by rewriting the list a piece at a time) never
// load a list whole; including a block into a file-stored record set loads
// its bitmap (at most 2 MB) and stores it back.
//
// Outcomes: kSabNotResults (-4) for a record without content; kIoError (-1)
// for temporary-file failures (recorded as every engine file failure is,
// engine/io/files.h), also when the file has vanished.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/results/result_record.h"

namespace nx::query {

// The whole content.
StatusOr<std::vector<uint8_t>> LoadContent(Context& cx, const ResultRecord& r);

// Reads out.size() bytes at |offset| of the content (bytes past its end read as zero).
Status ReadContent(Context& cx, const ResultRecord& r, uint64_t offset, std::span<uint8_t> out);

// Overwrites bytes at |offset| of the content in place, in memory or in the
// temporary file; with |grow| the content may be extended (its length follows),
// otherwise the bytes must lie inside it (-5). What was known of a record
// set's members is dropped.
Status WriteContentAt(Context& cx, ResultRecord& r, uint64_t offset,
                      std::span<const uint8_t> bytes, bool grow = false);

// Gives |bytes| to the record as its content (memory or file by the placement
// rule) and sets storage and content length; any content the record had is
// freed. On failure the record keeps its old content.
Status StoreContent(Context& cx, ResultRecord& r, std::vector<uint8_t> bytes);

// Fills |result| (zeroed first, nothing it held is freed) with a closed
// record set of |bitmap|: kind 1, table, key, search values, stamp and count;
// the bitmap goes to memory or a file by the placement rule. |known|, when
// given, must be the bitmap's members exactly: the count is taken from it
// instead of counted, and memory content keeps it for opening the set. On
// failure the record is left zeroed.
Status StoreRecordSet(Context& cx, void* result, int16_t table, int16_t key, const void* a,
                      const void* b, const SabStamp& stamp, std::vector<uint8_t> bitmap,
                      const MemberSummary* known = nullptr);

// Frees the memory block (through ReleaseContent, sab.h: a search's bitmap
// is kept zeroed for the next search) or deletes the temporary file;
// storage becomes 0.
void FreeContent(Context& cx, ResultRecord& r);

// Moves memory content into a new temporary file (storage 2). On a write
// failure the file is deleted and the content stays where it was.
Status MoveContentToFile(Context& cx, ResultRecord& r);

// Writes |bytes| to a new temporary file: its name (no directory).
StatusOr<std::string> WriteTempContent(Context& cx, std::span<const uint8_t> bytes);

// True when the main heap could spare a block of |bytes|.
bool MemoryCanHold(Context& cx, uint64_t bytes);

}  // namespace nx::query
