#pragma once
// Access to an object's properties by name through Qt's meta-object system
// (the declared Q_PROPERTY list). Setting accepts integers, characters,
// booleans and enumerations (as integers), floating-point numbers and
// strings; anything else raises "PropByName(name): Invalid property type".
// A name that is not a declared property raises "PropByName(name): property
// not found", one without a setter "PropByName(name): property is ReadOnly".

#include <QList>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>
#include <functional>
#include <stdexcept>

namespace nx::desk {

class EPropertyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

QVariant GetPropertyByName(const QObject& object, const QString& name);
void SetPropertyByName(QObject& object, const QString& name, const QVariant& value);
// The declared properties of a class, its bases' first.
QList<QMetaProperty> FillPropInfos(const QMetaObject& cls);
// Calls |callback| for each declared property of |object| until it answers false.
void ForAllProps(QObject& object,
                 const std::function<bool(QObject&, const QMetaProperty&, void*)>& callback,
                 void* data);

}  // namespace nx::desk
