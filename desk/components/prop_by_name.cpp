#include "desk/components/prop_by_name.h"

namespace nx::desk {
namespace {

[[noreturn]] void raise(const QString& name, const char* what) {
  throw EPropertyError(QStringLiteral("PropByName(%1): %2").arg(name, QLatin1String(what)).toStdString());
}

QMetaProperty find(const QObject& object, const QString& name) {
  const QMetaObject* meta = object.metaObject();
  int index = meta->indexOfProperty(name.toUtf8().constData());
  if (index < 0) raise(name, "property not found");
  return meta->property(index);
}

bool settable(const QMetaProperty& p) {
  if (p.isEnumType()) return true;
  switch (p.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
    case QMetaType::Float:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
      return true;
    default:
      return false;
  }
}

}  // namespace

QVariant GetPropertyByName(const QObject& object, const QString& name) {
  return find(object, name).read(&object);
}

void SetPropertyByName(QObject& object, const QString& name, const QVariant& value) {
  QMetaProperty p = find(object, name);
  if (!p.isWritable()) raise(name, "property is ReadOnly");
  if (!settable(p)) raise(name, "Invalid property type");
  QVariant converted = value;
  if (p.isEnumType()) converted = QVariant(value.toInt());
  if (!p.write(&object, converted)) raise(name, "Invalid property type");
}

QList<QMetaProperty> FillPropInfos(const QMetaObject& cls) {
  QList<QMetaProperty> list;
  for (int i = 0; i < cls.propertyCount(); ++i) list.append(cls.property(i));
  return list;
}

void ForAllProps(QObject& object,
                 const std::function<bool(QObject&, const QMetaProperty&, void*)>& callback,
                 void* data) {
  for (const QMetaProperty& p : FillPropInfos(*object.metaObject())) {
    if (!callback(object, p, data)) return;
  }
}

}  // namespace nx::desk
