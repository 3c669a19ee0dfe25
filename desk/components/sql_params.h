#pragma once
// The parameters of a script: name, data type, parameter type and value.
// The preprocessor writes each value into the statement text by its data type
// (sql_parser.h); datasets fill the values (from a master dataset or by hand).
//
// Names are looked up without regard to case; the first parameter of a name
// wins. A parameter that was collected from a script has no data type and no
// parameter type until the program gives them.

#include <QList>
#include <QString>
#include <QVariant>

namespace nx::desk {

enum class FieldType { kUnknown, kString, kBoolean, kInteger, kFloat, kCurrency, kDate, kDateTime };
enum class ParamType { kUnknown, kInput, kOutput, kInputOutput, kResult };

struct SqlParam {
  QString name;
  FieldType dataType = FieldType::kUnknown;
  ParamType paramType = ParamType::kUnknown;
  QVariant value;  // null: no value
};

class SqlParams {
 public:
  SqlParam* findParam(const QString& name);
  const SqlParam* findParam(const QString& name) const;
  // Appends a parameter (even when one of the name exists) and gives it.
  SqlParam& createParam(const QString& name, FieldType dataType = FieldType::kUnknown,
                        ParamType paramType = ParamType::kUnknown);
  void clear() { m_items.clear(); }
  qsizetype size() const { return m_items.size(); }
  const SqlParam& at(qsizetype i) const { return m_items.at(i); }
  SqlParam& operator[](qsizetype i) { return m_items[i]; }

 private:
  QList<SqlParam> m_items;
};

}  // namespace nx::desk
