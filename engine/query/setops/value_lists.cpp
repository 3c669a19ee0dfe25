/*
 * Merges two ascending value streams in one pass, and builds the ascending list of a key's
 * distinct values over a table's records at a stamp. Both order items only through CompareKeys
 * under the key's value order.
 */
#include "engine/query/setops/value_lists.h"

#include <algorithm>
#include <span>

#include "engine/query/search/search.h"

namespace nx::query {

// Both streams are read once. Equal heads give one item for kBoth and kAny and none for kOne, and
// both streams advance. A smaller head is kept unless the mode is kBoth. For example, {1,4} and
// {4,5} give {4} with kBoth, {1,4,5} with kAny and {1,5} with kOne.
StatusOr<uint64_t> MergeValueStreams(const KeyInfo& key, ItemReader& a, ItemReader& b,
                                     MergeKeep keep, ContentWriter& out) {
  NX_RETURN_IF_ERROR(a.Start());
  NX_RETURN_IF_ERROR(b.Start());
  uint64_t kept = 0;
  auto put = [&](std::span<const uint8_t> x) -> Status {
    ++kept;
    return out.Append(x);
  };
  while (!a.done() || !b.done()) {
    int c;
    // An exhausted stream counts as greater, so the other stream drains in order.
    if (a.done()) c = 1;
    else if (b.done()) c = -1;
    else c = CompareKeys(key, a.item(), b.item());
    if (c == 0) {
      if (keep != MergeKeep::kOne) NX_RETURN_IF_ERROR(put(a.item()));
      NX_RETURN_IF_ERROR(a.Advance());
      NX_RETURN_IF_ERROR(b.Advance());
    } else if (c < 0) {
      if (keep != MergeKeep::kBoth) NX_RETURN_IF_ERROR(put(a.item()));
      NX_RETURN_IF_ERROR(a.Advance());
    } else {
      if (keep != MergeKeep::kBoth) NX_RETURN_IF_ERROR(put(b.item()));
      NX_RETURN_IF_ERROR(b.Advance());
    }
  }
  return kept;
}

StatusOr<std::vector<uint8_t>> ValuesOfKey(Context& cx, int handle, const SabStamp& stamp,
                                           const KeyInfo& key,
                                           const std::vector<uint8_t>* members) {
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
  const size_t len = key.length;
  std::vector<uint8_t> all;
  NX_RETURN_IF_ERROR(ForEachRecord(cx, v, members, [&](uint32_t, std::span<const uint8_t> s) {
    auto x = s.subspan(key.offset, len);
    all.insert(all.end(), x.begin(), x.end());
    return Status::Ok();
  }));
  // A zero-length key yields no values instead of dividing by zero.
  size_t n = len ? all.size() / len : 0;
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  auto at = [&](uint32_t i) { return std::span<const uint8_t>(all.data() + size_t{i} * len, len); };
  // Sorting indexes keeps the item bytes in place, and the stable sort leaves equal values in
  // record order.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return CompareKeys(key, at(x), at(y)) < 0; });
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    // Each value that compares equal to the one before it is skipped, so only the first record's
    // bytes for each distinct value are kept.
    if (i > 0 && CompareKeys(key, at(order[i - 1]), at(order[i])) == 0) continue;
    auto x = at(order[i]);
    out.insert(out.end(), x.begin(), x.end());
  }
  return out;
}

}  // namespace nx::query
