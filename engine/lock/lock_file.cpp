/*
 * Reads and writes a lock file's 32-byte header and its per-record bitmap through io calls on an
 * open file id. Single records go through ReadBit and WriteBit, and whole sets through ReadBitmap
 * and WriteBitmap. ResizeBitmap keeps the length matched to the table's highest record number.
 */
#include "engine/lock/lock_file.h"

#include <algorithm>
#include <bit>

#include "engine/io/files.h"

namespace nx::lock {

using table::FileHeader;
using table::FileType;

void LockFileHeader::EncodeTo(std::span<uint8_t, kSize> out) const {
  // Zeroing first keeps the reserved bytes 11 to 31 zero, as the layout requires.
  std::fill(out.begin(), out.end(), uint8_t{0});
  FileHeader::For(type).EncodeTo(out.first<FileHeader::kSize>());
  out[kOffHeld] = table_held ? 1 : 0;
}

StatusOr<LockFileHeader> LockFileHeader::Decode(std::span<const uint8_t> in, FileType expected) {
  // Input shorter than the header is rejected before the file-header check looks at it.
  if (in.size() < kSize) return Status(Code::kNotANorvexFile);
  NX_RETURN_IF_ERROR(FileHeader::Check(in, expected));
  LockFileHeader h;
  h.type = expected;
  h.table_held = in[kOffHeld] != 0;
  return h;
}

StatusOr<LockFileHeader> ReadLockHeader(Context& cx, io::FileId id, FileType expected) {
  uint8_t buf[LockFileHeader::kSize];
  // A file shorter than 32 bytes gives a short n, which Decode then rejects.
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, id, 0, buf));
  return LockFileHeader::Decode(std::span<const uint8_t>(buf, n), expected);
}

Status WriteLockHeader(Context& cx, io::FileId id, const LockFileHeader& h) {
  uint8_t buf[LockFileHeader::kSize];
  h.EncodeTo(buf);
  return io::WriteAt(cx, id, 0, buf);
}

Status ResizeBitmap(Context& cx, io::FileId id, uint32_t highest) {
  uint64_t want = LockFileLength(highest);
  NX_ASSIGN_OR_RETURN(uint64_t size, io::FileSize(cx, id));
  // Truncate both appends zeros and cuts surplus bytes.
  if (size != want) NX_RETURN_IF_ERROR(io::Truncate(cx, id, want));
  uint8_t last = 0;
  uint64_t at = BitOffset(highest);
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, id, at, std::span<uint8_t>(&last, 1)));
  if (n != 1) return Status::Ok();
  // For highest 10: 10 % 8 = 2, so keep = (2 << 2) - 1 = 0x07, which keeps the bits of records 8,
  // 9 and 10 in byte 33.
  uint8_t keep = static_cast<uint8_t>((2u << (highest % 8)) - 1);
  if ((last & ~keep) == 0) return Status::Ok();
  last &= keep;
  return io::WriteAt(cx, id, at, std::span<const uint8_t>(&last, 1));
}

StatusOr<std::vector<uint8_t>> ReadBitmap(Context& cx, io::FileId id) {
  NX_ASSIGN_OR_RETURN(uint64_t size, io::FileSize(cx, id));
  // A file no longer than its header gives an empty bitmap; a short read trims the vector to n.
  std::vector<uint8_t> bits(size > LockFileHeader::kSize ? size - LockFileHeader::kSize : 0);
  if (bits.empty()) return bits;
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, id, LockFileHeader::kSize, bits));
  bits.resize(n);
  return bits;
}

Status WriteBitmap(Context& cx, io::FileId id, std::span<const uint8_t> bits) {
  if (bits.empty()) return Status::Ok();
  return io::WriteAt(cx, id, LockFileHeader::kSize, bits);
}

StatusOr<bool> ReadBit(Context& cx, io::FileId id, uint32_t r) {
  uint8_t b = 0;
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, id, BitOffset(r), std::span<uint8_t>(&b, 1)));
  // A record whose byte lies past the end of the file reads as not held.
  return n == 1 && (b & BitMask(r)) != 0;
}

Status WriteBit(Context& cx, io::FileId id, uint32_t r, bool on) {
  uint8_t b = 0;
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, id, BitOffset(r), std::span<uint8_t>(&b, 1)));
  // A byte past the end counts as zero and is always written, so the write extends the file.
  if (n != 1) b = 0;
  uint8_t next = on ? static_cast<uint8_t>(b | BitMask(r)) : static_cast<uint8_t>(b & ~BitMask(r));
  if (n == 1 && next == b) return Status::Ok();
  return io::WriteAt(cx, id, BitOffset(r), std::span<const uint8_t>(&next, 1));
}

uint32_t CountBits(std::span<const uint8_t> bits) {
  uint32_t n = 0;
  for (uint8_t b : bits) n += static_cast<uint32_t>(std::popcount(b));
  return n;
}

}  // namespace nx::lock
