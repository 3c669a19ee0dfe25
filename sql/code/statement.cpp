/*
 * Reads values out of a compiled statement's areas with bounds checks, giving nullopt instead of
 * reading past an area's end, and lays the three areas end to end for the saved form.
 */
#include "sql/code/statement.h"

#include "engine/base/byte_order.h"

namespace nx::sql {

std::vector<uint8_t> CompiledStatement::Joined() const {
  std::vector<uint8_t> out;
  out.reserve(code.size() + constants.size() + strings.size());
  out.insert(out.end(), code.begin(), code.end());
  out.insert(out.end(), constants.begin(), constants.end());
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

std::optional<std::string_view> CompiledStatement::StringAt(int offset) const {
  // A reference names the first character, so the length byte sits at offset - 1; offset 0 has no
  // room for it.
  if (offset < 1 || static_cast<size_t>(offset) > strings.size()) return std::nullopt;
  const size_t length = strings[static_cast<size_t>(offset) - 1];
  // The characters and the trailing NUL must fit: for 6 bytes of strings, offset 1 with length 4
  // needs 1 + 4 + 1 = 6 and passes.
  if (static_cast<size_t>(offset) + length + 1 > strings.size()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(strings.data()) + offset, length);
}

std::optional<int16_t> CompiledStatement::ConstantAt(int offset) const {
  // Both bytes must lie inside the area; -1 ("none") gives nullopt.
  if (offset < 0 || static_cast<size_t>(offset) + 2 > constants.size()) return std::nullopt;
  return LoadLeI16(constants.data() + offset);
}

std::optional<QueryDescriptor> CompiledStatement::DescriptorAt(int offset) const {
  // All 16 bytes must fit, so no descriptor is built from a partial read.
  if (offset < 0 || static_cast<size_t>(offset) + QueryDescriptor::kSize > constants.size()) {
    return std::nullopt;
  }
  const uint8_t* p = constants.data() + offset;
  QueryDescriptor d;
  d.select_list = LoadLeI16(p + QueryDescriptor::kOffSelectList);
  d.select_count = LoadLeI16(p + QueryDescriptor::kOffSelectCount);
  d.table_list = LoadLeI16(p + QueryDescriptor::kOffTableList);
  d.table_count = LoadLeI16(p + QueryDescriptor::kOffTableCount);
  d.where = LoadLeI16(p + QueryDescriptor::kOffWhere);
  d.group_list = LoadLeI16(p + QueryDescriptor::kOffGroupList);
  d.group_count = LoadLeI16(p + QueryDescriptor::kOffGroupCount);
  d.having = LoadLeI16(p + QueryDescriptor::kOffHaving);
  return d;
}

}  // namespace nx::sql
