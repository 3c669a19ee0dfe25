#include "desk/components/settings_binary.h"

#include <algorithm>
#include <cstring>

namespace nx::desk {

int ReadBinary(const QSettings& settings, const QString& section, const QString& name, int size,
               void* buffer) {
  QVariant value = settings.value(section + u'/' + name);
  if (!value.isValid() || size <= 0 || !buffer) return 0;
  QByteArray bytes = value.toByteArray();
  int n = static_cast<int>(std::min<qsizetype>(bytes.size(), size));
  std::memcpy(buffer, bytes.constData(), static_cast<size_t>(n));
  return n;
}

void WriteBinary(QSettings& settings, const QString& section, const QString& name,
                 const void* buffer, int size) {
  settings.setValue(section + u'/' + name,
                    QByteArray(static_cast<const char*>(buffer), size > 0 ? size : 0));
}

}  // namespace nx::desk
