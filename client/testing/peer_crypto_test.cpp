/*
 * Checks the peer's own CRC and DES against fixed expected values: the CRC of the nine ASCII
 * digits "123456789", and four DES triples of key, plaintext and ciphertext. Each DES case is
 * enciphered and compared, then deciphered and compared again, so the test also shows that Decrypt
 * undoes Encrypt for each key.
 */
#include "client/testing/peer_crypto.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nxc::testing {
namespace {

TEST(PeerCryptoTest, CrcCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(PeerCrc(reinterpret_cast<const uint8_t*>(text), 9), 0x89A1897Fu);
}

TEST(PeerCryptoTest, DesKnownAnswers) {
  struct Case {
    uint8_t key[8], plain[8], cipher[8];
  } cases[] = {
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'},
       {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15}},
      {{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1},
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}},
      {{1, 1, 1, 1, 1, 1, 1, 1},
       {0x80, 0, 0, 0, 0, 0, 0, 0},
       {0x95, 0xF8, 0xA5, 0xE5, 0xDD, 0x31, 0xD9, 0x00}},
      {{0x80, 1, 1, 1, 1, 1, 1, 1},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0x95, 0xA8, 0xD7, 0x28, 0x13, 0xDA, 0xA9, 0x4D}},
  };
  for (const Case& c : cases) {
    PeerDes des(c.key);
    uint8_t b[8];
    std::memcpy(b, c.plain, 8);
    des.Encrypt(b);
    EXPECT_EQ(0, std::memcmp(b, c.cipher, 8));
    des.Decrypt(b);
    EXPECT_EQ(0, std::memcmp(b, c.plain, 8));
  }
}

}  // namespace
}  // namespace nxc::testing
