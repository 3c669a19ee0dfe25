/*
 * Serializes a cursor's query into the little-endian byte description declared in the header, and
 * records where each part ends. A cursor whose last statement was not a query gets only a six-byte
 * head, with result type -1 and no tables, and only while it is still running. For query results,
 * the head, the tables and the join order are read from the result set held in the cursor's slot.
 * The items come from the packed-row layout and from each select item's compiled fragment.
 * ShownColumn recognizes the two fragment shapes that tie an item back to a column and a coder
 * name.
 */
#include "sql/query/query_description.h"

#include <cstring>
#include <string>

#include "engine/base/byte_order.h"
#include "nxcore.h"
#include "sql/code/opcodes.h"
#include "sql/query/packed_rows.h"
#include "sql/query/result_slots.h"

namespace nx::sql {
namespace {

constexpr int16_t kCoderBuiltin = 106;

// Writes the low 16 bits of v, little-endian, so -1 becomes FF FF and 300 becomes 2C 01.
void Put16(std::vector<uint8_t>* out, int32_t v) {
  uint8_t b[2];
  StoreLe16(b, static_cast<uint16_t>(static_cast<int16_t>(v)));
  out->insert(out->end(), b, b + 2);
}

// Writes a fixed 9-byte name: at most 8 bytes of the name, then zero padding, so the ninth byte is
// always zero and longer names are cut at 8.
void PutName(std::vector<uint8_t>* out, const std::string& name) {
  uint8_t b[9] = {};
  std::memcpy(b, name.data(), std::min<size_t>(name.size(), 8));
  out->insert(out->end(), b, b + 9);
}

// The column an item shows and the coder it goes through: COLUMN c, or
// STRING name, COLUMN c, CALL coder 2.
int ShownColumn(const CompiledStatement& st, const Fragment& f, std::string* coder) {
  // The column number is the two operand bytes after COLUMN, low byte first; e.g. bytes 03 01 give
  // 3 | 256 = 259.
  if (f.size() == 4 && f[0] == OpByte(Op::kColumn)) return f[1] | (f[2] << 8);
  // The 11-byte shape needs STRING at 0, COLUMN at 3, CALL at 6 with the kCoderBuiltin number and
  // byte 9 equal to 2; the coder name is the statement string the STRING operand points to, left
  // empty if that index is out of range.
  if (f.size() == 11 && f[0] == OpByte(Op::kString) && f[3] == OpByte(Op::kColumn) &&
      f[6] == OpByte(Op::kCall) && LoadLeI16(&f[7]) == kCoderBuiltin && f[9] == 2) {
    std::optional<std::string_view> name = st.StringAt(LoadLeI16(&f[1]));
    if (name) *coder = std::string(*name);
    return f[4] | (f[5] << 8);
  }
  // Any other shape shows no column, and DescribeQuery then writes -1 for its table and field.
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> DescribeQuery(SqlContext& cx, Cursor& cursor,
                                                  std::vector<size_t>* part_ends) {
  std::vector<uint8_t> out;
  std::vector<size_t> ends;
  auto end_part = [&] { ends.push_back(out.size()); };
  auto* r = dynamic_cast<QueryResults*>(cursor.results.get());
  // Results of some other statement, or no query results at all: only a running cursor gets a
  // head.
  if (cursor.last_kind != OpByte(Op::kQuery) || r == nullptr) {
    if (cursor.state != Cursor::State::kRun) return std::nullopt;
    Put16(&out, cursor.last_kind);
    Put16(&out, -1);
    Put16(&out, 0);
    end_part();
    if (part_ends) *part_ends = std::move(ends);
    return out;
  }
  // A missing slot table or an empty slot gives no description at all, not a partial one.
  TSAB* sab = r->slots != nullptr ? r->slots->Get(r->slot) : nullptr;
  if (sab == nullptr) return std::nullopt;
  int32_t type = NXRESULTSTYPE(sab);
  Put16(&out, r->kind);
  Put16(&out, type);
  Put16(&out, static_cast<int32_t>(r->tables.size()));
  end_part();
  for (const QueryTable& t : r->tables) {
    Put16(&out, t.handle);
    PutName(&out, t.name);
    PutName(&out, t.alias);
    end_part();
  }
  // Result types 3 and 6 hold joined rows: the count the engine reports is written, followed by up
  // to 64 handles in join order.
  if (type == 3 || type == 6) {
    int16_t handles[64] = {};
    int32_t n = NXTELLJOINORDER(sab, handles);
    Put16(&out, n);
    for (int32_t i = 0; i < n && i < 64; ++i) Put16(&out, handles[i]);
  } else {
    // The handle starts at -1, which is written if the engine leaves it unchanged.
    int16_t handle = -1;
    NXRESULTSTABLE(sab, &handle);
    Put16(&out, 1);
    Put16(&out, handle);
  }
  end_part();
  std::vector<PackedColumn> layout;
  int32_t length = 0;
  // When no layout can be made, every item gets type -1 with length and offset 0; otherwise layout
  // is indexed by item position.
  bool typed = PackedLayout(cx, cursor, *r, &layout, &length);
  Put16(&out, static_cast<int32_t>(r->items.size()));
  end_part();
  for (size_t i = 0; i < r->items.size(); ++i) {
    std::string coder;
    int c = ShownColumn(cursor.statement, r->items[i], &coder);
    const QueryColumn* col =
        c >= 0 && static_cast<size_t>(c) < r->columns.size() ? &r->columns[static_cast<size_t>(c)]
                                                             : nullptr;
    // Table and field are written only for field columns, so aggregates and count(*) get -1 for
    // both while their kind is still written.
    bool field = col != nullptr && col->kind == ColumnKind::kField;
    Put16(&out, field ? col->table : -1);
    Put16(&out, field ? col->field : -1);
    Put16(&out, typed ? static_cast<int32_t>(layout[i].type) : -1);
    Put16(&out, typed ? layout[i].length : 0);
    Put16(&out, typed ? layout[i].offset : 0);
    PutName(&out, coder);
    // Kind 0 marks an item whose fragment shows no column, or whose column number is out of range.
    Put16(&out, col != nullptr ? static_cast<int32_t>(col->kind) : 0);
    end_part();
  }
  if (part_ends) *part_ends = std::move(ends);
  return out;
}

}  // namespace nx::sql
