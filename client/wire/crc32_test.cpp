#include "client/wire/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/byte_order.h"

namespace nxc {
namespace {

// Catalogued parameters: width 32, poly 0x04C11DB7, init 0, not reflected,
// xorout 0xFFFFFFFF gives the check value 0x765E7680 over "123456789"; our CRC
// has no final inversion, so its check value is the complement.
TEST(Crc32Test, CatalogueCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text), 9), 0x765E7680u ^ 0xFFFFFFFFu);
}

TEST(Crc32Test, KnownSmallInputs) {
  struct Case {
    std::vector<uint8_t> in;
    uint32_t crc;
  } cases[] = {
      {{}, 0u},
      {{0x00}, 0u},
      {{0x01}, 0x04C11DB7u},
      {{0x80}, 0x690CE0EEu},
      {{0x00, 0x01}, 0x04C11DB7u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    EXPECT_EQ(Crc32(c.in.data(), c.in.size()), c.crc);
  }
}

TEST(Crc32Test, BlockWithItsBigEndianCrcChecksToZero) {
  uint8_t buf[40];
  for (int i = 0; i < 36; ++i) buf[i] = static_cast<uint8_t>(i * 37 + 5);
  nx::StoreBe32(buf + 36, Crc32(buf, 36));
  EXPECT_EQ(Crc32(buf, 40), 0u);
  buf[3] ^= 0x10;
  EXPECT_NE(Crc32(buf, 40), 0u);
}

TEST(Crc32Test, ContinuesAcrossPieces) {
  const char* text = "123456789";
  auto p = reinterpret_cast<const uint8_t*>(text);
  EXPECT_EQ(Crc32(p + 4, 5, Crc32(p, 4)), Crc32(p, 9));
}

}  // namespace
}  // namespace nxc
