/*
 * Builds and keeps, per open table, a summary of the table's modification log. The summary holds a
 * bit per constant-part record that the log changed, the current image slot of each record living
 * in the log, and, within a memory budget, a sorted value set per indexed element. GetDigest keeps
 * the digests in a DigestKeeper stored in the table's search_state, and drops them when the log
 * epoch moves on. It extends the current digest forward through Extend, which reads new entries
 * from t.log_cache and only the latest image of each record from the log record file. NoteAppended
 * folds this context's own appends in directly through Fold. A digest still held by a caller is
 * cloned before it is changed.
 */
#include "engine/query/search/log_digest.h"

#include <algorithm>
#include <unordered_map>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/record/read_cache.h"
#include "engine/record/record_reader.h"
#include "engine/record/scrambler.h"

namespace nx::query {

using table::FileType;

namespace {

// Bytes one live record and one kept value take, roughly (tree nodes with
// their allocation overhead): used only against kValueBudget.
constexpr size_t kLiveBytes = 100;
// Rough cost of one kept value item; see ItemBytes.
constexpr size_t kItemBytes = 90;
// Older-stamp digests kept per table beside the current one.
constexpr size_t kOlderDigests = 2;
// Largest piece of the log record file read at once.
constexpr size_t kReadPiece = 65536;

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

constexpr size_t kHashBytes = 64;

// Example: a hashed key of width 20 counts 90 + 20 + 64 = 174 bytes. A hashed key of width 8
// counts 154, because widths up to 15 add nothing.
size_t ItemBytes(const KeyValues& v) {
  return kItemBytes + (v.info.length > 15 ? v.info.length : 0) + (v.hashed() ? kHashBytes : 0);
}

// Floating types can hold equal values with different bytes, such as 0.0 and -0.0, so their values
// are not hashed by bytes.
bool IsFloating(table::ElementType t) {
  return t == table::ElementType::kFloat || t == table::ElementType::kCurrency ||
         t == table::ElementType::kDouble;
}

// Whether two values of the key are equal exactly when their bytes are.
bool EqualMeansSameBytes(const KeyInfo& k) {
  // A group key is hashable only when none of its parts is floating.
  if (k.type != kGroupKeyType) return !IsFloating(static_cast<table::ElementType>(k.type));
  return std::none_of(k.parts.begin(), k.parts.end(),
                      [](const KeyPart& p) { return IsFloating(p.type); });
}


// The digests an open table keeps, and the record layer's read cache of its
// constant part and index file (engine/record/read_cache.h), which lives as
// long as they do.
struct DigestKeeper : OpenTableExtra {
  // The digest for the open table's current log, extended forward as the log grows.
  std::shared_ptr<LogDigest> current;
  // Digests built for smaller entry counts, all of the current epoch; at most kOlderDigests are
  // kept.
  std::vector<std::shared_ptr<LogDigest>> older;
  record::TableReadCache read_cache;
};

// Replaces search_state with a fresh keeper when it is empty or holds another type, dropping
// whatever it held.
DigestKeeper& KeeperOf(OpenTable& t) {
  auto* k = dynamic_cast<DigestKeeper*>(t.search_state.get());
  if (k == nullptr) {
    t.search_state = std::make_unique<DigestKeeper>();
    k = static_cast<DigestKeeper*>(t.search_state.get());
  }
  return *k;
}

// Lets the record layer reach its read cache through the keeper, so ForgetDigests drops that cache
// too.
__attribute__((constructor)) void InstallReadCacheSlot() {
  record::SetReadCacheSlot([](OpenTable& t) { return &KeeperOf(t).read_cache; });
}

}  // namespace

KeyValues::KeyValues(const KeyInfo& k) : info(k), hashed_(EqualMeansSameBytes(k)) {}

// The set orders equal values by record, so the hash keeps the item with the lowest record for
// each value; a lower record inserted later replaces it.
KeySet::iterator KeyValues::Insert(KeyItem item) {
  auto it = set.insert(std::move(item)).first;
  if (hashed_) {
    const KeySet::iterator* first = first_.Find(it->value);
    if (first == nullptr || it->record < (*first)->record) first_.Set(it->value, it);
  }
  return it;
}

// The hash entry must move to the next equal item before set.erase, which invalidates it. Equal
// bytes only are checked, which matches hashing.
void KeyValues::Erase(KeySet::iterator it) {
  if (hashed_) {
    const KeySet::iterator* first = first_.Find(it->value);
    if (first != nullptr && *first == it) {
      auto next = std::next(it);
      if (next != set.end() && next->value == it->value) {
        first_.Set(it->value, next);
      } else {
        first_.Erase(it->value);
      }
    }
  }
  set.erase(it);
}

// Only the first info.length bytes are the key; longer inputs are cut.
KeySet::const_iterator KeyValues::FindFirst(std::span<const uint8_t> value) const {
  const auto v = value.first(info.length);
  if (hashed_) {
    const KeySet::iterator* first =
        first_.Find(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    return first != nullptr ? KeySet::const_iterator(*first) : set.end();
  }
  // Record 0 sorts before every item of an equal value with a higher record, so lower_bound lands
  // on the first item of that value when one exists.
  auto it = set.lower_bound(KeyItem{std::string(reinterpret_cast<const char*>(v.data()), v.size()), 0});
  if (it == set.end() || CompareKeys(info, v, Bytes(it->value)) != 0) return set.end();
  return it;
}

bool KeyItemOrder::operator()(const KeyItem& a, const KeyItem& b) const {
  int c = CompareKeys(*key, Bytes(a.value), Bytes(b.value));
  return c != 0 ? c < 0 : a.record < b.record;
}

// changed_ has (const_count + 8) / 8 bytes, so bit const_count fits. For example, const_count 16
// gives 3 bytes, covering bits 0 to 23.
LogDigest::LogDigest(const OpenTable& t, uint32_t epoch)
    : epoch_(epoch),
      const_count_(t.const_count),
      stored_length_(t.schema.stored_length()),
      changed_((static_cast<size_t>(t.const_count) + 8) / 8, 0) {
  const size_t n = t.schema.element_count();
  for (size_t e = 1; e <= n; ++e) {
    // Elements are numbered from 1. Elements that are unindexed, too wide, or reaching past the
    // stored image are left out, so the value slices in Apply stay within the image.
    auto k = GetKeyInfo(t.schema, t.crypto_token, static_cast<int>(e));
    if (!k.ok() || !k->has_index() || k->length > table::kMaxKeyWidth ||
        k->offset + k->length > stored_length_)
      continue;
    values_.push_back(std::make_unique<KeyValues>(*k));
  }
}

std::unique_ptr<LogDigest> LogDigest::Clone() const {
  auto d = std::unique_ptr<LogDigest>(new LogDigest(*this, CopyTag{}));
  return d;
}

// Iterators into o's sets cannot be reused. Each kept set is rebuilt by reinserting the items of
// every live record, in the same element order, so the new at vectors point into the copy's own
// sets.
LogDigest::LogDigest(const LogDigest& o, CopyTag)
    : entries_(o.entries_),
      epoch_(o.epoch_),
      const_count_(o.const_count_),
      stored_length_(o.stored_length_),
      changed_(o.changed_),
      deleted_(o.deleted_),
      keep_values_(o.keep_values_),
      value_bytes_(o.value_bytes_) {
  for (const auto& v : o.values_) values_.push_back(std::make_unique<KeyValues>(v->info));
  for (const auto& [r, l] : o.live_) {
    Live copy;
    copy.slot = l.slot;
    for (size_t j = 0; j < l.at.size(); ++j)
      copy.at.push_back(values_[j]->Insert(*l.at[j]));
    live_index_.Set(r, &live_.emplace(r, std::move(copy)).first->second);
  }
}

const KeyValues* LogDigest::Values(int n) const {
  if (!keep_values_) return nullptr;
  for (const auto& v : values_)
    if (v->info.number == n) return v.get();
  return nullptr;
}

void LogDigest::DropValues() {
  for (auto& [r, l] : live_) l.at.clear();
  values_.clear();
  keep_values_ = false;
}

// Makes the digest's state for record r reflect its latest entry. A slot of 0 means deletion, and
// a record with any deletion among the digested entries is not live again here.
void LogDigest::Apply(uint32_t r, uint32_t slot, std::span<const uint8_t> stored) {
  Live* found = live_index_.Find(r);
  const bool was_live = found != nullptr;
  if (!was_live && slot != 0) {
    // Example: with two hashed width-8 elements, each newly live record counts 100 + 154 + 154 =
    // 408 bytes, so the 256 MiB budget holds about 658,000 such records.
    value_bytes_ += kLiveBytes;
    for (const auto& v : values_) value_bytes_ += ItemBytes(*v);
  }
  if (slot == 0 || deleted_.count(r) != 0) {
    if (was_live) {
      for (size_t j = 0; j < found->at.size(); ++j) values_[j]->Erase(found->at[j]);
      live_index_.Erase(r);
      live_.erase(r);
    }
    return;
  }
  // Past the budget, or without the image at hand, the values are no longer kept.
  if (keep_values_ && !values_.empty() &&
      (value_bytes_ > kValueBudget || stored.size() < stored_length_))
    DropValues();
  if (!was_live) {
    found = &live_.emplace(r, Live{}).first->second;
    live_index_.Set(r, found);
  }
  Live& l = *found;
  l.slot = slot;
  if (!keep_values_) return;
  // A newer version of a live record keeps the items of the values it did
  // not change (most changes leave the keys as they were).
  const size_t had = l.at.size();
  l.at.resize(values_.size());
  for (size_t j = 0; j < values_.size(); ++j) {
    KeyValues& v = *values_[j];
    auto x = stored.subspan(v.info.offset, v.info.length);
    const std::string_view value(reinterpret_cast<const char*>(x.data()), x.size());
    if (j < had) {
      // An unchanged value keeps its existing item, which saves an erase and an insert per key.
      if (l.at[j]->value == value) continue;
      v.Erase(l.at[j]);
    }
    l.at[j] = v.Insert(KeyItem{std::string(value), r});
  }
}

// Must be given exactly the entry after the digest's last one; entries_ grows by one.
void LogDigest::Fold(const table::LogEntry& e, std::span<const uint8_t> stored) {
  if (e.slot == 0) deleted_.insert(e.record);
  if (e.record <= const_count_)
    changed_[e.record / 8] |= static_cast<uint8_t>(1u << (e.record % 8));
  Apply(e.record, e.slot, stored);
  ++entries_;
}

// The first pass records deletions and changed bits for every new entry and collapses them to the
// latest slot per record, so each record's image is read at most once.
Status LogDigest::Extend(Context& cx, OpenTable& t, uint32_t to) {
  if (to <= entries_) return Status::Ok();
  // The latest entry of each record among the new ones.
  std::unordered_map<uint32_t, uint32_t> latest;
  for (uint32_t i = entries_; i < to; ++i) {
    const table::LogEntry& e = t.log_cache[i];
    if (e.slot == 0) deleted_.insert(e.record);
    if (e.record <= const_count_)
      changed_[e.record / 8] |= static_cast<uint8_t>(1u << (e.record % 8));
    latest[e.record] = e.slot;
  }
  struct Wanted {
    uint32_t slot, record;
  };
  std::vector<Wanted> wanted;
  for (const auto& [r, slot] : latest) {
    // Deletions, and any record when values are not kept, need no image, so they are applied at
    // once.
    if (slot == 0 || deleted_.count(r) != 0 || !keep_values_ || values_.empty()) {
      Apply(r, deleted_.count(r) != 0 ? 0 : slot, {});
    } else {
      wanted.push_back({slot, r});
    }
  }
  // The new live images, read in slot order a large piece at a time.
  std::sort(wanted.begin(), wanted.end(),
            [](const Wanted& a, const Wanted& b) { return a.slot < b.slot; });
  const size_t len = stored_length_;
  // Example: a stored length of 12 gives 5461 slots per piece; images longer than 65536 bytes are
  // read one at a time.
  const uint32_t per_piece = static_cast<uint32_t>(std::max<size_t>(1, kReadPiece / len));
  std::vector<uint8_t> piece;
  for (size_t i = 0; i < wanted.size();) {
    const uint32_t first = wanted[i].slot;
    size_t j = i;
    while (j + 1 < wanted.size() && wanted[j + 1].slot - first < per_piece) ++j;
    const uint32_t last = wanted[j].slot;
    if (first < 1 || last > t.log.images() || !t.log_present)
      return Status(Code::kInvalidRecordNumber);
    piece.resize(static_cast<size_t>(last - first + 1) * len);
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t.file(FileType::kLogRecords),
                                       table::LogRecordHeader::kSize + (first - 1ull) * len,
                                       piece));
    for (size_t k = i; k <= j; ++k) {
      auto image = std::span<uint8_t>(piece).subspan((wanted[k].slot - first) * len, len);
      // Unscrambled in place, using the 24-bit little-endian number at the image's start, before
      // its key values are taken.
      record::ScrambleRecord(image, t.crypto_token, LoadLe24(image.data()),
                             static_cast<uint32_t>(len));
      Apply(wanted[k].record, wanted[k].slot, image);
    }
    i = j + 1;
  }
  // entries_ advances only after every image is applied; on an error GetDigest discards this
  // digest.
  entries_ = to;
  return Status::Ok();
}

