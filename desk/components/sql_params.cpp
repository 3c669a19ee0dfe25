/*
 * Looks up parameters by case-insensitive name, where the first match wins, and appends new ones
 * without checking for duplicates.
 */
#include "desk/components/sql_params.h"

namespace nx::desk {

SqlParam* SqlParams::findParam(const QString& name) {
  for (SqlParam& p : m_items) {
    if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
  }
  return nullptr;
}

const SqlParam* SqlParams::findParam(const QString& name) const {
  return const_cast<SqlParams*>(this)->findParam(name);
}

SqlParam& SqlParams::createParam(const QString& name, FieldType dataType, ParamType paramType) {
  m_items.append(SqlParam{name, dataType, paramType, QVariant()});
  // The returned reference points into the list, so a later append may leave it dangling.
  return m_items.last();
}

}  // namespace nx::desk
