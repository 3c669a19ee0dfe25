/*
 * Reads all rows of a cursor's results into a ResultTable of text values. It asks the cursor for
 * its record count, column count and column descriptions, and gives each column a zeroed buffer of
 * its own type and length. It then opens the results on those buffers, reads exactly the record
 * count of rows, renders each value with ValueText and closes the results.
 */
#include "sql/tests/result_rows.h"

#include <cstring>

#include "nxsql.h"
#include "sql/tests/table_fixture.h"

namespace nx::sql::testing {

std::string ReadResults(int32_t cursor, ResultTable& out) {
  // Cleared first so that after a failure `out` holds only what this call read.
  out = ResultTable{};
  int32_t records = 0;
  // This count fixes how many rows are read; the loop does not read until an end marker.
  int32_t rc = SQLCURSORLASTRECCOUNT(cursor, &records);
  if (rc != 0) return "SQLCURSORLASTRECCOUNT: " + std::to_string(rc);
  int32_t count = 0;
  rc = SQLCOLUMNCOUNT(cursor, &count);
  if (rc != 0) return "SQLCOLUMNCOUNT: " + std::to_string(rc);
  // The bounds on count, type and length check the engine's answers before those answers size any
  // buffer.
  if (count <= 0 || count > 1000) return "SQLCOLUMNCOUNT gave " + std::to_string(count);
  std::vector<TNlResultColumn> columns(static_cast<size_t>(count));
  rc = SQLRESULTSELEMENTLIST(cursor, columns.data());
  if (rc != 0) return "SQLRESULTSELEMENTLIST: " + std::to_string(rc);
  // Both vectors are sized once. buffers hold pointers into storage, so storage must not grow
  // after this point.
  std::vector<std::vector<uint8_t>> storage(columns.size());
  std::vector<TNlHostBuffer> buffers(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const TNlResultColumn& c = columns[i];
    if (c.Type < 0 || c.Type > 11 || c.Length <= 0 || c.Length > 4096) {
      return "column " + std::to_string(i) + ": type " + std::to_string(c.Type) + ", length " +
             std::to_string(c.Length);
    }
    out.types.push_back(static_cast<uint8_t>(c.Type));
    out.widths.push_back(static_cast<uint16_t>(c.Length));
    // A char value comes with its terminator.
    int32_t length = c.Type == 0 ? c.Length + 1 : c.Length;
    storage[i].assign(static_cast<size_t>(length), 0);
    buffers[i] = TNlHostBuffer{storage[i].data(), static_cast<int16_t>(c.Type),
                               static_cast<int16_t>(length), 0};
  }
  rc = SQLOPENRESULTS(cursor, buffers.data(), count);
  if (rc != 0) return "SQLOPENRESULTS: " + std::to_string(rc);
  std::string failure;
  for (int32_t r = 0; r < records; ++r) {
    // Zeroed before each read so that a shorter value leaves no bytes of the previous row.
    for (auto& s : storage) std::memset(s.data(), 0, s.size());
    rc = SQLREADRESULTS(cursor);
    if (rc != 0) {
      failure = "SQLREADRESULTS of row " + std::to_string(r + 1) + " of " +
                std::to_string(records) + ": " + std::to_string(rc);
      break;
    }
    std::vector<std::string> row;
    for (size_t i = 0; i < columns.size(); ++i) {
      // Passes the declared length, not the buffer length, so the extra terminator byte of char
      // columns is never rendered.
      row.push_back(ValueText(out.types[i], storage[i].data(), out.widths[i]));
    }
    out.rows.push_back(std::move(row));
  }
  // Closed even after a failed read. Its own error is reported only when nothing failed before it.
  rc = SQLCLOSERESULTS(cursor);
  if (failure.empty() && rc != 0) failure = "SQLCLOSERESULTS: " + std::to_string(rc);
  return failure;
}

// An empty row gives an empty string.
std::string JoinRow(const std::vector<std::string>& values) {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += " | ";
    s += values[i];
  }
  return s;
}

}  // namespace nx::sql::testing
