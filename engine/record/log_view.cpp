#include "engine/record/log_view.h"

#include <algorithm>
#include <vector>

#include "engine/io/files.h"
#include "engine/table/table_generation.h"

namespace nx::record {

using table::FileType;
using table::LogEntry;
using table::LogNumberHeader;

namespace {

void Reset(OpenTable& t) {
  t.log_cache.clear();
  t.latest.Clear();
  ++t.log_epoch;
}

bool EmptyMark(const std::array<uint8_t, 6>& m) {
  return std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0; });
}

// Whether the entries seen at the last look may have been undone since.
bool MayBeRolledBack(const OpenTable& t) {
  if (EmptyMark(t.log_seen_mark)) return false;
  const bool own = t.in_transaction && t.log_seen_mark == t.own_mark;
  return !own || t.log.trans_mark != t.own_mark;
}

Status ReadEntries(Context& cx, OpenTable& t, uint32_t from, uint32_t to) {
  io::FileId num = t.file(FileType::kLogNumbers);
  constexpr uint32_t kBatch = 8192;
  std::vector<uint8_t> buf;
  for (uint32_t i = from; i < to; i += kBatch) {
    uint32_t n = std::min(kBatch, to - i);
    buf.resize(static_cast<size_t>(n) * LogEntry::kSize);
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, num, LogNumberHeader::kSize + 6ull * i, buf));
    for (uint32_t k = 0; k < n; ++k)
      NoteEntry(t, LogEntry::Decode(std::span<const uint8_t, 6>(buf.data() + 6 * k, 6)));
  }
  return Status::Ok();
}

}  // namespace

LogSnapshot CurrentSnapshot(const OpenTable& t) { return {t.log.highest, t.log.entries()}; }

void NoteEntry(OpenTable& t, const LogEntry& e) {
  t.log_cache.push_back(e);
  try {
    t.latest.Note(e.record, e.slot);
  } catch (...) {
    t.log_cache.pop_back();
    throw;
  }
}

void ForgetLog(OpenTable& t) { Reset(t); }

Status SyncLogCache(Context& cx, OpenTable& t) {
  if (!t.log_present) {
    if (!t.log_cache.empty()) Reset(t);
    return Status::Ok();
  }
  const uint32_t generation = table::TableGeneration(t.name, t.generation_watch);
  if (t.log_generation != generation || MayBeRolledBack(t)) {
    if (!t.log_cache.empty() || t.log_generation != generation) Reset(t);
    t.log_generation = generation;
  }
  t.log_seen_mark = t.log.trans_mark;
  uint32_t want = t.log.entries();
  size_t have = t.log_cache.size();
  if (have > want) {
    Reset(t);
  } else if (have > 0 && (t.network || t.in_transaction || !EmptyMark(t.log.trans_mark))) {
    // Another user may have rolled the log back and grown it again. A table
    // that is not a network table is open here alone, and outside a
    // transaction its log changes only through this context.
    uint8_t last[LogEntry::kSize];
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t.file(FileType::kLogNumbers),
                                       LogNumberHeader::kSize + 6ull * (have - 1), last));
    LogEntry e = LogEntry::Decode(last);
    if (e.record != t.log_cache.back().record || e.slot != t.log_cache.back().slot) Reset(t);
  }
  Status s = ReadEntries(cx, t, static_cast<uint32_t>(t.log_cache.size()), want);
  if (!s.ok()) Reset(t);
  return s;
}

Version FindVersion(const OpenTable& t, uint32_t r, const LogSnapshot& snap) {
  const uint32_t latest = t.latest.Latest(r);
  uint32_t at = latest;
  // Step back over the record's entries the state does not count.
  while (at > snap.entries) at = t.latest.Previous(at - 1);
  if (at == 0) return {};
  if (t.latest.HasDeletion(r)) {
    // A record with a deletion among the state's entries is deleted. The
    // state holds them all when it is the current one.
    if (snap.entries == t.log_cache.size()) return {Version::kDeleted, 0};
    for (uint32_t i = at; i != 0; i = t.latest.Previous(i - 1))
      if (t.log_cache[i - 1].slot == 0) return {Version::kDeleted, 0};
  }
  return {Version::kLogImage, at == latest ? t.latest.LatestSlot(r) : t.log_cache[at - 1].slot};
}

}  // namespace nx::record
