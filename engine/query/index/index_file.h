#pragma once
// The index file (.NAS, file type 1): header, record address table, key
// descriptors and key regions. Little-endian throughout.
//
// Header, 32 bytes:
//   OFFSET SIZE FIELD
//        0   10 file header, type 1
//       10    4 N, records of the constant part when the indexes were built
//       14    2 E, element count of the description
//       16    2 1 when the indexes are complete, 0 while a build runs or after a drop
//       18    2 B, blocks per key
//       20    2 L, block length in entries
//       22   10 zero
// Then:
//   32          4 x N   record address table: entry r - 1 is record r's offset in .NDT
//   32 + 4N    12 x E   key descriptors, one per element (IndexKeyDescriptor)
//   then                the key regions, in the order they were laid out
//
// Key descriptor, 12 bytes (all zero for an element that is no key):
//   OFFSET SIZE FIELD
//        0    4 file offset of the key's block directory
//        4    4 file offset of its value array
//        8    4 file offset of its record-number array
//
// Key region of a key of length K:
//   block directory      B x (K + 3)  each block's first entry: value, 3-byte record number
//   value array          N x K        all values, sorted (ties by record number)
//   record-number array  N x 3        the record numbers in the same order
// Block directory and value array are XORed with the key's mask byte; the
// record-number array is not.
//
// Block geometry: L = the integer square root of N, at least 1, at most
// 32,766; B = ceil(N / L), at least 1.
//
// Thread rules: codecs are pure; IndexKeyReader belongs to its context's thread.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"
#include "engine/query/index/key_info.h"

namespace nx::query {

struct IndexHeader {
  static constexpr size_t kSize = 32;
  static constexpr size_t kOffRecordCount = 10, kOffElementCount = 14, kOffComplete = 16,
                          kOffBlocks = 18, kOffBlockLength = 20, kOffReserved = 22;
  static_assert(kOffReserved + 10 == kSize, "fields must cover the header exactly");

  uint32_t record_count = 0;
  uint16_t element_count = 0;
  uint16_t complete = 0;
  uint16_t blocks = 0;
  uint16_t block_length = 0;

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  // The file header checks (-39, -53, -52); shorter than 32 bytes: -10.
  static StatusOr<IndexHeader> Decode(std::span<const uint8_t> in);
};

struct IndexKeyDescriptor {
  static constexpr size_t kSize = 12;
  static constexpr size_t kOffDirectory = 0, kOffValues = 4, kOffRecnos = 8;
  static_assert(kOffRecnos + 4 == kSize, "fields must cover the descriptor exactly");

  uint32_t directory = 0;
  uint32_t values = 0;
  uint32_t recnos = 0;

  bool empty() const { return directory == 0 && values == 0 && recnos == 0; }
  void EncodeTo(std::span<uint8_t, kSize> out) const;
  static IndexKeyDescriptor Decode(std::span<const uint8_t, kSize> in);
};

struct BlockGeometry {
  uint32_t block_length = 1;  // L
  uint32_t blocks = 1;        // B
};
BlockGeometry GeometryFor(uint32_t n);

// Offsets inside the file.
inline uint64_t DescriptorTableOffset(uint32_t n) { return IndexHeader::kSize + 4ull * n; }
inline uint64_t DescriptorOffset(uint32_t n, int element) {
  return DescriptorTableOffset(n) + IndexKeyDescriptor::kSize * static_cast<uint64_t>(element - 1);
}
inline uint64_t RegionSize(uint32_t n, const BlockGeometry& g, uint32_t k) {
  return static_cast<uint64_t>(g.blocks) * (k + 3) + static_cast<uint64_t>(n) * (k + 3);
}

// Reads the header of an open index file.
StatusOr<IndexHeader> ReadIndexHeader(Context& cx, io::FileId nas);
Status WriteIndexHeader(Context& cx, io::FileId nas, const IndexHeader& h);
// The descriptor of element |element| (from 1).
StatusOr<IndexKeyDescriptor> ReadDescriptor(Context& cx, io::FileId nas, uint32_t n, int element);
Status WriteDescriptor(Context& cx, io::FileId nas, uint32_t n, int element,
                       const IndexKeyDescriptor& d);

// Searches one key's sorted index: positions 0..N-1 of its value array.
class IndexKeyReader {
 public:
  // Loads the key's descriptor and block directory. The header must be
  // complete (-33 otherwise); a key without a descriptor gives -33 too.
  static StatusOr<IndexKeyReader> Open(Context& cx, io::FileId nas, const KeyInfo& key);

  uint32_t size() const { return n_; }
  // Position of the first value >= v, and of the first value > v.
  StatusOr<uint32_t> LowerBound(std::span<const uint8_t> v);
  StatusOr<uint32_t> UpperBound(std::span<const uint8_t> v);
  // Calls visit(record number) for positions [lo, hi), in order.
  Status ForEachRecno(uint32_t lo, uint32_t hi, const std::function<void(uint32_t)>& visit);
  // Calls visit(value, record number) for positions [lo, hi), in order;
  // a false answer stops the walk.
  Status ForEachEntry(uint32_t lo, uint32_t hi,
                      const std::function<bool(std::span<const uint8_t>, uint32_t)>& visit);
  // The same, from hi - 1 down to lo.
  Status ForEachEntryBackward(uint32_t lo, uint32_t hi,
                              const std::function<bool(std::span<const uint8_t>, uint32_t)>& visit);

 private:
  IndexKeyReader(Context& cx, io::FileId nas, const KeyInfo& key) : cx_(&cx), nas_(nas), key_(&key) {}
  // upper=false: first position with value >= v; true: first with value > v.
  StatusOr<uint32_t> Bound(std::span<const uint8_t> v, bool upper);
  Status ReadValues(uint32_t first, uint32_t count, std::vector<uint8_t>& out);

  Context* cx_;
  io::FileId nas_;
  const KeyInfo* key_;
  uint32_t n_ = 0;
  BlockGeometry geometry_;
  IndexKeyDescriptor desc_;
  std::vector<uint8_t> directory_;  // unmasked
};

}  // namespace nx::query
