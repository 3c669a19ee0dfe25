#pragma once
// A read cache of the two files of an open table that cannot change while it
// stays open here: the constant part (.NDT) and the index file (.NAS, its
// record address table and key regions). Only the whole-table operations
// (update, pack, repair, replacement, index builds and drops, key changes)
// rewrite them, and they need the table for themselves: another context or
// process cannot run them while this one has the table open, and this
// context cannot open the table a second time for them (-56). Those
// operations open the table with its description read-only, and such an open
// table reads without the cache, as it may rewrite what it read. The cache is
// kept with the search layer's state of the open table (its log digests,
// engine/query/search/log_digest.h, which installs the slot below at load):
// it goes when the table closes and whenever that state is dropped after a
// whole-table change. A file the file-handle pool closed and reopened holds
// the same bytes, so its pages stay.
//
// The log record file (.NDR) is cached too, but only its counted images: an
// image the log header counts is never rewritten while the log's entries
// stand, and whatever drops them (a rollback, here or by another user, an
// update, a repair) gives the open table a new log epoch
// (engine/record/log_view.h), which drops the cached log pages. Bytes past
// the counted images (an image being written, or left by a change that
// died) are never kept.
//
// Pages of kPageSize bytes are kept, the least recently used dropped first,
// up to kBudget bytes per open table. A read of more than kDirectRead bytes
// (the sequential pieces of a scan) goes to the file directly and is not
// kept, so a scan does not push out the pages point reads keep using. A read
// served from the cache still calls the yield callback and honours the break
// flag, as a file read does (engine/io/files.h).
//
// Thread rules: owner thread of the context only.

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"

namespace nx::record {

class TableReadCache {
 public:
  static constexpr size_t kPageSize = 4096;
  static constexpr size_t kBudget = size_t{4} << 20;
  static constexpr size_t kDirectRead = 16384;

  // Reads up to out.size() bytes of |file| (of type |type|) at |offset|;
  // gives the bytes read, fewer at the end of the file.
  StatusOr<size_t> Read(Context& cx, table::FileType type, io::FileId file, uint64_t offset,
                        std::span<uint8_t> out);
  // Reads out.size() bytes of t's log record file at |offset| when they lie
  // within its counted images (t.log, t.log_epoch as brought up to date by
  // the reader); gives the bytes read, fewer when the file is shorter.
  StatusOr<size_t> ReadLog(Context& cx, OpenTable& t, uint64_t offset, std::span<uint8_t> out);

 private:
  struct Page {
    uint64_t key = 0;
    std::vector<uint8_t> bytes;  // shorter than a page at the end of what may be kept
  };
  using Pages = std::list<Page>;
  // Makes the page present and most recently used, keeping at most the
  // file's bytes before |limit|; a kept page shorter than |need| bytes is
  // read again.
  StatusOr<const Page*> Fetch(Context& cx, uint64_t key, io::FileId file, uint64_t index,
                              uint64_t limit = UINT64_MAX, size_t need = 0);
  void Drop(Pages::iterator it);
  void DropLogPages();

  Pages lru_;  // most recently used first
  std::unordered_map<uint64_t, Pages::iterator> pages_;
  size_t log_pages_ = 0;
  uint32_t log_epoch_ = 0;  // of the log pages kept
};

// Where an open table keeps its cache; installed once at load.
using ReadCacheSlot = TableReadCache* (*)(OpenTable& t);
void SetReadCacheSlot(ReadCacheSlot slot);

// The table's cache, or null when its reads are not cached (a whole-table
// operation's open, or no slot installed).
TableReadCache* ReadCacheOf(OpenTable& t);

// Reads of the constant part or the index file of |t|, through its cache when
// it has one: as io::ReadAt (bytes read) and io::ReadExactAt (a short read is
// the same failure).
StatusOr<size_t> ReadTableFile(Context& cx, OpenTable& t, table::FileType type, uint64_t offset,
                               std::span<uint8_t> out);
Status ReadTableFileExact(Context& cx, OpenTable& t, table::FileType type, uint64_t offset,
                          std::span<uint8_t> out);

// Reads log images for one pass over a table, as ConstPartReader
// (record_reader.h) reads the constant part: while the slots asked for follow
// each other closely (the images of records added one after another), the log
// record file is read in pieces of about kPiece bytes; a slot far from the
// one before is read alone. Outcomes as ReadLogImage. Use it for one pass,
// within one export call (the images of a log never change under it).
class LogImageReader {
 public:
  static constexpr size_t kPiece = 65536;

  explicit LogImageReader(OpenTable& t) : t_(t) {}
  Status Read(Context& cx, uint32_t slot, std::span<uint8_t> stored);

 private:
  OpenTable& t_;
  std::vector<uint8_t> piece_;  // images first_ .. first_ + count_ - 1, as stored
  uint32_t first_ = 0, count_ = 0;
  uint32_t last_ = 0;  // the slot read last, 0 before the first
};

}  // namespace nx::record
