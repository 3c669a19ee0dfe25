/*
 * Converts between the desk's QString and the libraries' byte texts. Code page 866 goes through
 * UTF-8 and the engine's conversion tables, and engineText picks the encoding per message.
 */
#include "desk/components/code_page_text.h"

#include <QStringDecoder>

#include "engine/os/code_page.h"

namespace nx::desk {

QString oemToText(std::string_view oem) {
  std::string utf8 = nx::os::OemToUtf8(oem);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QByteArray textToOem(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  std::string oem = nx::os::Utf8ToOem(std::string_view(utf8.constData(), size_t(utf8.size())));
  return QByteArray(oem.data(), static_cast<qsizetype>(oem.size()));
}

QString engineText(std::string_view bytes) {
  // A stateless decoder judges this one buffer alone, so hasError tells whether the whole buffer
  // is valid UTF-8.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!decoder.hasError()) return text;
  // Invalid UTF-8 is taken as code page 866 instead.
  return oemToText(bytes);
}

}  // namespace nx::desk
