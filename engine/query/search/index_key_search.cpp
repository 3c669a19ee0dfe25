/*
 * Answers the record layer's equality lookups on a key and its largest-counter queries from the
 * table's index file together with the log digest, and installs itself as the record layer's
 * KeySearch when the library loads. Each query first walks the constant part through an
 * IndexKeyReader. It skips records the digest marks as changed, because their index entries are
 * stale. It then looks at the digest's live log records: through the kept value set when there is
 * one, otherwise through each live image via ForEachLiveValue. An element without a usable index
 * goes to the record layer's ScanKeySearch.
 */
#include "engine/query/search/index_key_search.h"

#include "engine/query/index/index_file.h"
#include "engine/query/index/key_info.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/key_search.h"

namespace nx::query {

namespace {

using table::FileType;

class IndexKeySearch : public record::KeySearch {
 public:
  // Returns a record whose element n equals value, other than exclude and numbered at most
  // snap.highest, or 0 when none. The constant part is tried before the log.
  StatusOr<uint32_t> FindEqual(Context& cx, OpenTable& t, size_t n, std::span<const uint8_t> value,
                               uint32_t exclude, const record::LogSnapshot& snap) override {
    NX_ASSIGN_OR_RETURN(KeyInfo key, GetKeyInfo(t.schema, t.crypto_token, static_cast<int>(n)));
    // Without a usable index the scan answers the whole question, including the log part.
    if (!Usable(t, key)) return scan_.FindEqual(cx, t, n, value, exclude, snap);
    std::shared_ptr<const LogDigest> digest;
    // With no log entries in the snapshot there is no digest, and only the index of the constant
    // part is consulted.
    if (snap.entries > 0) {
      NX_ASSIGN_OR_RETURN(digest, GetDigest(cx, t, snap.entries));
    }
    uint32_t found = 0;
    if (t.const_count > 0) {
      NX_ASSIGN_OR_RETURN(IndexKeyReader reader,
                          IndexKeyReader::Open(cx, t.file(FileType::kIndex), key));
      NX_ASSIGN_OR_RETURN(uint32_t lo, reader.LowerBound(value));
      NX_ASSIGN_OR_RETURN(uint32_t hi, reader.UpperBound(value));
      NX_RETURN_IF_ERROR(reader.ForEachRecno(lo, hi, [&](uint32_t r) {
        // Only the first qualifying record in the index range is kept. A record changed in the log
        // is skipped here and found, if still equal, among the digest's live records.
        if (found == 0 && r != exclude && r <= snap.highest && !(digest && digest->IsChanged(r)))
          found = r;
      }));
      if (found != 0) return found;
    }
    // No digest means no log entries, so the index answer of 0 stands.
    if (!digest) return 0u;
    if (const KeyValues* kv = digest->Values(key.number)) {
      // The set orders equal values by record number, so the first acceptable item is the lowest
      // live record with that value.
      for (auto it = kv->FindFirst(value); it != kv->set.end(); ++it) {
        if (CompareKeys(key, value,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(it->value.data()),
                                                 it->value.size())) != 0)
          break;
        if (it->record != exclude && it->record <= snap.highest) return it->record;
      }
      return 0u;
    }
    // Values not kept: each live image is read in record order, so the first match is again the
    // lowest record number.
    NX_RETURN_IF_ERROR(digest->ForEachLiveValue(
        cx, t, key, snap.highest, [&](uint32_t r, uint32_t, std::span<const uint8_t> x) {
          if (found == 0 && r != exclude && CompareKeys(key, x, value) == 0) found = r;
          return Status::Ok();
        }));
    return found;
  }

  // Largest non-NULL counter of schema field f, whose element number is f+1. Returns an empty
  // optional when every value is NULL or there are no records.
  StatusOr<std::optional<int64_t>> MaxCounter(Context& cx, OpenTable& t, size_t f) override {
    NX_ASSIGN_OR_RETURN(KeyInfo key, GetKeyInfo(t.schema, t.crypto_token, static_cast<int>(f + 1)));
    if (!Usable(t, key)) return scan_.MaxCounter(cx, t, f);
    record::LogSnapshot snap = record::CurrentSnapshot(t);
    std::shared_ptr<const LogDigest> digest;
    if (snap.entries > 0) {
      NX_ASSIGN_OR_RETURN(digest, GetDigest(cx, t, snap.entries));
    }
    const table::FieldInfo& field = t.schema.fields[f];
    std::optional<int64_t> best;
    if (t.const_count > 0) {
      NX_ASSIGN_OR_RETURN(IndexKeyReader reader,
                          IndexKeyReader::Open(cx, t.file(FileType::kIndex), key));
      // Walking the index backward from its end, the first entry that is neither changed in the
      // log nor NULL holds the largest constant-part value. Returning false stops the walk there.
      NX_RETURN_IF_ERROR(reader.ForEachEntryBackward(
          0, reader.size(), [&](std::span<const uint8_t> x, uint32_t r) {
            if (digest && digest->IsChanged(r)) return true;
            if (table::IsNull(field.type, field.null_char, x)) return true;
            best = table::LoadCounter(field.type, x);
            return false;
          }));
    }
    if (!digest) return best;
    // Returns false for NULL so that the reverse walk below keeps looking. Otherwise it raises
    // best, which may already hold the constant part's answer.
    auto consider = [&](std::span<const uint8_t> x) {
      if (table::IsNull(field.type, field.null_char, x)) return false;
      int64_t v = table::LoadCounter(field.type, x);
      if (!best || v > *best) best = v;
      return true;
    };
    if (const KeyValues* kv = digest->Values(key.number)) {
      // The largest value that is not NULL: from the end of the value order.
      for (auto it = kv->set.rbegin(); it != kv->set.rend(); ++it)
        if (consider(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(it->value.data()),
                                              it->value.size())))
          break;
      return best;
    }
    NX_RETURN_IF_ERROR(digest->ForEachLiveValue(
        cx, t, key, snap.highest, [&](uint32_t, uint32_t, std::span<const uint8_t> x) {
          consider(x);
          return Status::Ok();
        }));
    return best;
  }

  void Appended(OpenTable& t, const table::LogEntry& e, std::span<const uint8_t> stored) override {
    // Folds this context's newly written entry into the current digest, with its image already in
    // hand, so the next search need not read it.
    NoteAppended(t, e, stored);
  }

 private:
  static bool Usable(const OpenTable& t, const KeyInfo& key) {
    // Needs an index on the element, indexes marked valid for the open table, and an open index
    // file.
    return key.has_index() && t.indexes_valid && t.file(FileType::kIndex) >= 0;
  }

  record::ScanKeySearch scan_;
};

IndexKeySearch& Instance() {
  // The heap object is never deleted, so the installed pointer stays valid until the process ends.
  static IndexKeySearch* s = new IndexKeySearch;
  return *s;
}

__attribute__((constructor)) void InstallAtLoad() { InstallIndexKeySearch(); }

}  // namespace

void InstallIndexKeySearch() { record::SetKeySearch(&Instance()); }

}  // namespace nx::query
