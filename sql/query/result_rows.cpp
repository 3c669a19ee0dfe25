/*
 * Reads the rows of a cursor's select results. QueryResultsOf finds the results, OpenRows opens
 * the engine result set and sizes the row buffer, ReadRow and SeekRows move through it, and
 * EvaluateItem, ItemType and StoreRow turn the current row into item values. A one_row result
 * never touches the engine: it gets a zeroed four-byte row and positions 0 to 1. When order
 * columns are set, OpenRows reads every row once and sorts their indexes into row_order, and
 * ReadRow then seeks the engine to each index in turn, so positions count sorted rows. OpenRows
 * must come before ReadRow and SeekRows, which otherwise record the not-open error; CloseRows
 * resets open, high_open, the row buffer and row_order together.
 */
#include "sql/query/result_rows.h"

#include <algorithm>
#include <cstring>

#include "nxcore.h"
#include "sql/code/opcodes.h"
#include "sql/query/field_codec.h"
#include "sql/query/result_slots.h"
#include "sql/run/operators.h"
#include "sql/run/runner.h"

namespace nx::sql {
namespace {

// Looks the slot up in the context's slot table; gives nullptr when no table is set or the slot is
// out of range, and Get records nothing in that case.
TSAB* SabOf(QueryResults& r) { return r.slots != nullptr ? r.slots->Get(r.slot) : nullptr; }

// Item i is a plain column: its number, else -1.
int PlainColumn(const Fragment& f) {
  // A plain column item is exactly four bytes: the column opcode, the column number low byte first
  // in bytes 1 and 2, and a zero byte 3; for example bytes {op, 0x02, 0x01, 0} give column 258.
  if (f.size() == 4 && f[0] == OpByte(Op::kColumn) && f[3] == 0) return f[1] | (f[2] << 8);
  return -1;
}

// Orders grouped rows by the order columns (the engine does not sort group
// tables): the row indexes in their order.
bool OrderGroupedRows(SqlContext& cx, QueryResults& r) {
  // Reads ItemCount rows in engine order, keeping for each row only the values of its order
  // columns as a sort key.
  TSAB* sab = SabOf(r);
  std::vector<std::vector<Value>> keys;
  std::vector<uint8_t> row(static_cast<size_t>(r.row_length));
  for (int32_t i = 0; i < sab->ItemCount; ++i) {
    int32_t got = NXREADRESULTS(sab, row.data(), static_cast<uint32_t>(row.size()));
    // A zero-byte read before ItemCount rows counts as failure with engine code -3; a negative
    // read passes on its own code.
    if (got <= 0) {
      cx.RecordEngineError(static_cast<int16_t>(got < 0 ? got : -3), SqlErr::kNxReadResults);
      return false;
    }
    std::vector<Value> k;
    for (const auto& o : r.order_columns) {
      std::optional<Value> v = ReadColumn(r.columns[static_cast<size_t>(o.column)], row.data(),
                                          row.size());
      // A column that cannot be read sorts as integer 0.
      k.push_back(v ? *v : Value::Int(0));
    }
    keys.push_back(std::move(k));
  }
  // row_order starts as 0..n-1, and stable_sort keeps rows with equal keys in engine order; keys
  // 5, 3, 5 ascending give the order 1, 0, 2.
  r.row_order.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) r.row_order[i] = static_cast<int32_t>(i);
  std::stable_sort(r.row_order.begin(), r.row_order.end(), [&](int32_t a, int32_t b) {
    for (size_t k = 0; k < r.order_columns.size(); ++k) {
      // Values that CompareValues cannot order count as equal, so the next order column decides; a
      // desc column reverses the comparison.
      std::optional<int> c = CompareValues(keys[static_cast<size_t>(a)][k], keys[static_cast<size_t>(b)][k]);
      int v = c ? *c : 0;
      if (v != 0) return r.order_columns[k].desc ? v > 0 : v < 0;
    }
    return false;
  });
  // Rewinds the engine set to row 0 after the key pass.
  NXSEEKRESULTS(sab, 0, RSEEK_SET);
  return true;
}

}  // namespace

QueryResults* QueryResultsOf(SqlContext& cx, Cursor& cursor) {
  auto* r = dynamic_cast<QueryResults*>(cursor.results.get());
  // Only a cursor in state kRun whose last statement was a query and whose results are
  // QueryResults qualifies; anything else records kNoSelectResults.
  if (cursor.state != Cursor::State::kRun || cursor.last_kind != OpByte(Op::kQuery) ||
      r == nullptr) {
    cx.RecordError(SqlErr::kNoSelectResults);
    return nullptr;
  }
  return r;
}

