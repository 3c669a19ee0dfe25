/*
 * Builds a key list for a record set. It loads the members, opens a view of the table as of the
 * set's stamp, and for each member writes a row of key bytes, record number and reference into an
 * external RowSorter. After sorting, the rows are appended to the spool and flushed. The snapshot
 * copied from the stamp lets HandleFromRecno give each member's reference as of that stamp.
 */
#include "engine/query/join/key_list.h"

#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/query/results/content.h"
#include "engine/query/search/search.h"
#include "engine/query/sort/row_sorter.h"
#include "engine/record/record_store.h"

namespace nx::query {

Status BuildKeyList(Context& cx, const ResultRecord& set, const KeyInfo& key,
                    const KeyInfo& order, RowSpool& out) {
  const SabStamp stamp = set.stamp();
  const int handle = set.table();
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> members, LoadContent(cx, set));
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
  record::LogSnapshot snap;
  snap.highest = stamp.highest;
  snap.entries = stamp.entries();
  const uint32_t len = key.length;
  const uint32_t row_length = KeyListRowLength(key);
  RowSorter sorter(cx, row_length, [&order, len](const uint8_t* a, const uint8_t* b) {
    int c = CompareKeys(order, std::span<const uint8_t>(a, len), std::span<const uint8_t>(b, len));
    // When the keys are equal, the record number stored after the key breaks the tie, so equal
    // values come out in record-number order.
    if (c != 0) return c < 0;
    return LoadLe32(a + len) < LoadLe32(b + len);
  });
  std::vector<uint8_t> row(row_length);
  NX_RETURN_IF_ERROR(ForEachRecord(cx, v, &members, [&](uint32_t r, std::span<const uint8_t> s) {
    std::memcpy(row.data(), s.data() + key.offset, len);
    // Row layout: len key bytes, then the record number at offset len, then the reference at
    // offset len + 4.
    StoreLe32(row.data() + len, r);
    NX_ASSIGN_OR_RETURN(uint32_t ref, record::HandleFromRecno(cx, handle, r, &snap));
    StoreLe32(row.data() + len + 4, ref);
    return sorter.Add(row);
  }));
  NX_RETURN_IF_ERROR(sorter.Finish([&](const uint8_t* x) { return out.Add(x); }));
  return out.Flush();
}

}  // namespace nx::query
