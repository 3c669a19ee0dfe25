/*
 * Turns a password text into the 8-byte token a description keeps, from its first eight bytes, the
 * fill, per-half rotations and the mask.
 */
#include "engine/table/password_token.h"

#include "engine/base/byte_order.h"

namespace nx::table {
namespace {

uint16_t RotR1(uint16_t v) { return static_cast<uint16_t>((v >> 1) | (v << 15)); }
uint16_t RotL1(uint16_t v) { return static_cast<uint16_t>((v << 1) | (v >> 15)); }

}  // namespace

PasswordToken MakeToken(std::string_view text) {
  PasswordToken t{};
  // Empty text returns here before any padding, so it gives zeros, not the masked fill.
  if (text.empty()) return t;
  for (size_t i = 0; i < 8; ++i)
    t[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : kTokenFill[i];
  for (size_t h = 0; h < 4; ++h) {
    uint16_t v = LoadLe16(t.data() + 2 * h);
    StoreLe16(t.data() + 2 * h, h % 2 == 0 ? RotR1(v) : RotL1(v));
  }
  for (size_t i = 0; i < 8; ++i) t[i] ^= kTokenMask[i];
  return t;
}

PasswordToken MakeToken(const char* text) {
  return text == nullptr ? PasswordToken{} : MakeToken(std::string_view(text));
}

}  // namespace nx::table
