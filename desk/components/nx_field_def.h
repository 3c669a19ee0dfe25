#pragma once
// TNxFieldDef: one column of a dataset's result, as the query description
// gives it. Its field type follows the engine's element type: 0 string,
// 1 bytes, 2 and 3 small integer, 4 word, 5 date, 6, 7 and 8 integer, 9, 10
// and 11 float; an element whose key kind is 3 (autoincrement key) gives an
// auto-increment field; any other element type gives no field type.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace nx::desk {

enum class TFieldType {
  ftUnknown,
  ftString,
  ftBytes,
  ftSmallint,
  ftWord,
  ftInteger,
  ftFloat,
  ftDate,
  ftAutoInc,
};

struct TNxFieldDef {
  QString name;
  int32_t fieldNo = 0;       // from 1
  int32_t elementType = 0;   // engine element type 0..11
  int32_t width = 0;         // bytes in the item
  int32_t offset = 0;        // offset in the item
  uint8_t keyKind = 0;       // key kind of the element (3: autoincrement)
  int32_t orderKey = 0;      // ordering key number; 0 or less: cannot be sorted
  QByteArray coder;          // the element's coder reference (9 bytes)
  bool calculated = false;   // a calculated column of the query
  TFieldType dataType() const {
    if (keyKind == 3) return TFieldType::ftAutoInc;
    switch (elementType) {
      case 0: return TFieldType::ftString;
      case 1: return TFieldType::ftBytes;
      case 2: case 3: return TFieldType::ftSmallint;
      case 4: return TFieldType::ftWord;
      case 5: return TFieldType::ftDate;
      case 6: case 7: case 8: return TFieldType::ftInteger;
      case 9: case 10: case 11: return TFieldType::ftFloat;
      default: return TFieldType::ftUnknown;
    }
  }
};

}  // namespace nx::desk
