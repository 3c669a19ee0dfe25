#pragma once
// Byte-array values in the settings store (QSettings in place of the
// registry): the value "section/name" holds the bytes.

#include <QSettings>
#include <QString>

namespace nx::desk {

// Copies at most |size| bytes of the value into |buffer|; gives the bytes
// copied (0 when the value is missing).
int ReadBinary(const QSettings& settings, const QString& section, const QString& name, int size,
               void* buffer);
void WriteBinary(QSettings& settings, const QString& section, const QString& name,
                 const void* buffer, int size);

}  // namespace nx::desk
