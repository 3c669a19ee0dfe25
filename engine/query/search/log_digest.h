#pragma once
// The log digest of a table as of a stamp, kept per open table and extended
// as the log grows.
//
// A digest summarises the first `entries` entries of the modification log:
//   changed  the constant-part records that were modified or deleted (a bit
//            per constant-part record): their index entries are stale;
//   live     the current version (image slot) of every record that lives in
//            the log: added or modified and not deleted since, by record;
//   values   for every element with an index, the key values of the live
//            records in value order (then record number), so that key
//            searches, unique checks and counted keys are answered from
//            memory, without reading the images again.
//
// Keeping: each open table keeps one current digest. Before use it is
// extended over the entries appended since it last looked: this context's own
// changes are folded in as they are written (their images are at hand);
// other users' entries are read from the in-memory log entries
// (engine/record/log_view.h) and only their new images from the log record
// file, in large sequential pieces. When the open table's log epoch changed
// (the entries were dropped: an update, repair or rollback, here or by
// another user, see log_view.h) the digest starts over. A digest for an older
// stamp (a result set taken before later changes) is built aside and a few
// of them are kept. A digest in use by a caller is never changed under it:
// it is copied first.
//
// So a change, a unique check and a lookup cost the same whatever the length
// of the log: a few tree operations per key, no image read.
//
// Memory, per log entry: the in-memory entry itself (8 bytes, log_view.h)
// plus, per record living in the log, about 100 bytes for its place in the
// live map and its hash, and about 90 bytes (plus the key's width above 15 bytes, plus 56
// for the hash of a key without floating-point parts) for each indexed
// element's value; a bit per constant-part record for the changed set. When the values of a digest would take more than kValueBudget bytes,
// it stops keeping values (they are dropped, and searches then read the live
// images from the log record file, one by one, as without a digest).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/index/key_info.h"
#include "engine/query/search/first_items.h"
#include "engine/table/open_table.h"
#include "engine/table/table_generation.h"

namespace nx::query {

using table::RaiseTableGeneration;
using table::TableGeneration;

// The values of one key among the live records, ordered as the key orders
// them, then by record number.
struct KeyItem {
  std::string value;
  uint32_t record = 0;
};
struct KeyItemOrder {
  const KeyInfo* key = nullptr;
  bool operator()(const KeyItem& a, const KeyItem& b) const;
};
using KeySet = std::set<KeyItem, KeyItemOrder>;

// The values of one key, with a hash of the first item (lowest record) of
// each value when the key's equal values are equal bytes (no floating-point
// part: 0.0 and -0.0 are equal values), so that an equality look-up is a
// probe rather than a walk down the tree. Change the set only through
// Insert and Erase.
struct KeyValues {
  KeyInfo info;
  KeySet set{KeyItemOrder{&info}};
  explicit KeyValues(const KeyInfo& k);
  KeyValues(const KeyValues&) = delete;
  KeyValues& operator=(const KeyValues&) = delete;

  KeySet::iterator Insert(KeyItem item);
  void Erase(KeySet::iterator it);
  // The first item whose value equals |value|, or set.end(); in value order,
  // its equals follow it. REQUIRES: value.size() >= info.length.
  KeySet::const_iterator FindFirst(std::span<const uint8_t> value) const;
  // Whether the values are hashed (memory: up to 64 bytes per value more).
  bool hashed() const { return hashed_; }

 private:
  struct ItemValue {
    std::string_view operator()(KeySet::iterator it) const { return it->value; }
  };
  bool hashed_ = false;
  // By value: the first item.
  FirstItems<KeySet::iterator, ItemValue> first_;
};

class LogDigest {
 public:
  // Bytes the values of one digest may take before it stops keeping them.
  static constexpr size_t kValueBudget = size_t{256} << 20;

  struct Live {
    uint32_t slot = 0;
    std::vector<KeySet::iterator> at;  // the record's item in each kept value set
  };

  LogDigest(const OpenTable& t, uint32_t epoch);
  std::unique_ptr<LogDigest> Clone() const;

  uint32_t entries() const { return entries_; }
  uint32_t epoch() const { return epoch_; }
  bool IsChanged(uint32_t r) const {
    return r / 8 < changed_.size() && ((changed_[r / 8] >> (r % 8)) & 1);
  }
  // Bit r set: constant-part record r is modified or deleted.
  const std::vector<uint8_t>& changed_bits() const { return changed_; }
  // The live records by record number.
  const std::map<uint32_t, Live>& live() const { return live_; }
  // The kept values of element n, or null (not an indexed element, or the
  // values are not kept).
  const KeyValues* Values(int n) const;

  // Calls visit(record, slot, key value) for every live record numbered up to
  // |highest|: in value order when the key's values are kept, else in record
  // order with the images read from the log record file.
  Status ForEachLiveValue(
      Context& cx, OpenTable& t, const KeyInfo& key, uint32_t highest,
      const std::function<Status(uint32_t, uint32_t, std::span<const uint8_t>)>& visit) const;

  // Brings the digest up to the first |to| entries of t.log_cache (at least
  // entries()), reading the images of the new live records.
  Status Extend(Context& cx, OpenTable& t, uint32_t to);
  // Folds in the entry that follows the digest's last one, with its image
  // (|stored| unscrambled; empty for a deletion).
  void Fold(const table::LogEntry& e, std::span<const uint8_t> stored);

 private:
  struct CopyTag {};
  LogDigest(const LogDigest& o, CopyTag);
  void Apply(uint32_t r, uint32_t slot, std::span<const uint8_t> stored);
  void DropValues();

  uint32_t entries_ = 0;
  uint32_t epoch_ = 0;
  uint32_t const_count_ = 0;
  size_t stored_length_ = 0;
  std::vector<uint8_t> changed_;
  std::map<uint32_t, Live> live_;
  RecordIndex<Live> live_index_;  // the entries of live_, by record
  std::unordered_set<uint32_t> deleted_;            // records with a deletion among the entries
  std::vector<std::unique_ptr<KeyValues>> values_;  // one per indexed element, when kept
  bool keep_values_ = true;
  size_t value_bytes_ = 0;
};

// The digest of the first |entries| log entries of |t|. REQUIRES:
// record::SyncLogCache done and entries <= t.log_cache.size().
StatusOr<std::shared_ptr<const LogDigest>> GetDigest(Context& cx, OpenTable& t, uint32_t entries);

// Folds an entry this context just appended into the table's current digest.
void NoteAppended(OpenTable& t, const table::LogEntry& e, std::span<const uint8_t> stored);

// Drops the digests of the tables of this context with that name (their state
// changed as a whole).
void ForgetDigests(Context& cx, const table::TableName& name);

}  // namespace nx::query
