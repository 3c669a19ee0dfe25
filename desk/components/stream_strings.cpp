/*
 * Reads and writes length-prefixed strings on a QIODevice. Every read goes through readExactly, so
 * a short or impossible length fails the call and the output is left empty (the wide reader clears
 * its text first). readLength builds the signed little-endian 32-bit count used by the long and
 * wide readers; the short reader takes one unsigned length byte.
 */
#include "desk/components/stream_strings.h"

namespace nx::desk {
namespace {

// On a random-access device, a count beyond bytesAvailable fails before anything is consumed; a
// sequential device is read and judged by the size it actually returned.
bool readExactly(QIODevice& stream, qint64 count, QByteArray& out) {
  if (count < 0) return false;
  if (!stream.isSequential() && count > stream.bytesAvailable()) return false;
  out = stream.read(count);
  return out.size() == count;
}

bool readLength(QIODevice& stream, qint64& length) {
  QByteArray raw;
  if (!readExactly(stream, 4, raw)) return false;
  auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(raw[i])); };
  // The cast makes the count signed: the bytes FF FF FF FF give -1, which readExactly then
  // refuses.
  length = static_cast<int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  return true;
}

}  // namespace

bool WriteSStr(QIODevice& stream, const QByteArray& bytes) {
  // A 300-byte input is written as the byte 255 followed by its first 255 bytes.
  QByteArray out = bytes.left(255);
  out.prepend(static_cast<char>(out.size()));
  return stream.write(out) == out.size();
}

bool ReadSStr(QIODevice& stream, QByteArray& bytes) {
  bytes.clear();
  QByteArray length;
  if (!readExactly(stream, 1, length)) return false;
  if (!readExactly(stream, static_cast<uint8_t>(length[0]), bytes)) {
    bytes.clear();
    return false;
  }
  return true;
}

bool ReadLStr(QIODevice& stream, QByteArray& bytes) {
  bytes.clear();
  qint64 length = 0;
  if (!readLength(stream, length) || !readExactly(stream, length, bytes)) {
    bytes.clear();
    return false;
  }
  return true;
}

bool ReadWStr(QIODevice& stream, QString& text) {
  text.clear();
  qint64 length = 0;
  QByteArray raw;
  // The negative check comes before length * 2. For a length of 3, six bytes are read.
  if (!readLength(stream, length) || length < 0 || !readExactly(stream, length * 2, raw)) {
    return false;
  }
  text.resize(length);
  for (qint64 i = 0; i < length; ++i) {
    // Each character is low byte first: the bytes 41 00 give U+0041.
    text[i] = QChar(static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                          static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  }
  return true;
}

}  // namespace nx::desk
