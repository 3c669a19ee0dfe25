// The growable bit set.
#include "desk/components/xbits.h"

#include <gtest/gtest.h>

namespace nx::desk {
namespace {

// Setting bit 100 grows the set to 101 bits. Reads outside the set, at 5000 or -1, give false.
// NotBit(-2) reads false and then throws from SetBit.
TEST(XBitsTest, GrowsToHoldASetBitAndFindsBits) {
  TXBits bits;
  EXPECT_EQ(bits.FindBit(true, 0), -1);
  bits.SetBit(100, true);
  EXPECT_EQ(bits.size(), 101);
  EXPECT_TRUE(bits.GetBit(100));
  EXPECT_FALSE(bits.GetBit(99));
  EXPECT_FALSE(bits.GetBit(5000));
  EXPECT_FALSE(bits.GetBit(-1));
  EXPECT_EQ(bits.FindBit(true, 0), 100);
  EXPECT_EQ(bits.FindBit(false, 0), 0);
  EXPECT_EQ(bits.FindBit(true, 101), -1);
  EXPECT_FALSE(bits.NotBit(3));
  EXPECT_TRUE(bits.NotBit(3));
  EXPECT_FALSE(bits.GetBit(3));
  EXPECT_THROW(bits.SetBit(-1, true), EXBits);
  EXPECT_THROW(bits.NotBit(-2), EXBits);
}

// SetRange(65, 30) is swapped to 30..65, which is 36 bits. Inverting 70 bits leaves 0..29 and
// 66..69 set, 34 in all. Shrinking to 33 keeps 0..29, which is 30. Growing to 64 adds only zeros,
// so nothing from 30 on is set.
TEST(XBitsTest, RangesCountsInversionAndShrinking) {
  TXBits bits;
  bits.SetSize(70);
  bits.SetRange(65, 30, true);
  EXPECT_EQ(bits.CountBits(), 36);
  EXPECT_THROW(bits.SetRange(0, 70, true), EXBits);
  EXPECT_THROW(bits.SetRange(-1, 3, true), EXBits);
  bits.Invert();
  EXPECT_EQ(bits.CountBits(), 34);
  EXPECT_FALSE(bits.GetBit(40));
  EXPECT_TRUE(bits.GetBit(69));
  bits.SetSize(33);
  EXPECT_EQ(bits.CountBits(), 30);
  bits.SetSize(64);  // bits beyond the old size come back as 0
  EXPECT_EQ(bits.CountBits(), 30);
  EXPECT_EQ(bits.FindBit(true, 30), -1);
}

// 0x5 sets bits 0 and 2, and 0x80000000 in the second word is bit 63. Setting bit 1 turns the
// first word into 0x7 in the caller's own array, giving four bits in all.
TEST(XBitsTest, ExternalBufferHoldsTheBitsAndCannotGrow) {
  uint32_t buffer[2] = {0x5u, 0x80000000u};
  TXBits bits;
  bits.SetBuf(buffer, 64);
  EXPECT_TRUE(bits.GetBit(0));
  EXPECT_TRUE(bits.GetBit(2));
  EXPECT_TRUE(bits.GetBit(63));
  bits.SetBit(1, true);
  EXPECT_EQ(buffer[0], 0x7u);
  EXPECT_THROW(bits.SetBit(64, true), EXBits);
  EXPECT_THROW(bits.SetSize(10), EXBits);
  EXPECT_EQ(bits.CountBits(), 4);
}

}  // namespace
}  // namespace nx::desk
