/*
 * Checks the little-endian and big-endian byte helpers on known values, the completion-code texts
 * and numbers, and that NX_ASSIGN_OR_RETURN hands back the first failure. Half and Quarter are
 * small helpers built only to drive that macro.
 */
#include <gtest/gtest.h>

#include "engine/base/byte_order.h"
#include "engine/base/completion_codes.h"
#include "engine/base/status.h"

namespace nx {
namespace {

TEST(ByteOrderTest, IntegersRoundTripLittleEndian) {
  uint8_t b[8] = {};
  StoreLe32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[3], 0x11);
  EXPECT_EQ(LoadLe32(b), 0x11223344u);
  StoreLe24(b, 0xABCDEFu);
  EXPECT_EQ(LoadLe24(b), 0xABCDEFu);
  StoreLe64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(LoadLe64(b), 0x0102030405060708ull);
  StoreBe32(b, 0xDEADBEEFu);
  EXPECT_EQ(b[0], 0xDE);
  EXPECT_EQ(LoadBe32(b), 0xDEADBEEFu);
  StoreLeDouble(b, -2.5);
  EXPECT_EQ(LoadLeDouble(b), -2.5);
}

TEST(CompletionCodeTest, TextsByAbsoluteValue) {
  EXPECT_EQ(CodeText(25), "Unique key doublet value found");
  EXPECT_EQ(CodeText(-25), CodeText(25));
  EXPECT_EQ(CodeText(0), "");
  // 150 is above kCodeCount, so the text is clamped to that of code 101.
  EXPECT_EQ(CodeText(150), "Unknown completion code");
  EXPECT_EQ(static_cast<int>(Code::kNoContext), -87);
  EXPECT_EQ(CodeNumber(Code::kTooManyInstances), 83);
}

// Fails on odd input, so Quarter fails when either halving step meets an odd number.
StatusOr<int> Half(int v) {
  if (v % 2) return Code::kInvalidOperand;
  return v / 2;
}

Status Quarter(int v, int* out) {
  NX_ASSIGN_OR_RETURN(int h, Half(v));
  NX_ASSIGN_OR_RETURN(*out, Half(h));
  return Status::Ok();
}

TEST(StatusTest, PropagatesFirstFailure) {
  int q = 0;
  EXPECT_TRUE(Quarter(8, &q).ok());
  EXPECT_EQ(q, 2);
  // 6 halves to 3, which is odd, so the second Half fails and its code comes out of Quarter
  // unchanged.
  EXPECT_EQ(Quarter(6, &q).code(), Code::kInvalidOperand);
  EXPECT_EQ(Status(Code::kNoMemory).c_code(), -2);
}

}  // namespace
}  // namespace nx