bool OpenRows(SqlContext& cx, QueryResults& r) {
  // An empty result returns true without opening anything: open, row and row_position are left as
  // they were.
  if (r.record_count == 0) return true;
  TSAB* sab = SabOf(r);
  // Reopening first closes the earlier open, dropping its buffer and its sort order.
  if (r.open) CloseRows(r);
  r.row_position = 0;
  // A one_row result needs no engine set; ReadRow then yields exactly one row from the zeroed four
  // bytes.
  if (r.one_row) {
    r.row.assign(4, 0);
    r.row_length = 4;
    r.open = true;
    return true;
  }
  // A result the host opened raw (SQLCURSOROPENRESULTS) is reopened for rows.
  if (NXISRESULTOPEN(sab) > 0) NXCLOSERESULTS(sab);
  int32_t rc = NXOPENRESULTS(sab, 0, nullptr, 0);
  if (rc < 0) {
    cx.RecordEngineError(static_cast<int16_t>(rc), SqlErr::kNxOpenResults);
    return false;
  }
  uint32_t length = 0;
  rc = NXRESULTSITEMLEN(sab, &length);
  // A zero item length also counts as failure, recorded with engine code -5, and the set is closed
  // again.
  if (rc < 0 || length == 0) {
    NXCLOSERESULTS(sab);
    cx.RecordEngineError(static_cast<int16_t>(rc < 0 ? rc : -5), SqlErr::kNxResultsItemLen);
    return false;
  }
  r.row_length = static_cast<int32_t>(length);
  r.row.assign(length, 0);
  r.open = true;
  // row_order is cleared before sorting, so an empty list afterwards means rows are read in engine
  // order.
  r.row_order.clear();
  // When sorting fails the set is closed again, so open is never left true with a partial
  // row_order.
  if (!r.order_columns.empty() && !OrderGroupedRows(cx, r)) {
    CloseRows(r);
    return false;
  }
  return true;
}

void CloseRows(QueryResults& r) {
  // A one_row result never opened the engine set, so only a real open is closed here.
  if (r.open && !r.one_row) {
    if (TSAB* sab = SabOf(r)) NXCLOSERESULTS(sab);
  }
  r.open = false;
  r.high_open = false;
  r.row.clear();
  // shrink_to_fit gives back the buffer's memory, not only its contents.
  r.row.shrink_to_fit();
  r.row_length = 0;
  r.row_order.clear();
}

int ReadRow(SqlContext& cx, QueryResults& r) {
  if (!r.open) {
    cx.RecordError(SqlErr::kResultsNotOpen);
    return -1;
  }
  if (r.one_row) {
    // For one_row the first call returns 1 and later calls return 0 until OpenRows or SeekRows
    // resets row_position.
    if (r.row_position >= 1) return 0;
    ++r.row_position;
    return 1;
  }
  TSAB* sab = SabOf(r);
  // With a sort order the position indexes row_order and the engine is seeked to that engine row
  // first; with row_order {1, 0, 2}, position 0 reads engine row 1.
  if (!r.row_order.empty()) {
    if (r.row_position >= static_cast<int32_t>(r.row_order.size())) return 0;
    int32_t at = r.row_order[static_cast<size_t>(r.row_position)];
    if (NXSEEKRESULTS(sab, at, RSEEK_SET) < 0) {
      // This failure records sab->Code, while the others record the value the call returned.
      cx.RecordEngineError(sab->Code, SqlErr::kNxSeekResults);
      return -1;
    }
  }
  int32_t got = NXREADRESULTS(sab, r.row.data(), static_cast<uint32_t>(r.row.size()));
  if (got < 0) {
    cx.RecordEngineError(static_cast<int16_t>(got), SqlErr::kNxReadResults);
    return -1;
  }
  // A zero-byte read marks the end; row_position advances only on a successful read.
  if (got == 0) return 0;
  ++r.row_position;
  return 1;
}

int32_t SeekRows(SqlContext& cx, QueryResults& r, int32_t position, int32_t mode) {
  if (!r.open) {
    cx.RecordError(SqlErr::kResultsNotOpen);
    return -1;
  }
  if (r.one_row || !r.row_order.empty()) {
    // The rows are the processor's: positions count rows.
    int32_t rows = r.one_row ? 1 : static_cast<int32_t>(r.row_order.size());
    // The new position is a base plus position: the current position for RSEEK_CUR, the row count
    // for RSEEK_END, else 0, clamped to 0..rows; with three sorted rows, RSEEK_END and -1 give 2,
    // and RSEEK_CUR and +10 from 1 give 3.
    int32_t base = mode == RSEEK_CUR ? r.row_position : mode == RSEEK_END ? rows : 0;
    r.row_position = std::clamp(base + position, 0, rows);
    return r.row_position;
  }
  // Otherwise the engine seeks, and the position it returns becomes row_position.
  int32_t at = NXSEEKRESULTS(SabOf(r), position, mode);
  if (at < 0) {
    cx.RecordEngineError(static_cast<int16_t>(at), SqlErr::kNxSeekResults);
    return -1;
  }
  r.row_position = at;
  return at;
}

