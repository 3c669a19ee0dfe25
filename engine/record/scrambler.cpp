#include "engine/record/scrambler.h"

#include "engine/base/byte_order.h"

namespace nx::record {
namespace {

// splitmix64: a small, well-mixed generator; its constants are part of the
// stored format of scrambled tables.
uint64_t Next(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void ScrambleRecord(std::span<uint8_t> stored_record, const table::PasswordToken& token,
                    uint32_t record_number, uint32_t stored_length) {
  if (stored_record.size() <= 3 || table::IsZeroToken(token)) return;
  uint64_t state = LoadLe64(token.data()) ^ (static_cast<uint64_t>(record_number) << 32) ^
                   static_cast<uint64_t>(stored_length);
  uint64_t word = 0;
  for (size_t i = 3; i < stored_record.size(); ++i) {
    size_t k = (i - 3) % 8;
    if (k == 0) word = Next(state);
    stored_record[i] ^= static_cast<uint8_t>(word >> (8 * k));
  }
}

}  // namespace nx::record
