#pragma once
// Temporary tables of query execution: the rows of a union, and the needed
// columns of a join that cannot be reduced to one table's records.
//
// A temporary table is created without passwords in the engine's temporary
// files directory (NXTMPPATH) under the name "NL" followed by six decimal
// digits and ".nxb": the hundredths of a second since local midnight modulo
// 1,000,000, zero-padded. It is created without replacing: when a table of
// that name exists (the engine's -55), the next number is drawn, so two
// contexts or processes never share a temporary table. Every field allows
// NULL and none is a key. The table is open only through the handle this
// object owns; destroying the object closes the handle and drops the table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nxcore.h"
#include "sql/query/bulk_add.h"
#include "sql/run/context.h"
#include "sql/value/value.h"

namespace nx::sql {

struct TempField {
  std::string name;  // up to 10 characters; a repeated or empty name becomes F<n>
  ValueType type = ValueType::kLong;
  int32_t width = 0;  // char and array: bytes; other types: their natural width
};

class TempTable {
 public:
  // Creates the table; nullptr after recording 2017 (engine failure) with
  // the engine's code.
  static std::unique_ptr<TempTable> Create(SqlContext& cx, const std::vector<TempField>& fields);
  ~TempTable();
  TempTable(const TempTable&) = delete;
  TempTable& operator=(const TempTable&) = delete;

  // Makes the record of the values into `record` (the record length): zero
  // bytes, then each value converted to its field's type (values beyond the
  // fields are ignored, missing ones leave zero bytes); false after
  // recording 59 (a value that does not convert). The records reach the
  // table through bulk_add.h.
  bool StoreValues(SqlContext& cx, const std::vector<Value>& values, uint8_t* record) const;

  int16_t handle() const { return handle_; }
  int32_t record_length() const { return record_length_; }
  // The table as the target of a bulk add (text in the OEM code page).
  BulkTarget target() const { return {handle_, record_length_, false}; }
  const std::string& base_name() const { return base_name_; }
  const std::string& path() const { return path_; }
  // The element records as created (offsets and widths filled in).
  const std::vector<TNxElement>& elements() const { return elements_; }

 private:
  TempTable() = default;
  int16_t handle_ = -1;
  std::string base_name_;  // NLdddddd
  std::string path_;       // directory, base name and ".nxb"
  std::vector<TNxElement> elements_;
  int32_t record_length_ = 0;
};

}  // namespace nx::sql
