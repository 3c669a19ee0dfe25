/*
 * Implements TXBits on 32-bit words, with bit i in word i / 32 at position i % 32 counted from the
 * low end. words() picks the owned list or the external buffer, so each operation works on either.
 * clearTail keeps the bits beyond m_size at zero, which CountBits and Invert rely on because they
 * work on whole words.
 */
#include "desk/components/xbits.h"

#include <bit>

namespace nx::desk {
namespace {

// Rounds up to whole words: 70 bits need 3 words, and 0 bits need none.
qsizetype wordsFor(int32_t bits) { return (static_cast<qsizetype>(bits) + 31) / 32; }

}  // namespace

bool TXBits::GetBit(int32_t i) const {
  if (i < 0 || i >= m_size) return false;
  return (words()[i / 32] >> (i % 32)) & 1u;
}

void TXBits::SetBit(int32_t i, bool value) {
  if (i < 0) throw EXBits();
  // With an external buffer, SetSize throws for any new size, so setting a bit past the end raises
  // there.
  if (i >= m_size) SetSize(i + 1);
  uint32_t mask = 1u << (i % 32);
  if (value) {
    words()[i / 32] |= mask;
  } else {
    words()[i / 32] &= ~mask;
  }
}

bool TXBits::NotBit(int32_t i) {
  bool old = GetBit(i);
  SetBit(i, !old);
  return old;
}

void TXBits::SetSize(int32_t bits) {
  if (bits < 0 || (m_external && bits != m_size)) throw EXBits();
  if (m_external) return;
  m_words.resize(wordsFor(bits), 0u);
  m_size = bits;
  clearTail();
}

void TXBits::clearTail() {
  // For m_size 70, word 2 is masked with (1 << 6) - 1 = 0x3F, keeping bits 64..69; a multiple of
  // 32 has no partial word to mask.
  if (m_size % 32 != 0) words()[m_size / 32] &= (1u << (m_size % 32)) - 1u;
}

void TXBits::SetRange(int32_t a, int32_t b, bool value) {
  if (a > b) std::swap(a, b);
  if (a < 0 || b >= m_size) throw EXBits();
  // Both ends are checked first, so SetBit never grows the set here.
  for (int32_t i = a; i <= b; ++i) SetBit(i, value);
}

int32_t TXBits::FindBit(bool value, int32_t from) const {
  for (int32_t i = from < 0 ? 0 : from; i < m_size; ++i) {
    if (GetBit(i) == value) return i;
  }
  return -1;
}

int32_t TXBits::CountBits() const {
  int32_t count = 0;
  for (qsizetype w = 0; w < wordsFor(m_size); ++w) count += std::popcount(words()[w]);
  return count;
}

void TXBits::Invert() {
  for (qsizetype w = 0; w < wordsFor(m_size); ++w) words()[w] = ~words()[w];
  clearTail();
}

void TXBits::SetBuf(uint32_t* buffer, int32_t bits) {
  if (!buffer || bits < 0) throw EXBits();
  m_words.clear();
  m_external = buffer;
  m_size = bits;
}

}  // namespace nx::desk
