#pragma once
// The components' one text boundary with the libraries.
//
// People see UTF-8 (QString inside the desk); nxsql takes and gives its texts
// in code page 866; engine messages are ASCII, but an I/O message may carry a
// file name, which on Linux is already UTF-8. The conversions use the engine's
// fixed tables (engine/os/code_page.h): a character code page 866 lacks
// becomes '?'.

#include <QByteArray>
#include <QString>
#include <string_view>

namespace nx::desk {

QString oemToText(std::string_view oem);
QByteArray textToOem(const QString& text);
// An engine message: taken as UTF-8 when it is valid UTF-8 (ASCII included),
// otherwise as code page 866.
QString engineText(std::string_view bytes);

}  // namespace nx::desk
