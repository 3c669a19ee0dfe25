/*
 * Reads and writes the index file's fixed header and per-element key descriptors, and searches one
 * key's sorted index through IndexKeyReader. Open reads the header and requires it to be complete,
 * with stored block geometry equal to GeometryFor(N). It then loads and unmasks the key's whole
 * block directory into memory. Bound binary-searches that directory to choose one block, reads
 * only that block's values from the file and searches them. The ForEach walks stream values and
 * record numbers in reads of about kChunk bytes. Reader reads of a file that is some open table's
 * index go through that table's read cache, while the header and descriptor functions use io reads
 * and writes directly.
 */
#include "engine/query/index/index_file.h"

#include <algorithm>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/record/read_cache.h"
#include "engine/table/file_header.h"

namespace nx::query {

namespace {

// Upper bound in bytes for one read: the directory load and the entry walks split their reads into
// pieces of at most this size.
constexpr uint32_t kChunk = 65536;

// The open table of this context whose index file |nas| is, or null: reads
// of a table's own index file go through its read cache
// (engine/record/read_cache.h).
OpenTable* OwnerOf(Context& cx, io::FileId nas) {
  // Linear scan over every table slot, skipping null slots; the first table whose index file id
  // equals |nas| is used.
  for (OpenTable* t : cx.table_slots())
    if (t != nullptr && t->file(table::FileType::kIndex) == nas) return t;
  return nullptr;
}

// Returns the count actually read; callers compare it with the buffer size themselves, so a short
// read is refused by them, not here.
StatusOr<size_t> ReadIndex(Context& cx, io::FileId nas, uint64_t offset, std::span<uint8_t> out) {
  if (OpenTable* t = OwnerOf(cx, nas))
    return record::ReadTableFile(cx, *t, table::FileType::kIndex, offset, out);
  return io::ReadAt(cx, nas, offset, out);
}

// Unlike ReadIndex, this fills all of |out| or fails; it serves the directory, value and
// record-number reads, whose lengths follow from N and the key length.
Status ReadIndexExact(Context& cx, io::FileId nas, uint64_t offset, std::span<uint8_t> out) {
  if (OpenTable* t = OwnerOf(cx, nas))
    return record::ReadTableFileExact(cx, *t, table::FileType::kIndex, offset, out);
  return io::ReadExactAt(cx, nas, offset, out);
}

// XOR with the key's mask byte reverses the masking, since applying it twice gives back the input;
// a zero mask leaves the bytes as they are without looping.
void Unmask(std::span<uint8_t> bytes, uint8_t mask) {
  if (mask == 0) return;
  for (uint8_t& b : bytes) b ^= mask;
}

// Floor of the square root, built one bit at a time from bit 15 down, keeping a bit when the
// candidate squared stays <= n. For n = 10, bits 15..3 fail, then 2 and 1 are kept, giving r = 3
// (9 <= 10).
uint32_t ISqrt(uint32_t n) {
  uint32_t r = 0;
  for (uint32_t bit = 1u << 15; bit != 0; bit >>= 1) {
    uint32_t c = r | bit;
    if (static_cast<uint64_t>(c) * c <= n) r = c;
  }
  return r;
}

}  // namespace

// Zero-fills first so the reserved bytes 22..31 come out as zeros, then writes the common file
// header for type kIndex and the five fields little-endian.
void IndexHeader::EncodeTo(std::span<uint8_t, kSize> out) const {
  std::fill(out.begin(), out.end(), 0);
  table::FileHeader::For(table::FileType::kIndex)
      .EncodeTo(std::span<uint8_t, table::FileHeader::kSize>(out.data(), table::FileHeader::kSize));
  StoreLe32(out.data() + kOffRecordCount, record_count);
  StoreLe16(out.data() + kOffElementCount, element_count);
  StoreLe16(out.data() + kOffComplete, complete);
  StoreLe16(out.data() + kOffBlocks, blocks);
  StoreLe16(out.data() + kOffBlockLength, block_length);
}

// Two length checks: one is long enough for the common file header so its checks can run, the
// other covers the full 32 bytes. For example, 20 bytes with a good file header pass Check and
// then fail the second test with kAssociatorDamaged.
StatusOr<IndexHeader> IndexHeader::Decode(std::span<const uint8_t> in) {
  if (in.size() < table::FileHeader::kSize) return Status(Code::kAssociatorDamaged);
  NX_RETURN_IF_ERROR(table::FileHeader::Check(in, table::FileType::kIndex));
  if (in.size() < kSize) return Status(Code::kAssociatorDamaged);
  IndexHeader h;
  h.record_count = LoadLe32(in.data() + kOffRecordCount);
  h.element_count = LoadLe16(in.data() + kOffElementCount);
  h.complete = LoadLe16(in.data() + kOffComplete);
  h.blocks = LoadLe16(in.data() + kOffBlocks);
  h.block_length = LoadLe16(in.data() + kOffBlockLength);
  return h;
}

void IndexKeyDescriptor::EncodeTo(std::span<uint8_t, kSize> out) const {
  StoreLe32(out.data() + kOffDirectory, directory);
  StoreLe32(out.data() + kOffValues, values);
  StoreLe32(out.data() + kOffRecnos, recnos);
}

IndexKeyDescriptor IndexKeyDescriptor::Decode(std::span<const uint8_t, kSize> in) {
  return {LoadLe32(in.data() + kOffDirectory), LoadLe32(in.data() + kOffValues),
          LoadLe32(in.data() + kOffRecnos)};
}

// L is floor(sqrt(n)) clamped to [1, 32766], and B is ceil(n / L) but at least 1. For n = 10, L =
// 3 and B = (10 + 2) / 3 = 4; for n = 0, L clamps to 1 and the max makes B 1.
BlockGeometry GeometryFor(uint32_t n) {
  BlockGeometry g;
  g.block_length = std::clamp<uint32_t>(ISqrt(n), 1, 32766);
  g.blocks = std::max<uint32_t>(1, (n + g.block_length - 1) / g.block_length);
  return g;
}

// Reads through io::ReadAt, not a table's read cache; a short file reaches Decode with only the
// bytes read, and Decode refuses it.
StatusOr<IndexHeader> ReadIndexHeader(Context& cx, io::FileId nas) {
  uint8_t buf[IndexHeader::kSize];
  NX_ASSIGN_OR_RETURN(size_t got, io::ReadAt(cx, nas, 0, buf));
  return IndexHeader::Decode(std::span<const uint8_t>(buf, got));
}

// Rewrites all 32 bytes at offset 0, including the file header and the zeroed reserved bytes.
Status WriteIndexHeader(Context& cx, io::FileId nas, const IndexHeader& h) {
  uint8_t buf[IndexHeader::kSize];
  h.EncodeTo(buf);
  return io::WriteAt(cx, nas, 0, buf);
}

// The offset depends on N because the descriptors follow the 4 x N record address table; element
// numbers start at 1.
StatusOr<IndexKeyDescriptor> ReadDescriptor(Context& cx, io::FileId nas, uint32_t n,
                                            int element) {
  uint8_t buf[IndexKeyDescriptor::kSize];
  NX_ASSIGN_OR_RETURN(size_t got, io::ReadAt(cx, nas, DescriptorOffset(n, element), buf));
  if (got < sizeof buf) return Status(Code::kAssociatorDamaged);
  return IndexKeyDescriptor::Decode(buf);
}

Status WriteDescriptor(Context& cx, io::FileId nas, uint32_t n, int element,
                       const IndexKeyDescriptor& d) {
  uint8_t buf[IndexKeyDescriptor::kSize];
  d.EncodeTo(buf);
  return io::WriteAt(cx, nas, DescriptorOffset(n, element), buf);
}

StatusOr<IndexKeyReader> IndexKeyReader::Open(Context& cx, io::FileId nas, const KeyInfo& key) {
  // A negative file id or a key without an index is refused before any read.
  if (nas < 0 || !key.has_index()) return Status(Code::kTableNotIndexed);
  uint8_t head[IndexHeader::kSize];
  NX_ASSIGN_OR_RETURN(size_t got, ReadIndex(cx, nas, 0, head));
  NX_ASSIGN_OR_RETURN(IndexHeader h, IndexHeader::Decode(std::span<const uint8_t>(head, got)));
  // complete is 0 during a build or after a drop, so such a file reads as not indexed.
  if (h.complete != 1) return Status(Code::kTableNotIndexed);
  IndexKeyReader r(cx, nas, key);
  r.n_ = h.record_count;
  r.geometry_ = GeometryFor(h.record_count);
  // An empty index returns before the geometry and descriptor checks; Bound then gives 0 and every
  // walk clips hi to 0 and visits nothing.
  if (r.n_ == 0) return r;
  // Bound and the block arithmetic use the geometry computed from N, so a header whose stored
  // geometry disagrees is treated as damaged.
  if (h.block_length != r.geometry_.block_length || h.blocks != r.geometry_.blocks)
    return Status(Code::kAssociatorDamaged);
  uint8_t desc[IndexKeyDescriptor::kSize];
  NX_ASSIGN_OR_RETURN(got, ReadIndex(cx, nas, DescriptorOffset(h.record_count, key.number), desc));
  if (got < sizeof desc) return Status(Code::kAssociatorDamaged);
  r.desc_ = IndexKeyDescriptor::Decode(desc);
  // An all-zero descriptor marks an element that is not a key.
  if (r.desc_.empty()) return Status(Code::kTableNotIndexed);
  // B entries, each K value bytes plus a 3-byte record number. For the test's key T (K 2, N 3, B
  // 3), this is 3 x 5 = 15 bytes.
  r.directory_.resize(static_cast<size_t>(r.geometry_.blocks) * (key.length + 3));
  for (size_t at = 0; at < r.directory_.size(); at += kChunk) {
    size_t len = std::min<size_t>(kChunk, r.directory_.size() - at);
    NX_RETURN_IF_ERROR(ReadIndexExact(cx, nas, r.desc_.directory + at,
                                      std::span<uint8_t>(r.directory_).subspan(at, len)));
  }
  // Unmasked once here, so Bound compares directory values as plain bytes.
  Unmask(r.directory_, key.mask);
  return r;
}

Status IndexKeyReader::ReadValues(uint32_t first, uint32_t count, std::vector<uint8_t>& out) {
  // Covers positions [first, first + count) of the value array; |out| is resized even when count
  // is 0.
  out.resize(static_cast<size_t>(count) * key_->length);
  if (count == 0) return Status::Ok();
  NX_RETURN_IF_ERROR(
      ReadIndexExact(*cx_, nas_, desc_.values + static_cast<uint64_t>(first) * key_->length, out));
  Unmask(out, key_->mask);
  return Status::Ok();
}

// Two-level search: the in-memory directory chooses the block, then one block of values read from
// the file is searched.
StatusOr<uint32_t> IndexKeyReader::Bound(std::span<const uint8_t> v, bool upper) {
  if (n_ == 0) return 0u;
  const uint32_t k = key_->length;
  const uint32_t step = k + 3;
  // The last block whose first value lies before the bound: the bound is in
  // that block or at the start of the next one.
  auto before = [&](std::span<const uint8_t> x) {
    // With upper set, equal values count as before, so the result lands past all ties; otherwise
    // it lands on the first tie.
    int c = CompareKeys(*key_, x, v);
    return upper ? c <= 0 : c < 0;
  };
  uint32_t lo = 0, hi = geometry_.blocks;  // blocks [0, lo) are before
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (before(std::span<const uint8_t>(directory_).subspan(static_cast<size_t>(mid) * step, k)))
      lo = mid + 1;
    else
      hi = mid;
  }
  // No block's first value comes before v, so position 0 is the answer and no values are read.
  if (lo == 0) return 0u;
  uint32_t block = lo - 1;
  // The last block may be short: with N 10 and L 3, block 3 starts at 9 and holds 10 - 9 = 1
  // entry.
  uint32_t first = block * geometry_.block_length;
  uint32_t count = std::min(geometry_.block_length, n_ - first);
  std::vector<uint8_t> values;
  NX_RETURN_IF_ERROR(ReadValues(first, count, values));
  uint32_t a = 1, b = count;  // entry 0 is before by construction
  while (a < b) {
    uint32_t mid = (a + b) / 2;
    if (before(std::span<const uint8_t>(values).subspan(static_cast<size_t>(mid) * k, k)))
      a = mid + 1;
    else
      b = mid;
  }
  // a is the first entry in the block that is not before v, or count if all entries are before it;
  // first + count is then the next block's start, which matches the directory search.
  return first + a;
}

