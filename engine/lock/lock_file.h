#pragma once
// The lock files of a network table and their per-record bits.
//
// Shared lock file N.NLK (file type 5) in the table's directory, written by
// every user under the lock-file lock; own lock file N.!xy (file type 6) in
// the user's net files directory, xy the context letters, written by its
// owner only. Both have the same layout:
//
//   OFFSET SIZE FIELD
//        0   10 file header (type 5 or 6)
//       10    1 table-held mark: nonzero while the table is held (shared file:
//               by anyone; own file: by this user)
//       11   21 zero
//       32    * bitmap: record r is bit r % 8 of the byte at 32 + r / 8 (bit 0
//               of byte 32 stands for the unused record number 0); in the
//               shared file the bit is set while any user holds r, in the own
//               file while this user does
//
// A bitmap covers the table's highest record number exactly: it has
// 32 + highest / 8 + 1 bytes, and the bits above the highest record number in
// its last byte are zero (ResizeBitmap).
//
// Thread rules: owner thread of the context only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"
#include "engine/table/file_header.h"

namespace nx::lock {

struct LockFileHeader {
  static constexpr size_t kSize = 32;
  static constexpr size_t kOffHeld = 10, kOffReserved = 11;
  static_assert(kOffReserved + 21 == kSize, "fields must cover the header exactly");

  table::FileType type = table::FileType::kSharedLock;
  bool table_held = false;

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  // Checks the file header (-39, -53, -52 for a file of another type) and
  // reads the mark. Input shorter than 32 bytes fails the magic check.
  static StatusOr<LockFileHeader> Decode(std::span<const uint8_t> in, table::FileType expected);
};

// The length of a lock file whose bitmap covers record numbers up to highest.
inline uint64_t LockFileLength(uint32_t highest) {
  return LockFileHeader::kSize + highest / 8 + 1;
}
inline uint64_t BitOffset(uint32_t r) { return LockFileHeader::kSize + r / 8; }
inline uint8_t BitMask(uint32_t r) { return static_cast<uint8_t>(1u << (r % 8)); }

// Reads and checks a lock file's header; a file shorter than its header fails
// with the magic check (-39).
StatusOr<LockFileHeader> ReadLockHeader(Context& cx, io::FileId id, table::FileType expected);
Status WriteLockHeader(Context& cx, io::FileId id, const LockFileHeader& h);

// Brings the file's length to LockFileLength(highest) (zeros appended or
// surplus bytes cut off) and clears the bits above highest in the last byte.
Status ResizeBitmap(Context& cx, io::FileId id, uint32_t highest);

// The bitmap bytes (from offset 32) as they are in the file.
StatusOr<std::vector<uint8_t>> ReadBitmap(Context& cx, io::FileId id);
Status WriteBitmap(Context& cx, io::FileId id, std::span<const uint8_t> bits);

StatusOr<bool> ReadBit(Context& cx, io::FileId id, uint32_t r);
// Sets or clears record r's bit (a byte read, changed and written back).
Status WriteBit(Context& cx, io::FileId id, uint32_t r, bool on);

// Bits set in a bitmap.
uint32_t CountBits(std::span<const uint8_t> bits);

}  // namespace nx::lock
