/*
 * Tears down a cursor's query results and reads single column values out of row buffers. The
 * destructor closes the result set only if it was opened for reading, then frees the slot and
 * closes each non-temporary private handle. It drops the temporary table last, after everything
 * that refers to it.
 */
#include "sql/query/query_results.h"

#include "nxcore.h"
#include "sql/query/result_slots.h"
#include "sql/query/temp_table.h"

namespace nx::sql {

QueryResults::~QueryResults() {
  if (slots != nullptr) {
    if (TSAB* sab = slots->Get(slot); sab != nullptr && open) NXCLOSERESULTS(sab);
    slots->Free(slot);
  }
  for (QueryTable& t : tables) {
    if (t.handle >= 0 && !t.temporary) NXTABLECLOSE(t.handle);
  }
  temp.reset();
}

}  // namespace nx::sql

#include "sql/query/field_codec.h"

namespace nx::sql {

std::optional<Value> ReadColumn(const QueryColumn& c, const uint8_t* row, size_t row_size) {
  if (c.value) return c.value;
  if (row == nullptr || c.offset < 0 ||
      static_cast<size_t>(c.offset) + static_cast<size_t>(c.length) > row_size) {
    return std::nullopt;
  }
  return DecodeField(c.type, c.length, row + c.offset);
}

}  // namespace nx::sql
