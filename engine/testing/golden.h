#pragma once
// Helpers for golden-byte tests of file and wire records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nx::testing {

// Bytes from hexadecimal text: pairs of hex digits; blanks, line breaks, ':'
// and '-' between bytes are ignored, as is anything from '#' to the end of a
// line (comments in golden tables). Aborts on an odd digit count or another
// character (a broken golden table is a test bug).
std::vector<uint8_t> HexToBytes(std::string_view hex);

// "0A 1B ..." (upper case, one space between bytes), for failure messages.
std::string BytesToHex(const uint8_t* data, size_t size);
inline std::string BytesToHex(const std::vector<uint8_t>& bytes) {
  return BytesToHex(bytes.data(), bytes.size());
}

}  // namespace nx::testing
