#pragma once
// The values of one key over the members of a record set, as one stream.
//
// Ordered: ascending in the key's value order (ties in no promised order).
// For a key with an index the constant part's values come from the index
// (the value array and record-number array read block by block, keeping the
// members that the log has not changed) and are merged with the values of
// the members that live in the log; no record is read. For an element
// without an index (and for the record number, key 0) the members' records
// are read and their values sorted by an external merge sort, so a large set
// works in a small heap. Unordered: the members' values in record-number
// order where that costs nothing (no sort).
//
// NULL values are values like any other: they come where their encoding
// sorts.
//
// Outcomes: -36 for a group or substring that is no key, -33 for an indexed
// key of a table whose indexes are not valid, -2 / -1 from the sort's
// temporary files, and read failures.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/index/key_info.h"
#include "engine/query/search/search.h"

namespace nx::query {

// A record set as an operand: its table, stamp, member bitmap and count.
struct MemberSource {
  int handle = -1;
  SabStamp stamp;
  std::vector<uint8_t> members;
  int64_t count = 0;
};

// -5 for a null source, -6 for one that is no record set, -4 without content.
StatusOr<MemberSource> LoadMembers(Context& cx, void* source);

using ValueVisit = std::function<Status(std::span<const uint8_t> value)>;

// Checks that |key| can be read from |v|'s table (-36, -33).
Status CheckReadableKey(const SearchView& v, const KeyInfo& key);

// Calls visit(value) once per member of |members| (a record-set bitmap of
// |v|'s stamp) that exists in |v|.
Status ForEachKeyValue(Context& cx, SearchView& v, const KeyInfo& key,
                       const std::vector<uint8_t>& members, bool ordered,
                       const ValueVisit& visit);

}  // namespace nx::query
