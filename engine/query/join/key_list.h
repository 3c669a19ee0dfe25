#pragma once
// Key lists: the members of a record set as rows (key value, record number,
// record reference), sorted by the value under a key's order and, among
// equal values, by record number. The rows are gathered by reading the
// members' records as of the set's stamp and sorted by the external merge
// sort (sort/row_sorter.h), into a row spool, so a list larger than the heap
// lives in a temporary file.
//
// Row: key length bytes of value, then the 32-bit record number and the
// 32-bit reference (the log image's handle when the record's version as of
// the stamp lives in the log, else the record number), little-endian.
//
// Thread rules: owner thread of the context only.

#include <cstdint>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/index/key_info.h"
#include "engine/query/join/row_spool.h"
#include "engine/query/results/result_record.h"

namespace nx::query {

inline uint32_t KeyListRowLength(const KeyInfo& key) { return key.length + 8; }

// Fills |out| (of KeyListRowLength(key)) with the list of record set |set|.
// |order| is the key whose value order sorts the list (the same length as |key|).
Status BuildKeyList(Context& cx, const ResultRecord& set, const KeyInfo& key,
                    const KeyInfo& order, RowSpool& out);

}  // namespace nx::query
