/*
 * Turns a query's results into packed binary rows and into printed text. PackedLayout takes each
 * item's type and width from ItemType and places the items end to end. ReadPackedRows and
 * BrowseResults both build that layout first, then read rows with ReadRow and evaluate every item
 * against the current row buffer. ReadPackedRows moves the results' row position by seeking to the
 * first requested row. BrowseResults opens the rows if needed and closes them again only when it
 * opened them. BrowseTable does not use query results: it scans a table through the engine's
 * search and result calls and formats each stored field from its raw little-endian bytes.
 */
#include "sql/query/packed_rows.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/base/byte_order.h"
#include "nxcore.h"
#include "sql/lex/cp866.h"
#include "sql/query/field_codec.h"
#include "sql/query/query_context.h"
#include "sql/query/result_rows.h"
#include "sql/query/result_slots.h"
#include "sql/value/row_text.h"

namespace nx::sql {

bool PackedLayout(SqlContext& cx, Cursor& cursor, const QueryResults& r,
                  std::vector<PackedColumn>* out, int32_t* row_length) {
  out->clear();
  int32_t offset = 0;
  for (size_t i = 0; i < r.items.size(); ++i) {
    std::optional<std::pair<ValueType, int32_t>> t =
        ItemType(cx, cursor, r, static_cast<int>(i), nullptr, 0);
    // One item that cannot be typed aborts the whole layout; out then holds only the columns
    // before it, and row_length is left unchanged.
    if (!t) return false;
    PackedColumn c;
    c.type = t->first;
    // A char item gets one extra byte for its terminating zero. For example, items typed (long, 4)
    // then (char, 10) get offsets 0 and 4 and a row length of 4 + 11 = 15.
    c.length = t->second + (c.type == ValueType::kChar ? 1 : 0);
    c.offset = offset;
    offset += c.length;
    out->push_back(c);
  }
  *row_length = offset;
  return true;
}

int32_t ReadPackedRows(SqlContext& cx, Cursor& cursor, QueryResults& r, int32_t first,
                       uint8_t* buffer, int32_t size, int32_t* position) {
  std::vector<PackedColumn> layout;
  int32_t length = 0;
  if (!PackedLayout(cx, cursor, r, &layout, &length)) return -1;
  // The position is reported before any early return, so a caller still learns the current row
  // position when nothing is written.
  if (position) *position = r.row_position;
  // No whole row fits, or there are no records: this gives 0, not an error.
  if (buffer == nullptr || length <= 0 || size < length || r.record_count == 0) return 0;
  // A single-row result has no seek: only row 0 can be asked for, and rewinding just resets
  // row_position.
  if (r.one_row) {
    if (first != 0) return 0;
    r.row_position = 0;
  } else if (SeekRows(cx, r, first, RSEEK_SET) < 0) {
    return -1;
  }
  int32_t written = 0;
  // Only whole rows are written. With a row length of 15 and size 40, two rows (30 bytes) are
  // written and the loop stops before a third.
  while (written + length <= size) {
    int got = ReadRow(cx, r);
    if (got < 0) return -1;
    if (got == 0) break;
    for (size_t i = 0; i < layout.size(); ++i) {
      uint8_t* at = buffer + written + layout[i].offset;
      std::optional<Value> v =
          EvaluateItem(cx, cursor, r, static_cast<int>(i), r.row.data(), r.row.size());
      // An item that fails to evaluate or convert is zero-filled instead of failing the read, so
      // every row keeps the layout's offsets.
      if (!v || !StoreConverted(*v, layout[i].type, layout[i].length, at,
                                layout[i].type == ValueType::kChar)) {
        std::memset(at, 0, static_cast<size_t>(layout[i].length));
      }
    }
    written += length;
  }
  if (position) {
    *position = r.one_row ? r.row_position : NXSEEKRESULTS(r.slots->Get(r.slot), 0, RSEEK_CUR);
  }
  return written;
}

int32_t BrowseResults(SqlContext& cx, Cursor& cursor, QueryResults& r) {
  // Empty results print nothing; the return value is the last recorded error, never a row count.
  if (r.record_count == 0) return cx.last_error();
  std::vector<PackedColumn> layout;
  int32_t length = 0;
  if (!PackedLayout(cx, cursor, r, &layout, &length)) return cx.last_error();
  // Remembering whether the rows were already open lets the end of this call close them only if
  // this call opened them.
  bool was_open = r.open;
  if (!OpenRows(cx, r)) return cx.last_error();
  for (int32_t n = 0; n < r.record_count; ++n) {
    int got = ReadRow(cx, r);
    // Printing stops after record_count rows or at the first end or failure from ReadRow; a
    // failure shows only in the returned last error.
    if (got <= 0) break;
    std::string line;
    for (size_t i = 0; i < layout.size(); ++i) {
      std::optional<Value> v =
          EvaluateItem(cx, cursor, r, static_cast<int>(i), r.row.data(), r.row.size());
      // The printed width leaves out the terminating zero byte that the packed layout adds for
      // char items.
      int32_t n_chars = layout[i].type == ValueType::kChar ? layout[i].length - 1 : layout[i].length;
      if (v) {
        line += ColumnText(*v, n_chars);
      } else {
        // A failed item prints blanks of its column's width, so the later columns stay aligned.
        line += std::string(static_cast<size_t>(ColumnWidth(layout[i].type, n_chars)), ' ');
      }
    }
    line += "\r\n";
    cx.Print(line);
  }
  if (!was_open) CloseRows(r);
  return cx.last_error();
}

int32_t BrowseTable(SqlContext& cx, const std::string& name) {
  QueryContext& q = QueryOf(cx);
  // Whether the table was already registered decides whether it is closed again at the end.
  bool was_open = q.tables.Find(name) != nullptr;
  RegisteredTable* t = q.tables.Reach(cx, name);
  if (t == nullptr) return cx.last_error();
  TSAB sab{};
  int32_t zero = 0;
  long count = 0;
  // If the search or the opening of its results fails, no row is printed and the count line
  // reports 0.
  if (NXSEARCH(nullptr, &sab, t->handle, 0, GREAT_EQUAL, &zero, nullptr) != nullptr &&
      NXOPENRESULTS(&sab, 0, nullptr, 0) >= 0) {
    uint32_t length = 0;
    NXRESULTSITEMLEN(&sab, &length);
    // At least 4 bytes are allocated even when the engine reports an item length of 0.
    std::vector<uint8_t> row(length > 0 ? length : 4);
    while (NXREADRESULTS(&sab, row.data(), static_cast<uint32_t>(row.size())) > 0) {
      std::string line;
      char text[64];
      for (int32_t f = 1; f <= t->field_count; ++f) {
        const TableField& field = t->fields[static_cast<size_t>(f)];
        // Each result row has 4 bytes before the field data, so a field at offset 6 is read from
        // row byte 10.
        const uint8_t* p = row.data() + 4 + field.offset;
        // A field that would run past the row ends this row's line; the fields after it are not
        // printed.
        if (static_cast<size_t>(4 + field.offset + StoredWidth(field.type, field.length)) >
            row.size()) {
          break;
        }
        switch (field.type) {
          case ValueType::kChar:
          case ValueType::kArray: {
            bool ended = false;
            for (int32_t i = 0; i < field.length; ++i) {
              // Text ends at its first zero byte. That byte, every byte after it and any byte
              // below 32 print as spaces, so a text field always takes its length plus one
              // separator character.
              if (p[i] == 0) ended = true;
              line += (ended || p[i] < 32) ? ' ' : static_cast<char>(p[i]);
            }
            line += ' ';
            // The characters were appended directly, so continue skips the shared append of text
            // below.
            continue;
          }
          case ValueType::kByte:
            std::snprintf(text, sizeof text, "%3u ", p[0]);
            break;
          case ValueType::kInt:
            std::snprintf(text, sizeof text, "%6d ", LoadLeI16(p));
            break;
          case ValueType::kNumber:
            std::snprintf(text, sizeof text, "%8lu ", static_cast<unsigned long>(LoadLe24(p)));
            break;
          case ValueType::kLong:
          case ValueType::kDword:
            std::snprintf(text, sizeof text, "%8ld ", static_cast<long>(LoadLeI32(p)));
            break;
          case ValueType::kFloat:
            std::snprintf(text, sizeof text, "%10g ", static_cast<double>(LoadLeFloat(p)));
            break;
          case ValueType::kCurrency:
          case ValueType::kDouble:
            std::snprintf(text, sizeof text, "%10g ", LoadLeDouble(p));
            break;
          default:
            // Any other type is shown as an unsigned 16-bit value.
            std::snprintf(text, sizeof text, "%5u ", LoadLe16(p));
            break;
        }
        line += text;
      }
      std::printf("%s\n", line.c_str());
      ++count;
    }
    NXCLOSERESULTS(&sab);
  }
  NXCLEARRESULTS(&sab);
  std::printf("%s: %ld\n", Utf8To866("Всего записей").c_str(), count);
  std::fflush(stdout);
  // The return is 0 whether or not the search succeeded; a failure shows only as a count of 0.
  if (!was_open) q.tables.Close(name);
  return 0;
}

}  // namespace nx::sql
