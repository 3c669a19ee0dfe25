// Preparing a query: its tables, its columns and its translated fragments.
#include <algorithm>
#include <cctype>

#include "engine/base/byte_order.h"
#include "sql/code/opcodes.h"
#include "sql/query/field_codec.h"
#include "sql/query/query.h"

namespace nx::sql {
namespace {

// Compares byte by byte through toupper, so the two names must have the same length. Columns that
// name one field in different letter case are merged through this comparison.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Kind 99 keeps the left side's rows (bit 1), 98 keeps the right side's rows (bit 2), 100 keeps
// both (3), and any other kind is an inner join (0).
int16_t LinkRecord::OuterBits() const {
  switch (kind) {
    case 99:  // a *= b keeps a's rows
      return 1;
    case 98:  // a =* b keeps b's rows
      return 2;
    case 100:
      return 3;
    default:
      return 0;
  }
}

// The one-sided outer kinds trade places so that the same table's rows are still kept. For
// example, a *= b (99) becomes b =* a (98), and OuterBits stays correct for the new left side;
// kinds 100 and 101 are symmetric and stay as they are.
void LinkRecord::Swap() {
  std::swap(left_table, right_table);
  std::swap(left_field, right_field);
  std::swap(left_class, right_class);
  if (kind == 98) {
    kind = 99;
  } else if (kind == 99) {
    kind = 98;
  }
}

// A descriptor that cannot be read only leaves valid_desc_ false, because the constructor cannot
// fail; callers such as SelectForChange check it before using desc_.
Query::Query(SqlContext& cx, Cursor& cursor, int16_t descriptor)
    : cx_(cx), cursor_(cursor), query_(QueryOf(cx)), results_(std::make_unique<QueryResults>()) {
  results_->slots = &query_.slots;
  std::optional<QueryDescriptor> d = cursor.statement.DescriptorAt(descriptor);
  if (d) {
    desc_ = *d;
    valid_desc_ = true;
  }
}

// Always gives false, so a caller can record and fail in one return statement.
bool Query::EngineFailed(int32_t code, SqlErr operation) {
  cx_.RecordEngineError(static_cast<int16_t>(code), operation);
  return false;
}

SlotHolder Query::TakeSlot() {
  int32_t slot = query_.slots.Take(cx_);
  // Take has no free slot; the empty holder is the caller's signal to stop.
  if (slot < 0) return SlotHolder();
  return SlotHolder(&query_.slots, slot);
}

bool Query::StampSource(int table, TSAB** out) {
  *out = nullptr;
  RegisteredTable& reg = registered(table);
  // A table not in photo mode searches its live state, which is shown by success with a null
  // source.
  if (!reg.photo) return true;
  if (reg.photo_slot >= 0) {
    *out = query_.slots.Get(reg.photo_slot);
    return true;
  }
  // The first search of the table takes its photo into a slot of its own,
  // kept until `fix` or the table's close releases it.
  int32_t slot = query_.slots.Take(cx_);
  if (slot < 0) return false;
  TSAB* photo = query_.slots.Get(slot);
  // A photo that fails keeps no slot: the slot is freed and the engine code is recorded as a
  // search failure, or -1 when the engine gave no code, so the next search tries the photo again.
  if (NXMAKEPHOTO(photo, reg.handle) == nullptr || photo->Code != 0) {
    int32_t code = photo->Code != 0 ? photo->Code : -1;
    query_.slots.Free(slot);
    return EngineFailed(code, SqlErr::kNxSearch);
  }
  reg.photo_slot = slot;
  *out = photo;
  return true;
}

bool Query::OpenTables() {
  const CompiledStatement& st = cursor_.statement;
  // A query needs at least one table.
  if (desc_.table_count <= 0) {
    cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(desc_.table_list));
    return false;
  }
  for (int i = 0; i < desc_.table_count; ++i) {
    // Each table entry is 4 bytes in the constant area: the offset of the name string, then the
    // offset of the alias. A negative alias offset means no alias, and an alias that cannot be
    // read is taken as empty.
    std::optional<int16_t> name_at = st.ConstantAt(desc_.table_list + 4 * i);
    std::optional<int16_t> alias_at = st.ConstantAt(desc_.table_list + 4 * i + 2);
    std::optional<std::string_view> name = name_at ? st.StringAt(*name_at) : std::nullopt;
    if (!name || !alias_at) {
      cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(desc_.table_list));
      return false;
    }
    std::string alias;
    if (*alias_at >= 0) {
      std::optional<std::string_view> a = st.StringAt(*alias_at);
      if (a) alias = std::string(*a);
    }
    // Tables get their positions in list order; the table indexes in fragments, group entries and
    // order entries refer to these positions.
    if (AddTable(std::string(*name), alias) < 0) return false;
  }
  return true;
}

