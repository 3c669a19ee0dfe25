/*
 * Checks DesCipher against known-answer vectors in both directions, shows that the key's parity
 * bits change nothing, and shows that the ECB calls encipher equal blocks to equal output.
 */
#include "client/wire/des.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace nxc {
namespace {

// Keys and blocks are written as 64-bit numbers whose most significant byte is the first byte in
// memory. The output is packed back the same way, so the table values read as printed.
uint64_t DesRun(uint64_t key, uint64_t block, bool decrypt) {
  uint8_t k[8], in[8], out[8];
  for (int i = 0; i < 8; ++i) {
    // For i = 0 the shift is 56, which gives the top byte, and for i = 7 it is 0, which gives the
    // low byte.
    k[i] = static_cast<uint8_t>(key >> (56 - 8 * i));
    in[i] = static_cast<uint8_t>(block >> (56 - 8 * i));
  }
  // A fresh cipher for each run means no round keys from an earlier key can affect the result.
  DesCipher des;
  des.SetKey(k);
  if (decrypt) {
    des.DecryptBlock(in, out);
  } else {
    des.EncryptBlock(in, out);
  }
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = (r << 8) | out[i];
  return r;
}

// Published known-answer vectors: the FIPS 81 example, the NBS validation
// tables (variable plaintext, variable key, S-box tests) and the classic
// worked example of the standard.
TEST(DesTest, KnownAnswerVectors) {
  struct Case {
    uint64_t key, plain, cipher;
  } cases[] = {
      {0x0123456789ABCDEFull, 0x4E6F772069732074ull, 0x3FA40E8A984D4815ull},  // "Now is t"
      {0x133457799BBCDFF1ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
      {0x0101010101010101ull, 0x8000000000000000ull, 0x95F8A5E5DD31D900ull},
      {0x0101010101010101ull, 0x4000000000000000ull, 0xDD7F121CA5015619ull},
      {0x0101010101010101ull, 0x0000000000000001ull, 0x166B40B44ABA4BD6ull},
      {0x8001010101010101ull, 0x0000000000000000ull, 0x95A8D72813DAA94Dull},
      {0x4001010101010101ull, 0x0000000000000000ull, 0x0EEC1487DD8C26D5ull},
      {0x7CA110454A1A6E57ull, 0x01A1D6D039776742ull, 0x690F5B0D9A26939Bull},
      {0x0131D9619DC1376Eull, 0x5CD54CA83DEF57DAull, 0x7A389D10354BD271ull},
      {0x0E329232EA6D0D73ull, 0x8787878787878787ull, 0x0000000000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << c.plain);
    EXPECT_EQ(DesRun(c.key, c.plain, false), c.cipher);
    // Deciphering the expected cipher text must give back the plain text, so each vector tests
    // both directions.
    EXPECT_EQ(DesRun(c.key, c.cipher, true), c.plain);
  }
}

TEST(DesTest, ParityBitsOfTheKeyAreIgnored) {
  // The two keys differ only in the low bit of every byte, which is the ignored parity bit, so
  // both must encipher alike.
  EXPECT_EQ(DesRun(0x0000000000000000ull, 0x1122334455667788ull, false),
            DesRun(0x0101010101010101ull, 0x1122334455667788ull, false));
}

TEST(DesTest, EcbEnciphersEachBlockByItself) {
  uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DesCipher des;
  des.SetKey(key);
  uint8_t data[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  des.EncryptEcb(data, 16);
  // Both 8-byte halves hold the same bytes, so with no chaining their cipher blocks must match.
  EXPECT_EQ(0, memcmp(data, data + 8, 8));
  des.DecryptEcb(data, 16);
  // Deciphering in place must restore every byte to 9.
  for (uint8_t b : data) EXPECT_EQ(b, 9);
}

}  // namespace
}  // namespace nxc