StatusOr<uint32_t> IndexKeyReader::LowerBound(std::span<const uint8_t> v) { return Bound(v, false); }
StatusOr<uint32_t> IndexKeyReader::UpperBound(std::span<const uint8_t> v) { return Bound(v, true); }

Status IndexKeyReader::ForEachRecno(uint32_t lo, uint32_t hi,
                                    const std::function<void(uint32_t)>& visit) {
  // hi is clipped to N, and lo at or past hi visits nothing.
  hi = std::min(hi, n_);
  std::vector<uint8_t> buf;
  // Record numbers take 3 bytes each, so 21845 per read keeps each read within kChunk.
  constexpr uint32_t kPer = kChunk / 3;
  for (uint32_t at = lo; at < hi; at += kPer) {
    uint32_t cnt = std::min(kPer, hi - at);
    buf.resize(static_cast<size_t>(cnt) * 3);
    NX_RETURN_IF_ERROR(ReadIndexExact(*cx_, nas_, desc_.recnos + 3ull * at, buf));
    // Record numbers are unmasked 24-bit little-endian values.
    for (uint32_t i = 0; i < cnt; ++i) visit(LoadLe24(buf.data() + 3 * i));
  }
  return Status::Ok();
}

Status IndexKeyReader::ForEachEntry(
    uint32_t lo, uint32_t hi, const std::function<bool(std::span<const uint8_t>, uint32_t)>& visit) {
  hi = std::min(hi, n_);
  const uint32_t k = key_->length;
  // Entries per read are sized so that values plus record numbers stay within kChunk, with at
  // least 1 for very long keys.
  const uint32_t per = std::max<uint32_t>(1, kChunk / (k + 3));
  std::vector<uint8_t> values, recnos;
  for (uint32_t at = lo; at < hi; at += per) {
    uint32_t cnt = std::min(per, hi - at);
    NX_RETURN_IF_ERROR(ReadValues(at, cnt, values));
    recnos.resize(static_cast<size_t>(cnt) * 3);
    NX_RETURN_IF_ERROR(ReadIndexExact(*cx_, nas_, desc_.recnos + 3ull * at, recnos));
    for (uint32_t i = 0; i < cnt; ++i) {
      // A false answer ends the walk with Ok, not an error.
      if (!visit(std::span<const uint8_t>(values).subspan(static_cast<size_t>(i) * k, k),
                 LoadLe24(recnos.data() + 3 * i)))
        return Status::Ok();
    }
  }
  return Status::Ok();
}

Status IndexKeyReader::ForEachEntryBackward(
    uint32_t lo, uint32_t hi, const std::function<bool(std::span<const uint8_t>, uint32_t)>& visit) {
  hi = std::min(hi, n_);
  const uint32_t k = key_->length;
  const uint32_t per = std::max<uint32_t>(1, kChunk / (k + 3));
  std::vector<uint8_t> values, recnos;
  while (hi > lo) {
    uint32_t cnt = std::min(per, hi - lo);
    // Chunks are taken from the top: each reads [hi - cnt, hi) and visits it in reverse, then hi
    // moves down to the chunk start.
    uint32_t at = hi - cnt;
    NX_RETURN_IF_ERROR(ReadValues(at, cnt, values));
    recnos.resize(static_cast<size_t>(cnt) * 3);
    NX_RETURN_IF_ERROR(ReadIndexExact(*cx_, nas_, desc_.recnos + 3ull * at, recnos));
    for (uint32_t i = cnt; i-- > 0;) {
      if (!visit(std::span<const uint8_t>(values).subspan(static_cast<size_t>(i) * k, k),
                 LoadLe24(recnos.data() + 3 * i)))
        return Status::Ok();
    }
    hi = at;
  }
  return Status::Ok();
}

}  // namespace nx::query
