#pragma once
// TXBits: a growable set of bits, the kind of set datasets keep their row
// marks in. Storage is in 32-bit words, the size rounded up to whole words,
// new words zero. After SetBuf the bits live in the caller's buffer and the
// set can no longer grow. Errors raise EXBits "TXBits: index out of range".

#include <QList>
#include <cstdint>
#include <stdexcept>

namespace nx::desk {

class EXBits : public std::out_of_range {
 public:
  EXBits() : std::out_of_range("TXBits: index out of range") {}
};

class TXBits {
 public:
  int32_t size() const { return m_size; }
  // 0 for an index outside the set (negative included).
  bool GetBit(int32_t i) const;
  // Grow the set to hold i; a negative i raises. NotBit gives the old bit.
  void SetBit(int32_t i, bool value);
  bool NotBit(int32_t i);
  // New bits are 0; raises for a negative size or a change with an external buffer.
  void SetSize(int32_t bits);
  // Both ends inside the set, in either order.
  void SetRange(int32_t a, int32_t b, bool value);
  // First index from |from| holding |value|, or -1.
  int32_t FindBit(bool value, int32_t from) const;
  int32_t CountBits() const;
  // Flips every bit inside the size.
  void Invert();
  // The bits of |buffer| (ceil(bits / 32) words, not owned) become the set.
  void SetBuf(uint32_t* buffer, int32_t bits);

 private:
  uint32_t* words() { return m_external ? m_external : m_words.data(); }
  const uint32_t* words() const { return m_external ? m_external : m_words.data(); }
  void clearTail();

  int32_t m_size = 0;
  QList<uint32_t> m_words;
  uint32_t* m_external = nullptr;
};

}  // namespace nx::desk
