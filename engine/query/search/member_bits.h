#pragma once
// Record-set bitmaps: bit r of byte r / 8 (least significant bit first)
// stands for record number r. Counting their members and finding the member
// next to a record number, 64 bits at a time; what the maker of a bitmap
// knows of its members; and a window of a bitmap that holds only the bytes
// its members lie in.
//
// Thread rules: none (values and pure functions).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nx::query {

// The members of a bitmap as its maker knows them, so that nothing has to
// count them or look for the first and the last again.
struct MemberSummary {
  uint64_t count = 0;
  uint32_t first = 0, last = 0;  // record numbers; both 0 when there is no member
};

// The set bits of |size| bytes.
uint64_t CountMembers(const uint8_t* bitmap, size_t size);

// The index of the first set bit at or after bit |i| of |bits|, or -1.
int64_t NextSetBit(std::span<const uint8_t> bits, uint64_t i);
// The index of the last set bit at or before bit |i| of |bits| (|i| past the
// end: the last one), or -1.
int64_t PrevSetBit(std::span<const uint8_t> bits, int64_t i);

// Count, first and last member of a bitmap whose members all lie in bytes
// [lo, hi) (the bytes outside are zero, or are not looked at): only those
// bytes are read.
MemberSummary SummarizeMembers(std::span<const uint8_t> bitmap, size_t lo, size_t hi);
inline MemberSummary SummarizeMembers(std::span<const uint8_t> bitmap) {
  return SummarizeMembers(bitmap, 0, bitmap.size());
}

// A part of a bitmap: its bytes from byte |base| on; every record number
// outside the part is no member. An open record set keeps its members so,
// and copies only the bytes between its first and its last member.
class MemberWindow {
 public:
  MemberWindow() = default;

  // Takes bytes [lo, hi) of |bitmap| (clamped to its size) as the part;
  // members outside them are dropped.
  void Assign(std::span<const uint8_t> bitmap, size_t lo, size_t hi);
  // Takes the whole of |bitmap|, trimmed to the bytes between its first and
  // its last member.
  void AssignWhole(std::span<const uint8_t> bitmap);

  bool Test(uint64_t r) const;
  // Adds or removes record number |r|; the part grows to hold it.
  void Set(uint32_t r, bool on);
  // The first member at or after |r|, or 0.
  uint32_t Next(uint64_t r) const;
  // The last member at or before |r|, or 0.
  uint32_t Prev(int64_t r) const;
  // Count, first and last member (bytes of the part only).
  MemberSummary Summary() const;

 private:
  std::vector<uint8_t> bytes_;
  size_t base_ = 0;  // byte of the bitmap that bytes_[0] is
};

}  // namespace nx::query
