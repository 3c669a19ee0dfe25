#pragma once
// The test peer's own CRC and DES, written apart from the library's
// (bit by bit, from the definitions) so that a mistake shared by the client
// and its test peer cannot hide: both are checked against published vectors.

#include <cstddef>
#include <cstdint>

namespace nxc::testing {

// CRC, polynomial 0x04C11DB7, most significant bit first, initial 0, no inversion.
uint32_t PeerCrc(const uint8_t* data, size_t size);

// DES on one 8-byte block, computed on arrays of single bits.
class PeerDes {
 public:
  explicit PeerDes(const uint8_t key[8]);
  void Encrypt(uint8_t block[8]) const { Run(block, false); }
  void Decrypt(uint8_t block[8]) const { Run(block, true); }

 private:
  void Run(uint8_t block[8], bool decrypt) const;
  uint8_t subkeys_[16][48];
};

}  // namespace nxc::testing
