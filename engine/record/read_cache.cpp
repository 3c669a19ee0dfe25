/*
 * Keeps pages of a table's files in memory and reads log images ahead. TableReadCache holds
 * fixed-size pages in one block, found through a hash index keyed by file type and page number,
 * and evicts by a clock hand over a referenced bit. ReadLog caches the log record file only within
 * its counted length and drops its log pages when the table's log epoch moves. LogImageReader
 * reads runs of nearby slots in one large read.
 */
#include "engine/record/read_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/record/record_reader.h"
#include "engine/record/scrambler.h"
#include "engine/os/sys_error.h"

namespace nx::record {

using table::FileType;

namespace {

constexpr size_t kMaxPages = TableReadCache::kBudget / TableReadCache::kPageSize;

std::atomic<ReadCacheSlot> g_slot{nullptr};

// The file type fills the top 8 bits and the page number the low 56, so pages of a table's
// different files never share a key.
uint64_t KeyOf(FileType type, uint64_t index) {
  return (static_cast<uint64_t>(type) << 56) | index;
}

bool IsLogPage(uint64_t key) { return (key >> 56) == static_cast<uint64_t>(FileType::kLogRecords); }

uint64_t Mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  return k ^ (k >> 33);
}

}  // namespace

uint64_t TableReadCache::SlotTraits::HashOf(const Slot& s) { return Mix(s.key_plus_one); }

// Removes the index entry, keeps log_pages_ in step and returns the cleared page to the free list.
void TableReadCache::Drop(uint32_t page) {
  Page& p = pages_[page];
  const uint64_t k = p.key + 1;
  index_.Erase(Mix(k), [k](const Slot& x) { return x.key_plus_one == k; });
  if (IsLogPage(p.key)) --log_pages_;
  p = Page{};
  free_.push_back(page);
}

void TableReadCache::DropLogPages() {
  for (uint32_t i = 0; i < pages_.size() && log_pages_ > 0; ++i)
    if (pages_[i].used && IsLogPage(pages_[i].key)) Drop(i);
}

uint32_t TableReadCache::Take() {
  // The block grows one page at a time up to kMaxPages; only after that are pages evicted.
  if (free_.empty()) {
    if (pages_.size() < kMaxPages) {
      block_.resize((pages_.size() + 1) * kPageSize);
      pages_.emplace_back();
      return static_cast<uint32_t>(pages_.size() - 1);
    }
    // A referenced page loses its bit and is passed over; the first unreferenced one is dropped.
    // With every page referenced, one turn clears all bits and the next reaches an unreferenced
    // page.
    for (;; hand_ = (hand_ + 1) % pages_.size()) {
      Page& p = pages_[hand_];
      if (!p.used) continue;  // (a page not in use is among the dropped ones)
      if (!p.referenced) {
        Drop(static_cast<uint32_t>(hand_));
        break;
      }
      p.referenced = false;
    }
    hand_ = (hand_ + 1) % pages_.size();
  }
  const uint32_t page = free_.back();
  free_.pop_back();
  return page;
}

StatusOr<uint32_t> TableReadCache::Fetch(Context& cx, uint64_t key, io::FileId file,
                                         uint64_t index, uint64_t limit, size_t need) {
  const uint64_t k = key + 1;
  auto is = [k](const Slot& x) { return x.key_plus_one == k; };
  if (const Slot* s = index_.Find(Mix(k), is)) {
    const uint32_t page = s->page;
    // A kept page holding fewer bytes than need is dropped and read again rather than returned
    // short.
    if (pages_[page].size >= need) {
      pages_[page].referenced = true;
      // A hit still goes through the same pre-transfer step as a file read, so it can fail the way
      // a read would.
      NX_RETURN_IF_ERROR(
          io::BeforeTransfer(cx, static_cast<int>(os::IoOp::kRead), cx.files().Name(file)));
      return page;
    }
    Drop(page);
  }
  const uint32_t page = Take();
  const uint64_t start = index * kPageSize;
  auto into = std::span<uint8_t>(block_.data() + size_t{page} * kPageSize,
                                 static_cast<size_t>(std::min<uint64_t>(kPageSize, limit - start)));
  auto got = io::ReadAt(cx, file, start, into);
  if (!got.ok()) {
    free_.push_back(page);
    return got.status();
  }
  pages_[page] = Page{key, static_cast<uint32_t>(*got), true, true};
  bool added = false;
  index_.Place(Mix(k), is, &added) = Slot{k, page};
  if (IsLogPage(key)) ++log_pages_;
  return page;
}

