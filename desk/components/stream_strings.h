#pragma once
// Strings in streams, in the layouts other programs of the system write:
//   short string: a length byte (0-255), then the bytes;
//   long string:  a 32-bit little-endian length, then the bytes;
//   wide string:  a 32-bit little-endian length in characters, then two
//                 bytes (UTF-16LE) per character.
// A read gives false, leaving the result empty, when the stream ends early or
// a length is negative or beyond what the stream still holds.

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace nx::desk {

// Writes at most 255 bytes of |bytes|; gives false when the stream refuses.
bool WriteSStr(QIODevice& stream, const QByteArray& bytes);
bool ReadSStr(QIODevice& stream, QByteArray& bytes);
bool ReadLStr(QIODevice& stream, QByteArray& bytes);
bool ReadWStr(QIODevice& stream, QString& text);

}  // namespace nx::desk
