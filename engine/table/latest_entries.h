#pragma once
// For each record number with entries among a table's remembered log entries
// (OpenTable::log_cache): the index and image slot of its latest entry,
// whether any of its entries is a deletion, and, for every entry, the
// record's entry before it.
//
// Cells lie in pages of 128 record numbers, allocated when a record of the
// page first gets an entry, under a directory indexed by record number / 128:
// finding a record's latest entry is two loads whatever the log's length. A
// bit per record number tells the records with entries, so that the others
// (most records of a scan) are answered from a small dense array.
// The chain of earlier entries lets a reader of an older state (a result set
// taken before later changes) step back over only that record's later entries.
//
// Memory: 4 bytes per entry for the chain; a bit per record number up to the
// highest record with an entry (at most 2 MiB); the directory 8 bytes per 128
// record numbers up to the highest record with an entry (record numbers have
// 24 bits: at most 1 MiB); a page 1040 bytes, at most one per entry and never
// more than one per 128 record numbers (a table whose log touches every page
// of 2^24 records: 130 MiB; a table of 100,000 records: at most 813 KiB).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <memory>
#include <vector>

namespace nx::table {

class LatestEntries {
 public:
  // Forgets every entry.
  void Clear();
  // Takes in the next entry (number size() from 0): record r's image in
  // |slot|, or its deletion (slot 0). Throws
  // std::bad_alloc when memory runs out (nothing is then taken in).
  void Note(uint32_t r, uint32_t slot);

  // Entries taken in.
  uint32_t size() const { return static_cast<uint32_t>(previous_.size()); }
  // The index of record r's latest entry, plus one; 0 when it has none.
  uint32_t Latest(uint32_t r) const {
    if (!HasEntries(r)) return 0;
    return pages_[r / kPageRecords]->latest[r % kPageRecords].index;
  }
  // The image slot of record r's latest entry (0: a deletion, or no entry).
  uint32_t LatestSlot(uint32_t r) const {
    const Page* p = PageOf(r);
    return p != nullptr ? p->latest[r % kPageRecords].slot : 0;
  }
  // Whether any entry of record r is a deletion.
  bool HasDeletion(uint32_t r) const {
    const Page* p = PageOf(r);
    const uint32_t i = r % kPageRecords;
    return p != nullptr && ((p->deleted[i / 64] >> (i % 64)) & 1) != 0;
  }
  // The index of the same record's entry before entry |index|, plus one; 0
  // when it is the record's first. REQUIRES: index < size().
  uint32_t Previous(uint32_t index) const { return previous_[index]; }

 private:
  static constexpr uint32_t kPageRecords = 128;
  struct Cell {
    uint32_t index = 0;  // plus one
    uint32_t slot = 0;
  };
  struct Page {
    Cell latest[kPageRecords] = {};
    uint64_t deleted[kPageRecords / 64] = {};
  };

  bool HasEntries(uint32_t r) const {
    return r / 64 < has_.size() && ((has_[r / 64] >> (r % 64)) & 1) != 0;
  }
  const Page* PageOf(uint32_t r) const {
    const size_t p = r / kPageRecords;
    return p < pages_.size() ? pages_[p].get() : nullptr;
  }

  std::vector<uint64_t> has_;  // bit r: record r has entries (then its page exists)
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<uint32_t> previous_;
};

}  // namespace nx::table
