#pragma once
// The 32-bit CRC of the remote transport: polynomial 0x04C11DB7, bits taken
// most significant first, initial value 0, no final inversion. Because nothing
// is inverted, running the CRC over a block followed by its CRC stored most
// significant byte first gives 0, which is how receivers check packets.

#include <cstddef>
#include <cstdint>

namespace nxc {

// CRC of `size` bytes, continuing from `crc` (0 to start).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace nxc
