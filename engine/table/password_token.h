#pragma once
// Password tokens: the 8-byte values a description keeps for its crypto key,
// read password and write password. A token only obfuscates the text; it is
// compared byte for byte and is no protection of the data.
//
// An empty or missing text gives 8 zero bytes. Otherwise the first 8 bytes of
// the text are taken, padded from the fixed fill sequence (the fill continues
// at the position where the text ended); the first and third 16-bit
// little-endian halves are rotated right by one bit, the second and fourth
// left by one bit; the result is XORed with the fixed mask. The fill and the
// mask are constants of the file format, the same in every build.
//
// Thread rules: pure functions.

#include <array>
#include <cstdint>
#include <string_view>

namespace nx::table {

using PasswordToken = std::array<uint8_t, 8>;

inline constexpr PasswordToken kTokenFill = {0x4E, 0x78, 0x2E, 0x66, 0x69, 0x6C, 0x6C, 0x21};
inline constexpr PasswordToken kTokenMask = {0x5A, 0xC3, 0x96, 0x3C, 0xA5, 0x69, 0x0F, 0xF0};

// The token of `text` (null or empty: zeros).
PasswordToken MakeToken(const char* text);
PasswordToken MakeToken(std::string_view text);

inline bool IsZeroToken(const PasswordToken& t) {
  for (uint8_t b : t)
    if (b != 0) return false;
  return true;
}

}  // namespace nx::table
