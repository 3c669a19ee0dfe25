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
// Pages of kPageSize bytes are kept in one block, found through a flat hash
// (engine/base/flat_table.h), up to kBudget bytes per open table; when full, a
// page not read since the clock hand last passed it is dropped (the clock
// approximation of least recently used, which costs a read no list moves). A read of more than kDirectRead bytes
// (the sequential pieces of a scan) goes to the file directly and is not
// kept, so a scan does not push out the pages point reads keep using. A read
// served from the cache still calls the yield callback and honours the break
// flag, as a file read does (engine/io/files.h).
//
// Thread rules: owner thread of the context only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/flat_table.h"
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
    uint32_t size = 0;        // bytes held: fewer at the end of what may be kept
    bool used = false;        // holds a page of a file
    bool referenced = false;  // read since the clock hand last passed
  };
  struct Slot {
    uint64_t key_plus_one = 0;  // 0: empty
    uint32_t page = 0;
  };
  struct SlotTraits {
    static bool Empty(const Slot& s) { return s.key_plus_one == 0; }
    static uint64_t HashOf(const Slot& s);
  };
  // Makes the page present, keeping at most the file's bytes before |limit|;
  // a kept page shorter than |need| bytes is read again. Gives its number.
  StatusOr<uint32_t> Fetch(Context& cx, uint64_t key, io::FileId file, uint64_t index,
                           uint64_t limit = UINT64_MAX, size_t need = 0);
  const uint8_t* Bytes(uint32_t page) const { return block_.data() + size_t{page} * kPageSize; }
  // A page to fill: a dropped one, a new one, or the clock's victim.
  uint32_t Take();
  void Drop(uint32_t page);
  void DropLogPages();

  std::vector<Page> pages_;
  std::vector<uint8_t> block_;  // kPageSize bytes per page
  FlatTable<Slot, SlotTraits> index_;
  std::vector<uint32_t> free_;  // dropped pages
  size_t hand_ = 0;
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