int Query::AddTable(const std::string& name, const std::string& alias) {
  RegisteredTable* reg = query_.tables.Reach(cx_, name);
  if (reg == nullptr) {
    cx_.RecordError(SqlErr::kTableOpenFailed, ErrorArg::Text(name));
    return -1;
  }
  QueryTable t;
  t.name = name;
  t.alias = alias;
  t.shared_handle = reg->handle;
  // The query works on its own duplicate of the registry handle and keeps the shared one in
  // shared_handle. The tables and registered_ are pushed together, so registered_[i] always
  // describes table i.
  int32_t rc = NXDUPTABLEHANDLE(reg->handle, &t.handle);
  if (rc < 0) {
    EngineFailed(rc, SqlErr::kNxTableOpen);
    return -1;
  }
  t.field_count = reg->field_count;
  t.photo = reg->photo;
  results_->tables.push_back(std::move(t));
  registered_.push_back(reg);
  return static_cast<int>(results_->tables.size() - 1);
}

// Columns are deduplicated by kind, table and case-insensitive field name. A repeated column keeps
// its index, and its use is raised to the larger of the two enum values.
int Query::AddColumn(ColumnKind kind, int table, std::string field, ColumnUse use) {
  std::vector<QueryColumn>& cols = results_->columns;
  for (size_t i = 0; i < cols.size(); ++i) {
    QueryColumn& c = cols[i];
    if (c.kind == kind && c.table == table && SameName(c.field_name, field)) {
      if (static_cast<int>(use) > static_cast<int>(c.use)) c.use = use;
      return static_cast<int>(i);
    }
  }
  QueryColumn c;
  c.kind = kind;
  c.table = table;
  c.field_name = std::move(field);
  c.use = use;
  cols.push_back(std::move(c));
  return static_cast<int>(cols.size() - 1);
}

// Copies a fragment op by op, up to its end op. Each field or aggregate reference is rewritten as
// a column op followed by a little-endian 2-byte column index (column 258 becomes bytes 2, 1), and
// every other op is copied unchanged; the output ends with a single 0.
bool Query::Translate(int16_t fragment, ColumnUse use, Fragment* out) {
  const CompiledStatement& st = cursor_.statement;
  const std::vector<uint8_t>& area = st.constants;
  if (fragment < 0 || static_cast<size_t>(fragment) >= area.size()) {
    cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(fragment));
    return false;
  }
  size_t pc = static_cast<size_t>(fragment);
  out->clear();
  while (true) {
    if (pc >= area.size()) {
      cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(fragment));
      return false;
    }
    const OpInfo* info = FindOp(area[pc]);
    // Every op must be known and must fit entirely inside the area; a truncated fragment or an
    // unknown op byte fails and reports that byte.
    if (info == nullptr || pc + info->length > area.size()) {
      cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(area[pc]));
      return false;
    }
    auto push_column = [&](int column) {
      out->push_back(OpByte(Op::kColumn));
      out->push_back(static_cast<uint8_t>(column & 0xFF));
      out->push_back(static_cast<uint8_t>((column >> 8) & 0xFF));
    };
    switch (info->op) {
      case Op::kEnd:
        out->push_back(0);
        return true;
      case Op::kField:
      case Op::kMax:
      case Op::kMin:
      case Op::kAvg:
      case Op::kSum:
      case Op::kCount: {
        // Field and aggregate ops carry a 2-byte table index and then the 2-byte string offset of
        // the field name.
        int16_t table = LoadLeI16(&area[pc + 1]);
        std::optional<std::string_view> name = st.StringAt(LoadLeI16(&area[pc + 3]));
        if (table < 0 || table >= desc_.table_count || !name) {
          cx_.RecordError(SqlErr::kBadTableIndex, ErrorArg::Int(table));
          return false;
        }
        // The op is cast directly to the column kind, so a field and an aggregate of the same
        // field become separate columns.
        push_column(AddColumn(static_cast<ColumnKind>(info->op), table, std::string(*name), use));
        break;
      }
      case Op::kCountStar:
        // count(*) always refers to column 0, so the count(*) column has to be added before any
        // fragment is translated.
        push_column(0);
        break;
      case Op::kPushVar: {
        std::optional<std::string_view> name = st.StringAt(LoadLeI16(&area[pc + 1]));
        // The variable must already exist when the fragment is translated; its op is copied
        // unchanged, to be evaluated later.
        if (!name || cx_.variables().Find(*name) < 0) {
          cx_.RecordError(SqlErr::kUnknownVariable,
                          ErrorArg::Text(name ? std::string(*name) : std::string()));
          return false;
        }
        out->insert(out->end(), area.begin() + static_cast<ptrdiff_t>(pc),
                    area.begin() + static_cast<ptrdiff_t>(pc + info->length));
        break;
      }
      default:
        out->insert(out->end(), area.begin() + static_cast<ptrdiff_t>(pc),
                    area.begin() + static_cast<ptrdiff_t>(pc + info->length));
        break;
    }
    pc += info->length;
  }
}

