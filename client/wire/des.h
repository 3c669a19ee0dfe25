#pragma once
// The Data Encryption Standard block cipher (64-bit blocks, 56-bit key given
// as 8 bytes whose low bits are parity and ignored), as the sessions of the
// remote protocol use it: each 8-byte block by itself (electronic codebook).
// Single DES is weak by today's measure; the channel is meant for trusted
// networks or tunnels (see nxclient.h).

#include <array>
#include <cstddef>
#include <cstdint>

namespace nxc {

class DesCipher {
 public:
  DesCipher() = default;
  // Sets the 8-byte key and computes the 16 round keys.
  void SetKey(const uint8_t key[8]);
  void EncryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void DecryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  // Enciphers or deciphers `size` bytes in place; size must be a multiple of 8.
  void EncryptEcb(uint8_t* data, size_t size) const;
  void DecryptEcb(uint8_t* data, size_t size) const;

 private:
  uint64_t Crypt(uint64_t block, bool decrypt) const;
  std::array<uint64_t, 16> round_keys_{};  // 48-bit subkeys, right-aligned
};

}  // namespace nxc
