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
#include "engine/query/search/sab.h"

namespace nx::query {

enum class MergeKeep { kBoth, kAny, kOne };

// Merges two ascending lists of |key| values (items of key.length bytes).
std::vector<uint8_t> MergeValueLists(const KeyInfo& key, const std::vector<uint8_t>& a,
                                     const std::vector<uint8_t>& b, MergeKeep keep);

// Every distinct value of |key| among the records of table |handle| existing
// at |stamp| (members only, when given), ascending.
StatusOr<std::vector<uint8_t>> ValuesOfKey(Context& cx, int handle, const SabStamp& stamp,
                                           const KeyInfo& key,
                                           const std::vector<uint8_t>* members = nullptr);

}  // namespace nx::query