Status LogDigest::ForEachLiveValue(
    Context& cx, OpenTable& t, const KeyInfo& key, uint32_t highest,
    const std::function<Status(uint32_t, uint32_t, std::span<const uint8_t>)>& visit) const {
  // Element 0 is visited as the record number itself in 3 little-endian bytes. live_ is in record
  // order, so the walk stops past highest.
  if (key.number == 0) {
    uint8_t value[3];
    for (const auto& [r, l] : live_) {
      if (r > highest) break;
      StoreLe24(value, r);
      NX_RETURN_IF_ERROR(visit(r, l.slot, value));
    }
    return Status::Ok();
  }
  if (const KeyValues* kv = Values(key.number)) {
    for (const KeyItem& item : kv->set) {
      // Value order does not follow record order, so later items may still qualify and the loop
      // goes on.
      if (item.record > highest) continue;
      NX_RETURN_IF_ERROR(visit(item.record, live_index_.Find(item.record)->slot, Bytes(item.value)));
    }
    return Status::Ok();
  }
  std::vector<uint8_t> image(stored_length_);
  for (const auto& [r, l] : live_) {
    if (r > highest) break;
    NX_RETURN_IF_ERROR(record::ReadLogImage(cx, t, l.slot, image));
    NX_RETURN_IF_ERROR(
        visit(r, l.slot, std::span<const uint8_t>(image).subspan(key.offset, key.length)));
  }
  return Status::Ok();
}