std::optional<Value> EvaluateItem(SqlContext& cx, Cursor& cursor, const QueryResults& r, int item,
                                  const uint8_t* row, size_t size) {
  if (item < 0 || static_cast<size_t>(item) >= r.items.size()) {
    cx.RecordError(SqlErr::kBadOperand, ErrorArg::Int(item));
    return std::nullopt;
  }
  // Columns are read from the given row only when the item's code asks for them; a column number
  // outside the list gives no value instead of an error.
  ColumnSource source = [&](int c) -> std::optional<Value> {
    if (c < 0 || static_cast<size_t>(c) >= r.columns.size()) return std::nullopt;
    return ReadColumn(r.columns[static_cast<size_t>(c)], row, size);
  };
  return EvaluateCode(cx, cursor, r.items[static_cast<size_t>(item)], source);
}

std::optional<std::pair<ValueType, int32_t>> ItemType(SqlContext& cx, Cursor& cursor,
                                                      const QueryResults& r, int item,
                                                      const uint8_t* row, size_t size) {
  if (item < 0 || static_cast<size_t>(item) >= r.items.size()) return std::nullopt;
  // A plain column item takes its column's declared type and length without being evaluated, so it
  // needs no row.
  int c = PlainColumn(r.items[static_cast<size_t>(item)]);
  if (c >= 0 && static_cast<size_t>(c) < r.columns.size()) {
    const QueryColumn& col = r.columns[static_cast<size_t>(c)];
    return std::make_pair(col.type, col.length);
  }
  std::vector<uint8_t> zeros;
  // Without a row the item is evaluated on RowSpan zero bytes, so its type comes from zeroed
  // column values.
  if (row == nullptr) {
    zeros.assign(RowSpan(r), 0);
    row = zeros.data();
    size = zeros.size();
  }
  std::optional<Value> v = EvaluateItem(cx, cursor, r, item, row, size);
  if (!v || !v->is_element()) return std::nullopt;
  int32_t width = NaturalWidth(v->type);
  // Types without a natural width take their byte length, plus one for a char terminator, so a
  // six-byte char value gives width 7.
  if (width == 0) width = static_cast<int32_t>(v->bytes.size()) + (v->type == ValueType::kChar);
  return std::make_pair(v->type, width);
}

size_t RowSpan(const QueryResults& r) {
  size_t need = 4;
  for (const QueryColumn& col : r.columns) {
    // Only columns whose value flag is unset count, each as offset plus length with a negative
    // offset taken as 0; the span is at least 4 and at least row_length, e.g. columns 0+4 and 4+7
    // with row_length 13 give 13.
    if (!col.value) need = std::max(need, static_cast<size_t>(std::max(col.offset, 0) + col.length));
  }
  return std::max(need, static_cast<size_t>(std::max(r.row_length, 0)));
}

bool StoreRow(SqlContext& cx, Cursor& cursor, QueryResults& r) {
  bool ok = true;
  for (size_t i = 0; i < r.buffers.size() && i < r.items.size(); ++i) {
    const HostBuffer& b = r.buffers[i];
    // Buffers with no address are skipped, so a host may bind only some of the items.
    if (b.address == nullptr) continue;
    std::optional<Value> v =
        EvaluateItem(cx, cursor, r, static_cast<int>(i), r.row.data(), r.row.size());
    // A failed evaluation leaves that buffer unchanged and makes the result false, but later items
    // are still stored.
    if (!v) {
      ok = false;
      continue;
    }
    ValueType t = static_cast<ValueType>(b.type);
    // The buffer's type must be an element type and the value must convert into StoredWidth bytes
    // of it; the last argument is true only for char buffers.
    if (!IsElementType(t) ||
        !StoreConverted(*v, t, StoredWidth(t, b.length), static_cast<uint8_t*>(b.address),
                        t == ValueType::kChar)) {
      cx.RecordError(SqlErr::kBadStoredValue, ErrorArg::Int(static_cast<int32_t>(i)));
      ok = false;
    }
  }
  return ok;
}

}  // namespace nx::sql
