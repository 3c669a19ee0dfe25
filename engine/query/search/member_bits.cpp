/*
 * Counts the set bits of little-endian record bitmaps and finds the nearest set bit forward or
 * backward, reading eight bytes at a time through WordAt so that a short last word needs no
 * special case. SummarizeMembers combines one count with one forward and one backward search over
 * a byte range, then shifts the found indexes by the range's start. MemberWindow copies only bytes
 * [base_, base_ + size) of a bitmap and maps record numbers into that copy. Bits outside the copy
 * read as clear, and Set grows the copy at either end when needed.
 */
#include "engine/query/search/member_bits.h"

#include <algorithm>
#include <bit>

#include "engine/base/byte_order.h"

namespace nx::query {

namespace {

// The set bits of a word. Without the processor's population count (the
// build targets every x86-64) the library call it would become costs more
// than these few operations.
inline unsigned WordBits(uint64_t w) {
#if defined(__POPCNT__)
  return static_cast<unsigned>(std::popcount(w));
#else
  // Fallback: sums the bits in 2-bit, then 4-bit, then 8-bit fields; the multiply adds the eight
  // byte counts into the top byte, which the shift by 56 extracts.
  w = w - ((w >> 1) & 0x5555555555555555ull);
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((w * 0x0101010101010101ull) >> 56);
#endif
}

// The 64 bits of |bits| from byte |at| on (bytes past the end are zero), bit
// i standing for bit 8 * at + i.
uint64_t WordAt(std::span<const uint8_t> bits, size_t at) {
  // Needs at <= bits.size(); eight full bytes load directly, otherwise the n < 8 remaining bytes
  // are joined low byte first, so the missing high bytes read as zero.
  if (bits.size() - at >= 8) return LoadLe64(bits.data() + at);
  uint64_t w = 0;
  const size_t n = bits.size() - at;
  for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(bits[at + i]) << (8 * i);
  return w;
}

}  // namespace

uint64_t CountMembers(const uint8_t* bitmap, size_t size) {
  uint64_t n = 0;
  size_t i = 0;
  // Whole 64-bit words come first, with zero words skipped; the at most seven trailing bytes are
  // then counted one at a time.
  for (; i + 8 <= size; i += 8) {
    const uint64_t w = LoadLe64(bitmap + i);
    if (w != 0) n += WordBits(w);
  }
  for (; i < size; ++i) n += WordBits(bitmap[i]);
  return n;
}

int64_t NextSetBit(std::span<const uint8_t> bits, uint64_t i) {
  const uint64_t limit = static_cast<uint64_t>(bits.size()) * 8;
  while (i < limit) {
    const size_t at = static_cast<size_t>(i / 8);
    // Shifting by i % 8 drops the bits below i in the first byte; e.g. i = 13 loads from byte 1
    // shifted by 5, so bit 0 of w is bit 13.
    const uint64_t w = WordAt(bits, at) >> (i % 8);
    if (w != 0) return static_cast<int64_t>(i + static_cast<uint64_t>(std::countr_zero(w)));
    // No set bit from i to the end of this 64-bit span: resume at the first bit of the next
    // eight-byte word.
    i = (static_cast<uint64_t>(at) + 8) * 8;
  }
  return -1;
}

int64_t PrevSetBit(std::span<const uint8_t> bits, int64_t i) {
  const int64_t limit = static_cast<int64_t>(bits.size()) * 8;
  // Any i at or past the end, such as the size * 8 that callers pass, starts from the last bit.
  if (i >= limit) i = limit - 1;
  while (i >= 0) {
    // The 64 bits ending at bit i: bytes [first, i / 8].
    const size_t last = static_cast<size_t>(i / 8);
    const size_t first = last >= 7 ? last - 7 : 0;
    // top is bit i's position within w; e.g. i = 100 gives last 12, first 5, top 56 + 4 = 60.
    const unsigned top = static_cast<unsigned>((last - first) * 8 + static_cast<size_t>(i % 8));
    uint64_t w = WordAt(bits, first);
    // Clears the bits above i; top 63 keeps the whole word and avoids a shift by 64.
    if (top < 63) w &= (uint64_t{1} << (top + 1)) - 1;
    // e.g. first 5 and countl_zero 3 gives 40 + 60 = 100.
    if (w != 0) return static_cast<int64_t>(first * 8) + 63 - std::countl_zero(w);
    // Continues just below this word; this becomes -1 after byte 0, which ends the loop.
    i = static_cast<int64_t>(first * 8) - 1;
  }
  return -1;
}

MemberSummary SummarizeMembers(std::span<const uint8_t> bitmap, size_t lo, size_t hi) {
  hi = std::min(hi, bitmap.size());
  MemberSummary m;
  // An empty or inverted range, after clamping, gives the all-zero summary.
  if (lo >= hi) return m;
  const std::span<const uint8_t> part = bitmap.subspan(lo, hi - lo);
  m.count = CountMembers(part.data(), part.size());
  if (m.count == 0) return m;
  const uint64_t base = static_cast<uint64_t>(lo) * 8;
  // Both searches run on the part, so bytes before lo are never read; a zero count has already
  // returned, so neither search yields -1 here.
  m.first = static_cast<uint32_t>(base + static_cast<uint64_t>(NextSetBit(part, 0)));
  m.last = static_cast<uint32_t>(
      base + static_cast<uint64_t>(PrevSetBit(part, static_cast<int64_t>(part.size()) * 8)));
  return m;
}

void MemberWindow::Assign(std::span<const uint8_t> bitmap, size_t lo, size_t hi) {
  hi = std::min(hi, bitmap.size());
  if (lo >= hi) {
    bytes_.clear();
    base_ = 0;
    return;
  }
  bytes_.assign(bitmap.begin() + static_cast<ptrdiff_t>(lo),
                bitmap.begin() + static_cast<ptrdiff_t>(hi));
  base_ = lo;
}

void MemberWindow::AssignWhole(std::span<const uint8_t> bitmap) {
  // A bitmap with no set bit gives an empty window.
  const int64_t first = NextSetBit(bitmap, 0);
  if (first < 0) {
    Assign(bitmap, 0, 0);
    return;
  }
  const int64_t last = PrevSetBit(bitmap, static_cast<int64_t>(bitmap.size()) * 8);
  Assign(bitmap, static_cast<size_t>(first / 8), static_cast<size_t>(last / 8) + 1);
}

bool MemberWindow::Test(uint64_t r) const {
  const uint64_t byte = r / 8;
  // Record numbers before base_ or past the copied bytes are not members.
  if (byte < base_ || byte - base_ >= bytes_.size()) return false;
  return ((bytes_[static_cast<size_t>(byte - base_)] >> (r % 8)) & 1) != 0;
}

void MemberWindow::Set(uint32_t r, bool on) {
  const size_t byte = r / 8;
  // Clearing a record that is not a member returns without growing the window.
  if (!on && !Test(r)) return;
  // Makes byte r / 8 part of the window: a new one-byte window, zero bytes inserted in front, or
  // zero bytes appended.
  if (bytes_.empty()) {
    base_ = byte;
    bytes_.assign(1, 0);
  } else if (byte < base_) {
    bytes_.insert(bytes_.begin(), base_ - byte, 0);
    base_ = byte;
  } else if (byte - base_ >= bytes_.size()) {
    bytes_.resize(byte - base_ + 1, 0);
  }
  uint8_t& b = bytes_[byte - base_];
  const uint8_t mask = static_cast<uint8_t>(1u << (r % 8));
  b = static_cast<uint8_t>(on ? b | mask : b & ~mask);
}

uint32_t MemberWindow::Next(uint64_t r) const {
  const uint64_t base = static_cast<uint64_t>(base_) * 8;
  // r at or before the window's start searches from its first bit.
  const int64_t i = NextSetBit(bytes_, r > base ? r - base : 0);
  // No member at or after r gives 0, and so does a member at record 0.
  return i < 0 ? 0 : static_cast<uint32_t>(base + static_cast<uint64_t>(i));
}

uint32_t MemberWindow::Prev(int64_t r) const {
  const int64_t base = static_cast<int64_t>(base_) * 8;
  if (r < base) return 0;
  const int64_t i = PrevSetBit(bytes_, r - base);
  if (i < 0) return 0;
  const int64_t found = base + i;
  // As in Next, a member found at record 0 and no member both return 0.
  return found > 0 ? static_cast<uint32_t>(found) : 0;
}

MemberSummary MemberWindow::Summary() const {
  // Summarized over the window's own bytes, then shifted by base_ * 8 to bitmap record numbers.
  MemberSummary m = SummarizeMembers(bytes_);
  if (m.count == 0) return m;
  const uint32_t base = static_cast<uint32_t>(base_ * 8);
  m.first += base;
  m.last += base;
  return m;
}

}  // namespace nx::query
