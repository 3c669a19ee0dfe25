#pragma once
// A compiled statement text: three byte areas that refer to each other by
// signed 16-bit offsets (-1 = none), so every area stays below 32768 bytes.
//
// Code area: the instruction stream (opcodes.h), ended by STOP, END (30, 0).
//
// Constant area: what instructions refer to by offset. All values are signed
// 16-bit little-endian.
//   Expression fragment: instruction bytes ended by END (0).
//   Query descriptor, 8 values:
//     OFFSET SIZE FIELD
//          0    2 select list: offset of an array of fragment offsets; for `*`
//                 an array of one offset of the fragment ALLFIELDS, END
//          2    2 number of select items (0 for `*`)
//          4    2 table list: offset of (name string, alias string or -1) pairs
//          6    2 number of tables
//          8    2 where fragment, or -1
//         10    2 group-by list: (table position, field-name string) pairs, or -1
//         12    2 number of group-by items
//         14    2 having fragment, or -1
//   Order-by list: per item table position, field-name string, 1 desc / 0 asc.
//   Name list: string offsets (insert fields, results fields, begin tables).
//   Field-definition list: per field name string, element type, length,
//     attribute byte (key kind in bits 0-1, counted unique bit 6, NULL bit 7).
//   Set list of update: per item field-name string, value fragment offset.
//   Table entry of update and delete: name string, alias string or -1; the
//     statement's descriptor names the same entry as its one-table list.
//
// String area: every name and string constant once; an entry is a length
// byte, the characters (at most 127) and a NUL; a reference is the offset of
// the first character.
//
// The saved form joins the areas in the order code, constants, strings.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nx::sql {

inline constexpr int kMaxAreaSize = 32767;
inline constexpr int kMaxStringLength = 127;

struct QueryDescriptor {
  static constexpr int kSize = 16;
  static constexpr int kOffSelectList = 0, kOffSelectCount = 2, kOffTableList = 4,
                       kOffTableCount = 6, kOffWhere = 8, kOffGroupList = 10, kOffGroupCount = 12,
                       kOffHaving = 14;
  static_assert(kOffHaving + 2 == kSize, "the descriptor is eight 16-bit values");
  int16_t select_list = -1;
  int16_t select_count = 0;
  int16_t table_list = -1;
  int16_t table_count = 0;
  int16_t where = -1;
  int16_t group_list = -1;
  int16_t group_count = 0;
  int16_t having = -1;
};

struct CompiledStatement {
  std::vector<uint8_t> code;
  std::vector<uint8_t> constants;
  std::vector<uint8_t> strings;

  // The three areas laid end to end: code, constants, strings.
  std::vector<uint8_t> Joined() const;

  // The text of the string-area entry whose first character is at `offset`,
  // or nullopt when `offset` names no entry inside the area.
  std::optional<std::string_view> StringAt(int offset) const;
  // A signed 16-bit value of the constant area, nullopt past its end.
  std::optional<int16_t> ConstantAt(int offset) const;
  std::optional<QueryDescriptor> DescriptorAt(int offset) const;
};

}  // namespace nx::sql