bool Query::TranslateItems() {
  const CompiledStatement& st = cursor_.statement;
  if (desc_.select_count == 0) {
    // `*`: one item per field of every table, in table order.
    for (size_t t = 0; t < registered_.size(); ++t) {
      const RegisteredTable& reg = *registered_[t];
      // Fields are numbered from 1. Each item built here is the four-byte fragment of a column op,
      // the column's low byte, its high byte and the end byte 0.
      for (int32_t f = 1; f <= reg.field_count; ++f) {
        int col = AddColumn(ColumnKind::kField, static_cast<int>(t),
                            reg.fields[static_cast<size_t>(f)].name, ColumnUse::kSelect);
        results_->items.push_back(
            {OpByte(Op::kColumn), static_cast<uint8_t>(col & 0xFF),
             static_cast<uint8_t>((col >> 8) & 0xFF), 0});
      }
    }
    return true;
  }
  for (int i = 0; i < desc_.select_count; ++i) {
    // The select list holds one 2-byte fragment offset for each item.
    std::optional<int16_t> at = st.ConstantAt(desc_.select_list + 2 * i);
    if (!at) {
      cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(desc_.select_list));
      return false;
    }
    Fragment f;
    if (!Translate(*at, ColumnUse::kSelect, &f)) return false;
    results_->items.push_back(std::move(f));
  }
  return true;
}

bool Query::AddGroupColumns() {
  const CompiledStatement& st = cursor_.statement;
  for (int i = 0; i < desc_.group_count; ++i) {
    // Group entries are 4 bytes each: the table index, then the offset of the field name.
    std::optional<int16_t> table = st.ConstantAt(desc_.group_list + 4 * i);
    std::optional<int16_t> name_at = st.ConstantAt(desc_.group_list + 4 * i + 2);
    std::optional<std::string_view> name = name_at ? st.StringAt(*name_at) : std::nullopt;
    if (!table || !name || *table < 0 || *table >= desc_.table_count) {
      cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(desc_.group_list));
      return false;
    }
    int col = AddColumn(ColumnKind::kField, *table, std::string(*name), ColumnUse::kGroup);
    group_columns_.push_back(col);
  }
  if (desc_.having >= 0) {
    if (!Translate(desc_.having, ColumnUse::kHaving, &having_)) return false;
    has_having_ = true;
  }
  return true;
}

bool Query::AddOrderColumns(int16_t order_list, int16_t order_count) {
  const CompiledStatement& st = cursor_.statement;
  for (int i = 0; i < order_count; ++i) {
    // Order entries are 6 bytes each: the table index, the offset of the field name and a flag,
    // where any nonzero value means descending.
    std::optional<int16_t> table = st.ConstantAt(order_list + 6 * i);
    std::optional<int16_t> name_at = st.ConstantAt(order_list + 6 * i + 2);
    std::optional<int16_t> desc = st.ConstantAt(order_list + 6 * i + 4);
    std::optional<std::string_view> name = name_at ? st.StringAt(*name_at) : std::nullopt;
    if (!table || !name || !desc || *table < 0 || *table >= desc_.table_count) {
      cx_.RecordError(SqlErr::kBadStatementFormat, ErrorArg::Int(order_list));
      return false;
    }
    int col = AddColumn(ColumnKind::kField, *table, std::string(*name), ColumnUse::kOther);
    order_.push_back({col, *desc != 0});
  }
  return true;
}

bool Query::ResolveColumns() {
  for (QueryColumn& c : results_->columns) {
    if (c.kind == ColumnKind::kCountStar) {
      c.type = ValueType::kLong;
      c.length = 4;
      continue;
    }
    const RegisteredTable& reg = registered(c.table);
    int element = reg.FindField(c.field_name);
    // Only field elements whose kind is 0 can be columns; an unknown name and any other kind fail
    // alike as field not found.
    if (element < 0 || reg.fields[static_cast<size_t>(element)].kind != 0) {
      cx_.RecordError(SqlErr::kFieldNotFound, ErrorArg::Text(c.field_name));
      return false;
    }
    const TableField& f = reg.fields[static_cast<size_t>(element)];
    c.field = static_cast<int16_t>(element);
    c.type = f.type;
    c.length = StoredWidth(f.type, f.length);
    // Element 0 lies at row offset 0, and every other field follows a 4-byte prefix, so a field at
    // offset 6 lies at row byte 10.
    c.offset = element == 0 ? 0 : f.offset + 4;
    switch (c.kind) {
      // count gives a 4-byte long. sum and avg give an 8-byte double over real fields and a 4-byte
      // long otherwise. min, max and plain fields keep the field's own type and width.
      case ColumnKind::kCount:
        c.type = ValueType::kLong;
        c.length = 4;
        break;
      case ColumnKind::kSum:
      case ColumnKind::kAvg:
        c.type = IsRealType(f.type) ? ValueType::kDouble : ValueType::kLong;
        c.length = IsRealType(f.type) ? 8 : 4;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<Value> Query::ColumnValue(int c, const uint8_t* row, size_t row_size) const {
  // A column index outside the list gives no value rather than failing.
  if (c < 0 || static_cast<size_t>(c) >= results_->columns.size()) return std::nullopt;
  return ReadColumn(results_->columns[static_cast<size_t>(c)], row, row_size);
}

}  // namespace nx::sql
