#include "engine/query/search/log_digest.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "engine/os/path.h"
#include "engine/record/record_reader.h"

namespace nx::query {

namespace {

constexpr size_t kDigestsPerTable = 4;

std::mutex g_generation_mutex;
std::map<std::string, uint32_t>& Generations() {
  static auto* m = new std::map<std::string, uint32_t>;
  return *m;
}

std::string KeyOf(const table::TableName& name) { return os::ToLowerAscii(name.dir + name.base); }

struct TableDigests {
  uint32_t generation = 0;
  std::vector<std::shared_ptr<LogDigest>> digests;  // newest last
};

// The search cache of each context, by table.
thread_local std::unordered_map<const Context*, std::map<std::string, TableDigests>> t_cache;

}  // namespace

uint32_t TableGeneration(const table::TableName& name) {
  std::lock_guard<std::mutex> lock(g_generation_mutex);
  auto it = Generations().find(KeyOf(name));
  return it == Generations().end() ? 0 : it->second;
}

void RaiseTableGeneration(const table::TableName& name) {
  std::lock_guard<std::mutex> lock(g_generation_mutex);
  ++Generations()[KeyOf(name)];
}

bool LogDigest::IsChanged(uint32_t r) const {
  return std::binary_search(changed_.begin(), changed_.end(), r);
}

StatusOr<std::span<const uint8_t>> LogDigest::Image(Context& cx, OpenTable& t, size_t i) {
  const size_t len = t.schema.stored_length();
  if (!images_loaded_) {
    images_.resize(live_.size() * len);
    for (size_t k = 0; k < live_.size(); ++k)
      NX_RETURN_IF_ERROR(record::ReadLogImage(
          cx, t, live_[k].slot, std::span<uint8_t>(images_).subspan(k * len, len)));
    images_loaded_ = true;
  }
  return std::span<const uint8_t>(images_).subspan(i * len, len);
}

StatusOr<std::shared_ptr<LogDigest>> GetDigest(Context& cx, OpenTable& t, uint32_t entries) {
  TableDigests& td = t_cache[&cx][KeyOf(t.name)];
  uint32_t gen = TableGeneration(t.name);
  if (td.generation != gen) {
    td.digests.clear();
    td.generation = gen;
  }
  std::shared_ptr<LogDigest> base;
  for (auto& d : td.digests) {
    if (d->const_count_ != t.const_count || d->entries_ > entries) continue;
    // The cached entries must still be the log's (a rollback rewrites them).
    if (!base || d->entries_ > base->entries_) base = d;
  }
  if (base && base->entries_ == entries) return base;

  // Latest slot (0: deleted) of each record with entries, from the base on.
  std::map<uint32_t, uint32_t> latest;
  if (base) {
    for (uint32_t r : base->changed_) latest[r] = 0;
    for (const LiveRecord& l : base->live_) latest[l.record] = l.slot;
  }
  std::map<uint32_t, bool> deleted;
  if (base) {
    for (uint32_t r : base->changed_)
      if (!std::binary_search(base->live_.begin(), base->live_.end(), LiveRecord{r, 0},
                              [](const LiveRecord& a, const LiveRecord& b) { return a.record < b.record; }))
        deleted[r] = true;
  }
  for (uint32_t i = base ? base->entries_ : 0; i < entries; ++i) {
    const table::LogEntry& e = t.log_cache[i];
    if (e.slot == 0) deleted[e.record] = true;
    latest[e.record] = e.slot;
  }
  auto d = std::make_shared<LogDigest>();
  d->entries_ = entries;
  d->const_count_ = t.const_count;
  for (const auto& [r, slot] : latest) {
    if (r <= t.const_count) d->changed_.push_back(r);
    if (slot != 0 && !deleted.count(r)) d->live_.push_back({r, slot});
  }
  td.digests.push_back(d);
  if (td.digests.size() > kDigestsPerTable) td.digests.erase(td.digests.begin());
  return d;
}

void ForgetDigests(Context& cx, const table::TableName& name) {
  auto it = t_cache.find(&cx);
  if (it != t_cache.end()) it->second.erase(KeyOf(name));
}

}  // namespace nx::query