StatusOr<size_t> TableReadCache::ReadLog(Context& cx, OpenTable& t, uint64_t offset,
                                         std::span<uint8_t> out) {
  const io::FileId file = t.file(FileType::kLogRecords);
  const uint64_t counted = table::LogRecordHeader::kSize +
                           static_cast<uint64_t>(t.log.images()) * t.schema.stored_length();
  // Large reads, reads reaching past the counted images and tables without a log go straight to
  // the file, so uncounted tail bytes are never kept.
  if (out.size() > kDirectRead || offset + out.size() > counted || !t.log_present)
    return io::ReadAt(cx, file, offset, out);
  // The epoch moves when the table's remembered log entries are dropped, so kept log pages may no
  // longer match the file.
  if (log_epoch_ != t.log_epoch) {
    DropLogPages();
    log_epoch_ = t.log_epoch;
  }
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint64_t index = at / kPageSize;
    const size_t from = static_cast<size_t>(at - index * kPageSize);
    // Each step stays within one page: a read starting 10 bytes before a page end copies those 10,
    // then continues at the next page's start.
    const size_t n = std::min(out.size() - done, kPageSize - from);
    NX_ASSIGN_OR_RETURN(uint32_t p, Fetch(cx, KeyOf(FileType::kLogRecords, index), file, index,
                                          counted, from + n));
    if (pages_[p].size < from + n) break;  // the file is shorter than its counts
    std::memcpy(out.data() + done, Bytes(p) + from, n);
    done += n;
  }
  return done;
}

StatusOr<size_t> TableReadCache::Read(Context& cx, FileType type, io::FileId file, uint64_t offset,
                                      std::span<uint8_t> out) {
  if (out.size() > kDirectRead) return io::ReadAt(cx, file, offset, out);
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint64_t index = at / kPageSize;
    NX_ASSIGN_OR_RETURN(uint32_t p, Fetch(cx, KeyOf(type, index), file, index));
    const size_t from = static_cast<size_t>(at - index * kPageSize);
    const size_t size = pages_[p].size;
    if (from >= size) break;  // the end of the file
    const size_t n = std::min(out.size() - done, size - from);
    std::memcpy(out.data() + done, Bytes(p) + from, n);
    done += n;
    // A page shorter than kPageSize is the file's last, so nothing follows it.
    if (size < kPageSize) break;
  }
  return done;
}

void SetReadCacheSlot(ReadCacheSlot slot) { g_slot.store(slot); }

TableReadCache* ReadCacheOf(OpenTable& t) {
  // Tables opened with kDescriptionReadOnly, and processes with no slot installed, use no cache.
  if (t.flags & open_flags::kDescriptionReadOnly) return nullptr;
  ReadCacheSlot slot = g_slot.load();
  return slot != nullptr ? slot(t) : nullptr;
}

StatusOr<size_t> ReadTableFile(Context& cx, OpenTable& t, FileType type, uint64_t offset,
                               std::span<uint8_t> out) {
  const io::FileId file = t.file(type);
  TableReadCache* cache = ReadCacheOf(t);
  if (cache == nullptr || file < 0) return io::ReadAt(cx, file, offset, out);
  return cache->Read(cx, type, file, offset, out);
}

Status ReadTableFileExact(Context& cx, OpenTable& t, FileType type, uint64_t offset,
                          std::span<uint8_t> out) {
  const io::FileId file = t.file(type);
  TableReadCache* cache = ReadCacheOf(t);
  if (cache == nullptr || file < 0) return io::ReadExactAt(cx, file, offset, out);
  NX_ASSIGN_OR_RETURN(size_t got, cache->Read(cx, type, file, offset, out));
  // Short: the file's own read records the failure.
  if (got < out.size()) return io::ReadExactAt(cx, file, offset, out);
  return Status::Ok();
}

Status LogImageReader::Read(Context& cx, uint32_t slot, std::span<uint8_t> stored) {
  const uint32_t len = t_.schema.stored_length();
  const uint32_t images = t_.log.images();
  if (slot < 1 || slot > images || !t_.log_present) return Status(Code::kInvalidRecordNumber);
  // Only a slot 1 to 16 past the previous one fills a piece; any other miss reads its single
  // image.
  const bool sequential = last_ != 0 && slot > last_ && slot - last_ <= 16;
  last_ = slot;
  if (slot < first_ || slot >= first_ + count_) {
    if (!sequential) return ReadLogImage(cx, t_, slot, stored);
    const uint32_t per_piece = std::max<uint32_t>(1, static_cast<uint32_t>(kPiece / len));
    // The piece stops at the last counted image: with 10 images and slot 8, 3 images are read.
    const uint32_t count = std::min(per_piece, images - slot + 1);
    piece_.resize(static_cast<size_t>(count) * len);
    // Cleared before the read so a failed read leaves no piece claiming slots.
    first_ = count_ = 0;
    NX_RETURN_IF_ERROR(io::ReadExactAt(
        cx, t_.file(FileType::kLogRecords),
        table::LogRecordHeader::kSize + static_cast<uint64_t>(slot - 1) * len, piece_));
    first_ = slot;
    count_ = count;
  }
  std::copy_n(piece_.begin() + static_cast<long>(static_cast<size_t>(slot - first_) * len), len,
              stored.begin());
  // The piece keeps images as on disk; each is unscrambled as it is copied out, keyed by its first
  // three bytes read as a little-endian 24-bit value.
  ScrambleRecord(stored.first(len), t_.crypto_token, LoadLe24(stored.data()), len);
  return Status::Ok();
}

}  // namespace nx::record
