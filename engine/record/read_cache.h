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

 private:
  struct Page {
    uint64_t key = 0;
    std::vector<uint8_t> bytes;  // shorter than a page at the end of the file
  };
  using Pages = std::list<Page>;
  // Makes the page present and most recently used.
  StatusOr<const Page*> Fetch(Context& cx, uint64_t key, io::FileId file, uint64_t index);

  Pages lru_;  // most recently used first
  std::unordered_map<uint64_t, Pages::iterator> pages_;
};

// Which records have entries among an open table's remembered log entries
// (OpenTable::log_cache, engine/record/log_view.h): a bit per record number,
// so that the latest version of a record without entries is found without a
// look into the table's map of latest entries. Kept beside the read cache.
// Before each answer the bits take in the entries remembered since the last
// one, whoever appended them (this context, or another user whose entries
// were read from the log number file); when the entries were dropped to be
// read afresh (a new log epoch) they start over. Memory: record numbers have
// 24 bits, so the bits take at most 2 MiB (a bit per record number up to the
// highest one with an entry).
class LoggedRecords {
 public:
  // Takes in the entries of t.log_cache remembered since the last call (all
  // of them after a new log epoch).
  void TakeIn(const OpenTable& t);
  // False when record r has no entry among t.log_cache; true when it has
  // one, or when the bits could not be brought up to date (out of memory).
  bool MayHaveEntries(const OpenTable& t, uint32_t r);

 private:
  std::vector<uint64_t> bits_;
  uint32_t epoch_ = 0;
  size_t taken_ = 0;  // entries of log_cache taken in
  bool started_ = false;
};

// Where an open table keeps its cache and its logged records; installed once
// at load. The second gives null while the table keeps neither (it makes
// none).
using ReadCacheSlot = TableReadCache* (*)(OpenTable& t);
using LoggedRecordsSlot = LoggedRecords* (*)(const OpenTable& t);
void SetReadCacheSlot(ReadCacheSlot slot);
void SetLoggedRecordsSlot(LoggedRecordsSlot slot);

// The table's logged records, or null (none kept yet, or no slot installed).
LoggedRecords* LoggedRecordsOf(const OpenTable& t);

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