// Returns a digest that covers exactly entries log entries. When entries is at least the current
// digest's count, the current digest is extended. A smaller count gets a matching or newly built
// older digest.
StatusOr<std::shared_ptr<const LogDigest>> GetDigest(Context& cx, OpenTable& t, uint32_t entries) {
  DigestKeeper& k = KeeperOf(t);
  if (k.current && k.current->epoch() != t.log_epoch) k.current.reset();
  std::erase_if(k.older, [&](const auto& d) { return d->epoch() != t.log_epoch; });
  if (!k.current) k.current = std::make_shared<LogDigest>(t, t.log_epoch);
  if (entries >= k.current->entries()) {
    // A digest a caller still holds is never changed under it.
    if (entries > k.current->entries() && k.current.use_count() > 1)
      k.current = std::shared_ptr<LogDigest>(k.current->Clone());
    Status s;
    try {
      s = k.current->Extend(cx, t, entries);
    } catch (...) {
      k.current.reset();  // half extended: read again at the next use
      throw;
    }
    if (!s.ok()) {
      // A failed extension leaves the digest partly applied, so it is dropped and the next call
      // rebuilds from the first entry.
      k.current.reset();
      return s;
    }
    return std::shared_ptr<const LogDigest>(k.current);
  }
  for (const auto& d : k.older)
    if (d->entries() == entries) return std::shared_ptr<const LogDigest>(d);
  auto d = std::make_shared<LogDigest>(t, t.log_epoch);
  NX_RETURN_IF_ERROR(d->Extend(cx, t, entries));
  k.older.push_back(d);
  // Example: a third older digest makes the size 3, so the oldest one kept is removed.
  if (k.older.size() > kOlderDigests) k.older.erase(k.older.begin());
  return std::shared_ptr<const LogDigest>(d);
}

void NoteAppended(OpenTable& t, const table::LogEntry& e, std::span<const uint8_t> stored) {
  auto* k = dynamic_cast<DigestKeeper*>(t.search_state.get());
  if (k == nullptr || !k->current) return;
  LogDigest& d = *k->current;
  // Only the entry right after the digest's last, of the same entries, and
  // only when nobody holds the digest; otherwise the next use reads it.
  if (d.epoch() != t.log_epoch || d.entries() + 1 != t.log_cache.size() ||
      k->current.use_count() > 1)
    return;
  d.Fold(e, stored);
}

void ForgetDigests(Context& cx, const table::TableName& name) {
  // Resetting search_state drops the digests and the read cache of every open instance of that
  // table in this context.
  for (OpenTable* t : cx.table_slots())
    if (t != nullptr && table::SameTable(t->name, name)) t->search_state.reset();
}

}  // namespace nx::query
