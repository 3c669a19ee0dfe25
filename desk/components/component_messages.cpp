/*
 * Holds the component message texts in the order of the ComponentMessage enum, since both expand
 * the same list. It also fills in "%s" and "%d" placeholders from a QVariantList, consuming the
 * arguments left to right.
 */
#include "desk/components/component_messages.h"

namespace nx::desk {
namespace {

constexpr const char* kTexts[] = {
#define NX_MESSAGE_TEXT(id, text) text,
    NX_COMPONENT_MESSAGES(NX_MESSAGE_TEXT)
#undef NX_MESSAGE_TEXT
};
// Fails the build if the text array and the enum ever differ in length.
static_assert(std::size(kTexts) == kComponentMessageCount);

}  // namespace

QString componentMessage(ComponentMessage id) {
  // Out-of-range identifiers, including kComponentMessageCount, give an empty string instead of
  // reading past the array.
  if (id < 0 || id >= kComponentMessageCount) return QString();
  return QString::fromUtf8(kTexts[id]);
}

QString formatText(const QString& format, const QVariantList& args) {
  QString out;
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    // A '%' at the very end has no directive after it and is copied as is.
    if (c != u'%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    QChar kind = format[i + 1];
    if (kind == u'%') {
      out += u'%';
      ++i;
    } else if (kind == u's' || kind == u'd') {
      ++i;
      // When no argument is left, the directive is dropped; for example, "%s and %s" with one
      // argument gives "one and ".
      if (next < args.size()) {
        const QVariant& arg = args[next++];
        out += kind == u's' ? arg.toString() : QString::number(arg.toLongLong());
      }
    } else {
      // Only the '%' is copied here; the next character is copied on the following pass, so "%q"
      // stays "%q".
      out += c;
    }
  }
  return out;
}

}  // namespace nx::desk
