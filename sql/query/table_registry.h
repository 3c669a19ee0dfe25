#pragma once
// The tables a SQL context has open, by canonical name.
//
// A statement reaches a table by name: an entry already registered is used;
// otherwise the table is opened (a handle of the engine's own open table is
// duplicated, else it is opened with the context's open mode and passwords)
// and registered with its field list. The field list starts with the
// pseudo-field `recno` (number 0: the record number, long, 4 bytes, offset
// 0), followed by the table's elements in order.
//
// Entries live until the context ends (their handles are then closed).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/run/context.h"
#include "sql/value/value.h"

namespace nx::sql {

struct TableField {
  std::string name;
  ValueType type = ValueType::kLong;
  int32_t length = 4;
  int32_t offset = 0;   // in the record (recno: 0)
  uint8_t kind = 0;     // 0 field, 1 group, 2 substring
  uint8_t key = 0;      // key kind: 0 none, 1 key, 2 unique, 3 autoincrement
  bool counted = false;
  bool nullable = false;
};

struct RegisteredTable {
  std::string canonical;  // NXCANONIZENAME of the name
  std::string base_name;  // up to 8 characters
  std::string written;    // the name as first written
  int16_t handle = -1;
  int32_t field_count = 0;  // fields only (groups and substrings follow them)
  int32_t record_length = 0;
  bool network = false;  // its records are held before they are changed
  std::vector<TableField> fields;  // recno, then every element
  int32_t photo_slot = -1;
  bool photo = false;  // the open mode's photo flag applies to it

  // The element number of a field name (recno: 0), compared without regard
  // to case; -1 when there is none.
  int FindField(std::string_view name) const;
  // The key class of an element: 0 none, 1 key, 2 unique (the record number
  // is unique).
  int KeyClass(int element) const;
};

class TableRegistry {
 public:
  TableRegistry() = default;
  ~TableRegistry();
  TableRegistry(const TableRegistry&) = delete;
  TableRegistry& operator=(const TableRegistry&) = delete;

  // The registered table of that name, opened and registered when needed;
  // nullptr after recording the error (20 bad name, 2047 open, 2016, 2015).
  RegisteredTable* Reach(SqlContext& cx, std::string_view name);
  // The registered table of that name, or nullptr (nothing recorded).
  RegisteredTable* Find(std::string_view name);
  // Removes the entry and closes its handle; false when it was not there.
  bool Close(std::string_view name);
  // Calls f on every registered table.
  template <typename F>
  void ForEach(F&& f) {
    for (auto& t : tables_) f(*t);
  }

 private:
  std::vector<std::unique_ptr<RegisteredTable>> tables_;
};

}  // namespace nx::sql
