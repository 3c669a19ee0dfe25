#pragma once
// Value lists as sorted runs of fixed-length items: merging under a key's
// value order and collecting every value of a key at a stamp.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/index/key_info.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/search/sab.h"

namespace nx::query {

enum class MergeKeep { kBoth, kAny, kOne };

// Merges two ascending lists of |key| values (item streams, not yet
// started), appending the kept items to |out|; gives their number. Neither
// list is ever whole in memory.
StatusOr<uint64_t> MergeValueStreams(const KeyInfo& key, ItemReader& a, ItemReader& b,
                                     MergeKeep keep, ContentWriter& out);

// Every distinct value of |key| among the records of table |handle| existing
// at |stamp| (members only, when given), ascending.
StatusOr<std::vector<uint8_t>> ValuesOfKey(Context& cx, int handle, const SabStamp& stamp,
                                           const KeyInfo& key,
                                           const std::vector<uint8_t>* members = nullptr);

}  // namespace nx::query
