/*
 * Picks the key search in use and implements the scanning one. CurrentKeySearch returns the
 * pointer stored by SetKeySearch, or a function-local ScanKeySearch while that pointer is null.
 * Both ScanKeySearch methods walk record numbers 1 to the snapshot's highest through
 * ForEachRecord, which hands each record part to a visitor that ends the walk by returning true.
 */
#include "engine/record/key_search.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/record/record_image.h"
#include "engine/record/record_reader.h"

namespace nx::record {
namespace {

std::atomic<KeySearch*> g_search{nullptr};

// Calls |visit| with the record part of every current record as of |snap|.
template <typename Visit>
Status ForEachRecord(Context& cx, OpenTable& t, const LogSnapshot& snap, Visit&& visit) {
  std::vector<uint8_t> stored(t.schema.stored_length());
  for (uint32_t r = 1; r <= snap.highest; ++r) {
    auto v = ReadLatest(cx, t, r, snap, stored);
    if (!v.ok()) {
      // Deleted and never-written numbers are gaps in the walk; any other read error ends it and
      // is returned.
      if (v.code() == Code::kRecordDeleted || v.code() == Code::kRecordNotFound) continue;
      return v.status();
    }
    // The stored image carries three bytes ahead of the record (9 stored for a 6-byte record), so
    // the visitor gets bytes 3 onward.
    if (visit(r, std::span<const uint8_t>(stored).subspan(3))) break;
  }
  return Status::Ok();
}

}  // namespace

KeySearch& CurrentKeySearch() {
  static ScanKeySearch scan;
  KeySearch* s = g_search.load();
  return s != nullptr ? *s : scan;
}

void SetKeySearch(KeySearch* search) { g_search.store(search); }

StatusOr<uint32_t> ScanKeySearch::FindEqual(Context& cx, OpenTable& t, size_t n,
                                            std::span<const uint8_t> value, uint32_t exclude,
                                            const LogSnapshot& snap) {
  uint32_t found = 0;
  NX_RETURN_IF_ERROR(ForEachRecord(cx, t, snap, [&](uint32_t r, std::span<const uint8_t> rec) {
    if (r == exclude) return false;
    auto v = KeyValue(t.schema, n, rec);
    // The size test comes first so std::equal never reads past value; the lowest matching record
    // number wins.
    if (v.size() == value.size() && std::equal(v.begin(), v.end(), value.begin())) {
      found = r;
      return true;
    }
    return false;
  }));
  return found;
}

StatusOr<std::optional<int64_t>> ScanKeySearch::MaxCounter(Context& cx, OpenTable& t, size_t f) {
  std::optional<int64_t> best;
  const table::FieldInfo& field = t.schema.fields[f];
  NX_RETURN_IF_ERROR(
      ForEachRecord(cx, t, CurrentSnapshot(t), [&](uint32_t, std::span<const uint8_t> rec) {
        auto v = rec.subspan(field.offset, field.width);
        // A table holding only NULLs in this field yields nullopt, not zero.
        if (table::IsNull(field.type, field.null_char, v)) return false;
        int64_t x = table::LoadCounter(field.type, v);
        if (!best || x > *best) best = x;
        return false;
      }));
  return best;
}

}  // namespace nx::record
