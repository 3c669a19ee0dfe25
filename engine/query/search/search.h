#pragma once
// Key search over a table's constant part (through the key's index) and its
// modification log (through the log digest), as of a stamp.
//
// The result is a bitmap by record number (bit r of byte r / 8), with room
// for record numbers 0 to the stamp's highest; bit 0 is never set.
//
// Constant part: the matching positions of the key's sorted values are found
// by binary searches in the block directory and one block; the record
// numbers of the range are set. Conditions that cannot be answered by a
// range (patterns, the predicate) walk their range entry by entry. WILDCASE
// walks every entry upper-cased, so lower-case values of the constant part
// are found as they are in the log. Log: the changed records are cleared and
// the live records are tested by their current values: through the same
// ranges in the digest's kept values of the key (log_digest.h), else one by
// one. Key 0 (the record number)
// needs no index. An element without an index is answered by reading every
// candidate record.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/index/key_info.h"
#include "engine/query/search/condition.h"
#include "engine/query/search/log_digest.h"
#include "engine/query/search/member_bits.h"
#include "engine/query/search/sab.h"
#include "engine/table/open_table.h"

namespace nx::query {

// A table's state as one search sees it.
struct SearchView {
  int handle = -1;
  OpenTable* table = nullptr;
  SabStamp stamp;
  std::shared_ptr<const LogDigest> digest;  // null when the stamp's log is empty
};

// The table's current stamp (after re-reading a shared table's log header).
StatusOr<SabStamp> CurrentStamp(Context& cx, OpenTable& t);

// Opens a view of table |handle| as of |stamp| (the current state when null):
// -7; -37 for a stamp of another table slot; -42 for a stamp of an older
// generation or a longer log than the table has.
StatusOr<SearchView> OpenView(Context& cx, int handle, const SabStamp* stamp);

// A search's answer: the bitmap and its members (count, first and last),
// found as the bits were set, so that the bitmap is never counted or scanned
// whole: a search touches only the bytes between its first and its last hit.
struct SearchAnswer {
  std::vector<uint8_t> bitmap;
  MemberSummary members;
};

// The records of the view whose key value satisfies the condition; with
// |restrict|, only records set in it are considered. -33 for an indexed key
// whose indexes are not valid.
StatusOr<SearchAnswer> SearchMembers(Context& cx, SearchView& v, const KeyInfo& key,
                                     const PreparedCondition& c,
                                     const std::vector<uint8_t>* restrict = nullptr);
// The same, the bitmap alone.
StatusOr<std::vector<uint8_t>> SearchBitmap(Context& cx, SearchView& v, const KeyInfo& key,
                                            const PreparedCondition& c,
                                            const std::vector<uint8_t>* restrict = nullptr);

// Calls visit(record number, stored record) for every record of the view set
// in |members| (every existing record when null), in record-number order.
Status ForEachRecord(Context& cx, SearchView& v, const std::vector<uint8_t>* members,
                     const std::function<Status(uint32_t, std::span<const uint8_t>)>& visit);

inline bool TestBit(const std::vector<uint8_t>& bm, uint32_t r) {
  return r / 8 < bm.size() && (bm[r / 8] >> (r % 8)) & 1;
}
inline void SetBit(std::vector<uint8_t>& bm, uint32_t r) {
  if (r / 8 < bm.size()) bm[r / 8] = static_cast<uint8_t>(bm[r / 8] | (1u << (r % 8)));
}
inline void ClearBit(std::vector<uint8_t>& bm, uint32_t r) {
  if (r / 8 < bm.size()) bm[r / 8] = static_cast<uint8_t>(bm[r / 8] & ~(1u << (r % 8)));
}

}  // namespace nx::query
