/*
 * Answers one key condition over a table as of a stamp and gives a bitmap by record number.
 * OpenView fixes the stamp, either the current one or a caller's after checking it against the
 * table, and fetches the log digest when that stamp has log entries; SearchMembers needs that
 * view. An unindexed field, or a tiny restriction of a large table, is answered by reading records
 * through ForEachRecord. Otherwise PlanRanges turns the condition into position ranges over record
 * numbers (key 0) or the index, and MarkLive replaces log-changed records by their current values.
 * FoundBits tracks the span of set bytes, so later passes and the member summary read only that
 * span.
 */
#include "engine/query/search/search.h"

#include <algorithm>

#include "engine/base/byte_order.h"
#include "engine/query/index/index_file.h"
#include "engine/record/log_view.h"
#include "engine/record/record_reader.h"
#include "engine/table/table_files.h"
#include "engine/table/table_registry.h"

namespace nx::query {

using table::FileType;

namespace {

// A half-open span [lo, hi) of positions; PlanRanges keeps one only when lo < hi.
template <typename Pos>
struct Range {
  Pos lo, hi;
};

// The positions a condition selects, as ranges; with test_each every entry of
// the ranges is tested against the condition.
template <typename Pos>
struct Plan {
  std::vector<Range<Pos>> ranges;
  bool test_each = false;
};

// A place in a digest's kept values of a key, ordered as the values are.
struct ValuePos {
  KeySet::const_iterator it;
  // The set is carried so that operator< can recognise end() and reach key_comp().
  const KeySet* set = nullptr;
  // The end position sorts after every value and nothing sorts after it, so a range ending at the
  // set's end behaves like index position n.
  bool operator<(const ValuePos& o) const {
    if (it == set->end()) return false;
    return o.it == set->end() || set->key_comp()(*it, *o.it);
  }
};

// Positions are those of a sorted sequence from |first| to |n| (its end),
// ordered by operator<: index positions, or places in a digest's kept values.
template <typename Pos, typename Lb, typename Ub>
StatusOr<Plan<Pos>> PlanRanges(const KeyInfo& key, const PreparedCondition& c, Pos first, Pos n,
                               Lb&& lb, Ub&& ub) {
  // lb(x) gives the first position whose value is not below x, and ub(x) the first whose value is
  // above x, so [lb(a), ub(a)) holds exactly the entries equal to a; every case below is built
  // from these two bounds.
  Plan<Pos> p;
  auto add = [&](Pos lo, Pos hi) {
    if (lo < hi) p.ranges.push_back({lo, hi});
  };
  // When lo is not below hi, the excluded span is empty and every position is taken. NOT BETWEEN a
  // AND a gives lo = ub(a), which lies past hi = lb(a), so the whole table; NOT EQUAL to a value
  // no entry holds gives lo == hi, with the same result.
  auto complement = [&](Pos lo, Pos hi) {
    if (!(lo < hi)) {
      add(first, n);
    } else {
      add(first, lo);
      add(hi, n);
    }
  };
  switch (c.code) {
    case kEqual: {
      NX_ASSIGN_OR_RETURN(Pos lo, lb(c.a));
      NX_ASSIGN_OR_RETURN(Pos hi, ub(c.a));
      add(lo, hi);
      break;
    }
    case kGreat: {
      NX_ASSIGN_OR_RETURN(Pos lo, ub(c.a));
      add(lo, n);
      break;
    }
    case kGreatEqual:
    case kNotLess: {
      NX_ASSIGN_OR_RETURN(Pos lo, lb(c.a));
      add(lo, n);
      break;
    }
    case kLess: {
      NX_ASSIGN_OR_RETURN(Pos hi, lb(c.a));
      add(first, hi);
      break;
    }
    case kLessEqual:
    case kNotGreat: {
      NX_ASSIGN_OR_RETURN(Pos hi, ub(c.a));
      add(first, hi);
      break;
    }
    // BETWEEN excludes both ends (after the last a, before the first b); IN RANGE below includes
    // them (from the first a to past the last b).
    case kBetween:
    case kNotBetween: {
      NX_ASSIGN_OR_RETURN(Pos lo, ub(c.a));
      NX_ASSIGN_OR_RETURN(Pos hi, lb(c.b));
      if (c.code == kBetween) add(lo, hi); else complement(lo, hi);
      break;
    }
    case kInRange:
    case kNotInRange: {
      NX_ASSIGN_OR_RETURN(Pos lo, lb(c.a));
      NX_ASSIGN_OR_RETURN(Pos hi, ub(c.b));
      if (c.code == kInRange) add(lo, hi); else complement(lo, hi);
      break;
    }
    case kNotEqual: {
      NX_ASSIGN_OR_RETURN(Pos lo, lb(c.a));
      NX_ASSIGN_OR_RETURN(Pos hi, ub(c.a));
      complement(lo, hi);
      break;
    }
    // Every entry a pattern range yields is still tested against the pattern, since the range only
    // narrows by the fixed leading text.
    case kWildcard: {
      p.test_each = true;
      if (c.alternatives.size() == 1) {
        const Alternative& alt = c.alternatives[0];
        // A pattern that can match nothing leaves the plan without ranges, so no entry is read.
        if (alt.cls == PatternClass::kImpossible) break;
        if (alt.cls == PatternClass::kGeneral || alt.cls == PatternClass::kExact) {
          // The range runs from the fixed text padded with 0x00 bytes to the same text padded with
          // 0xFF bytes. For example, key length 6 and prefix AB give AB plus four 0x00 up to AB
          // plus four 0xFF. An exact pattern uses its whole text, up to the key length.
          std::vector<uint8_t> low(key.length, 0x00), high(key.length, 0xFF);
          size_t len = alt.cls == PatternClass::kExact ? key.length : alt.prefix.size();
          std::copy_n(alt.text.begin(), std::min<size_t>(len, key.length), low.begin());
          std::copy_n(alt.text.begin(), std::min<size_t>(len, key.length), high.begin());
          NX_ASSIGN_OR_RETURN(Pos lo, lb(low));
          NX_ASSIGN_OR_RETURN(Pos hi, ub(high));
          add(lo, hi);
          break;
        }
      }
      // Several alternatives, or a class without a usable prefix, test every entry; with no
      // alternatives at all, nothing is taken.
      if (!c.alternatives.empty()) add(first, n);
      break;
    }
    default:  // WILDCASE, the predicate: every entry
      p.test_each = true;
      add(first, n);
      break;
  }
  return p;
}

// Room for bits 0 to highest: highest 15 gives 23 / 8 = 2 bytes, and highest 16 gives 3.
size_t BitmapSize(uint32_t highest) { return (static_cast<size_t>(highest) + 8) / 8; }

// The bitmap a search makes, with the span of the bytes it ever set a bit
// in: every byte outside [lo, hi) stays zero, so clearing, restricting,
// counting and finding the members read that span alone.
class FoundBits {
 public:
  // ZeroedBitmap may hand back the thread's kept bitmap, already zero, instead of allocating a new
  // one.
  explicit FoundBits(size_t bytes) : bits_(ZeroedBitmap(bytes)) {}

  // Record numbers past the bitmap are dropped. lo_ starts at SIZE_MAX and hi_ at 0, so while
  // nothing is set, every loop from lo() to hi() runs zero times.
  void Set(uint32_t r) {
    const size_t at = r / 8;
    if (at >= bits_.size()) return;
    bits_[at] = static_cast<uint8_t>(bits_[at] | (1u << (r % 8)));
    lo_ = std::min(lo_, at);
    hi_ = std::max(hi_, at + 1);
  }
  // Clearing leaves the span unchanged, so the span stays a bound around every set byte rather
  // than an exact one.
  void Clear(uint32_t r) { ClearBit(bits_, r); }
  std::vector<uint8_t>& bits() { return bits_; }
  size_t lo() const { return lo_; }
  size_t hi() const { return hi_; }

  // The summary is taken over [lo, hi) before the bitmap is moved out; as an rvalue member, this
  // leaves the FoundBits spent.
  SearchAnswer Take() && {
    SearchAnswer a;
    a.members = SummarizeMembers(bits_, lo_, hi_);
    a.bitmap = std::move(bits_);
    return a;
  }

 private:
  std::vector<uint8_t> bits_;
  size_t lo_ = SIZE_MAX, hi_ = 0;
};

// The key's bytes at its offset inside a stored record.
std::span<const uint8_t> ValueIn(const KeyInfo& key, std::span<const uint8_t> stored) {
  return stored.subspan(key.offset, key.length);
}

// The log's part of a search: the stale index entries of changed constant
// records are cleared, and the live records whose current value satisfies
// the condition are set.
Status MarkLive(Context& cx, SearchView& v, const KeyInfo& key, const PreparedCondition& c,
                FoundBits& found) {
  const LogDigest& d = *v.digest;
  const std::vector<uint8_t>& changed = d.changed_bits();
  {
    // Index hits for records the log has changed came from their old constant values; ANDing with
    // the inverse of changed_bits removes them. Only the span is read, and changed_bits may be
    // shorter than the bitmap, hence the three-way minimum.
    uint8_t* out = found.bits().data();
    const uint8_t* stale = changed.data();
    const size_t n = std::min({found.hi(), found.bits().size(), changed.size()});
    for (size_t i = found.lo(); i < n; ++i) out[i] = static_cast<uint8_t>(out[i] & ~stale[i]);
  }
  const uint32_t highest = v.stamp.highest;
  if (const KeyValues* kv = d.Values(key.number)) {
    const KeySet& set = kv->set;
    // Pairing x with record 0 and with 0xFFFFFFFF places lower_bound before and after every kept
    // entry of value x; these two serve as lb and ub.
    auto at = [&](const std::vector<uint8_t>& x, uint32_t record) -> StatusOr<ValuePos> {
      return ValuePos{set.lower_bound(KeyItem{std::string(x.begin(), x.end()), record}), &set};
    };
    NX_ASSIGN_OR_RETURN(
        Plan<ValuePos> plan,
        PlanRanges(key, c, ValuePos{set.begin(), &set}, ValuePos{set.end(), &set},
                   [&](const std::vector<uint8_t>& x) { return at(x, 0); },
                   [&](const std::vector<uint8_t>& x) { return at(x, 0xFFFFFFFFu); }));
    for (const Range<ValuePos>& rg : plan.ranges) {
      for (auto it = rg.lo.it; it != rg.hi.it; ++it) {
        // Entries for records past the view's highest record number lie outside the stamp and are
        // skipped.
        if (it->record > highest) continue;
        if (plan.test_each &&
            !TestValue(key, c,
                       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(it->value.data()),
                                                it->value.size())))
          continue;
        found.Set(it->record);
      }
    }
    return Status::Ok();
  }
  // Without kept values for this key, each live record's current value is tested one by one.
  return d.ForEachLiveValue(cx, *v.table, key, highest,
                            [&](uint32_t r, uint32_t, std::span<const uint8_t> x) {
                              if (TestValue(key, c, x)) found.Set(r);
                              return Status::Ok();
                            });
}

}  // namespace

// A shared (network) table re-reads its log header first, so changes made by another process are
// counted.
StatusOr<SabStamp> CurrentStamp(Context& cx, OpenTable& t) {
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, t));
  if (t.network) NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, t));
  NX_RETURN_IF_ERROR(record::SyncLogCache(cx, t));
  SabStamp s;
  s.highest = t.log.highest;
  // log_length is 32 plus 6 bytes per entry, the inverse of SabStamp::entries(): 10 entries give
  // 92, and (92 - 32) / 6 gives 10 back.
  s.log_length = static_cast<uint32_t>(32 + 6ull * t.log.entries());
  s.added = t.log.added;
  s.deleted = t.log.deleted;
  s.modified = t.log.modified;
  s.slot = static_cast<uint8_t>(t.slot);
  s.generation = TableGeneration(t.name, t.generation_watch);
  // With no log, the constant part is the whole table: its count is the highest record number, and
  // the log is empty.
  if (!t.log_present) {
    s.highest = t.const_count;
    s.log_length = 32;
    s.added = s.deleted = s.modified = 0;
  }
  return s;
}

StatusOr<SearchView> OpenView(Context& cx, int handle, const SabStamp* stamp) {
  SearchView v;
  v.handle = handle;
  NX_ASSIGN_OR_RETURN(v.table, table::TableRegistry::Find(cx, handle));
  NX_ASSIGN_OR_RETURN(SabStamp now, CurrentStamp(cx, *v.table));
  v.stamp = now;
  if (stamp != nullptr) {
    // A caller's stamp must come from the same table slot, with neither an older generation nor
    // more log entries or a higher record number than the table has now. Once accepted, it
    // replaces the current stamp, so the search answers as of that state.
    if (stamp->slot != now.slot) return Status(Code::kOperandTablesDiffer);
    if (stamp->generation != now.generation || stamp->entries() > now.entries() ||
        stamp->highest > now.highest)
      return Status(Code::kObsoleteOperand);
    v.stamp = *stamp;
  }
  // The digest covers only the stamp's first entries of the log; with none, there is no digest and
  // the search reads the constant part alone.
  if (v.stamp.entries() > 0) {
    NX_ASSIGN_OR_RETURN(v.digest, GetDigest(cx, *v.table, v.stamp.entries()));
  }
  return v;
}

// Merges constant records and live log records into one record-number order. Before each constant
// record, the live records numbered up to it are visited; constant records the log changed are
// skipped, because their current image comes from the live map. Example: constants 1 to 3, record
// 2 modified and record 4 added in the log, visits 1 (constant), 2 (log), 3 (constant), then 4
// from the final call.
Status ForEachRecord(Context& cx, SearchView& v, const std::vector<uint8_t>* members,
                     const std::function<Status(uint32_t, std::span<const uint8_t>)>& visit) {
  OpenTable& t = *v.table;
  std::vector<uint8_t> stored(t.schema.stored_length());
  record::ConstPartReader constant(t);  // sequential pieces while the members are dense
  // n is capped by the stamp's highest, so a constant record beyond it is never visited.
  const uint32_t n = std::min(t.const_count, v.stamp.highest);
  const auto* live = v.digest ? &v.digest->live() : nullptr;
  auto li = live != nullptr ? live->begin() : std::map<uint32_t, LogDigest::Live>::const_iterator{};
  auto emit_live_up_to = [&](uint32_t limit) -> Status {
    while (live != nullptr && li != live->end() && li->first <= limit) {
      uint32_t r = li->first;
      if (members == nullptr || TestBit(*members, r)) {
        NX_RETURN_IF_ERROR(record::ReadLogImage(cx, t, li->second.slot, stored));
        NX_RETURN_IF_ERROR(visit(r, stored));
      }
      ++li;
    }
    return Status::Ok();
  };
  for (uint32_t r = 1; r <= n; ++r) {
    if (members != nullptr && !TestBit(*members, r)) continue;
    if (v.digest && v.digest->IsChanged(r)) continue;
    NX_RETURN_IF_ERROR(emit_live_up_to(r));
    NX_RETURN_IF_ERROR(constant.Read(cx, r, stored));
    NX_RETURN_IF_ERROR(visit(r, stored));
  }
  // Live records after the last constant one, up to the stamp's highest record number.
  return emit_live_up_to(v.stamp.highest);
}

StatusOr<SearchAnswer> SearchMembers(Context& cx, SearchView& v, const KeyInfo& key,
                                     const PreparedCondition& c,
                                     const std::vector<uint8_t>* restrict) {
  OpenTable& t = *v.table;
  FoundBits found(BitmapSize(v.stamp.highest));
  // An empty condition gives an empty answer without reading anything.
  if (c.empty) return std::move(found).Take();
  const uint32_t n = std::min(t.const_count, v.stamp.highest);

  // Key 0 never needs an index; a field without one is answered by reading records.
  bool scan = key.number != 0 && !key.has_index();
  if (key.has_index() && !t.indexes_valid) return Status(Code::kTableNotIndexed);
  // A tiny restriction of a large table: read its records only.
  if (restrict != nullptr && key.kind == table::ElementKind::kField && n > 1000 &&
      CountBits(*restrict) < n / 1000)
    scan = true;

  // The scan reads current values, log included, and visits only records inside the restriction
  // and up to the stamp's highest, so MarkLive, the restriction pass and the clearing below are
  // not needed. The scan is also chosen for a field key when the table has over 1000 records and
  // the restriction holds fewer than n / 1000: with n = 5000, fewer than 5 records are read
  // directly instead of walking the index.
  if (scan) {
    NX_RETURN_IF_ERROR(ForEachRecord(cx, v, restrict, [&](uint32_t r, std::span<const uint8_t> s) {
      if (TestValue(key, c, ValueIn(key, s))) found.Set(r);
      return Status::Ok();
    }));
    return std::move(found).Take();
  }

  // Key 0: position p stands for record p + 1 of the constant part. The lower bound of record r is
  // position r - 1 and its upper bound is r, capped at n; IN RANGE 2 to 3 with n = 4 gives
  // positions 1 and 2, so records 2 and 3.
  if (key.number == 0) {
    auto pos = [&](const std::vector<uint8_t>& val, bool upper) -> StatusOr<uint32_t> {
      uint32_t r = LoadLe24(val.data());
      uint32_t p = upper ? r : (r == 0 ? 0 : r - 1);
      return std::min(p, n);
    };
    NX_ASSIGN_OR_RETURN(
        Plan<uint32_t> plan,
        PlanRanges(key, c, 0u, n, [&](const std::vector<uint8_t>& x) { return pos(x, false); },
                   [&](const std::vector<uint8_t>& x) { return pos(x, true); }));
    // When entries are tested, the 3-byte value tested is the record number itself.
    uint8_t value[3];
    for (const Range<uint32_t>& rg : plan.ranges) {
      for (uint32_t p = rg.lo; p < rg.hi; ++p) {
        StoreLe24(value, p + 1);
        if (!plan.test_each || TestValue(key, c, value)) found.Set(p + 1);
      }
    }
  } else if (n > 0) {
    NX_ASSIGN_OR_RETURN(IndexKeyReader reader,
                        IndexKeyReader::Open(cx, t.file(FileType::kIndex), key));
    // An index whose entry count differs from the constant part's record count is out of date and
    // refused with -33.
    if (reader.size() != t.const_count) return Status(Code::kTableNotIndexed);
    NX_ASSIGN_OR_RETURN(
        Plan<uint32_t> plan,
        PlanRanges(key, c, 0u, n,
                   [&](const std::vector<uint8_t>& x) { return reader.LowerBound(x); },
                   [&](const std::vector<uint8_t>& x) { return reader.UpperBound(x); }));
    for (const Range<uint32_t>& rg : plan.ranges) {
      // Tested ranges read each entry's value; plain ranges need only the record numbers.
      if (plan.test_each) {
        NX_RETURN_IF_ERROR(reader.ForEachEntry(rg.lo, rg.hi, [&](std::span<const uint8_t> x,
                                                                 uint32_t r) {
          if (TestValue(key, c, x)) found.Set(r);
          return true;
        }));
      } else {
        NX_RETURN_IF_ERROR(reader.ForEachRecno(rg.lo, rg.hi, [&](uint32_t r) { found.Set(r); }));
      }
    }
  }

  // The log is applied after the constant part, so the stale hits it clears include those just set
  // from the index.
  if (v.digest) NX_RETURN_IF_ERROR(MarkLive(cx, v, key, c, found));
  // Bit 0 is never a record.
  found.Clear(0);
  // Only the span can hold set bits; bytes beyond the restriction's length are cleared.
  if (restrict != nullptr) {
    std::vector<uint8_t>& bm = found.bits();
    for (size_t i = found.lo(); i < found.hi(); ++i)
      bm[i] &= i < restrict->size() ? (*restrict)[i] : 0;
  }
  // Bits beyond the highest record number.
  for (uint64_t r = uint64_t{v.stamp.highest} + 1; r < found.bits().size() * 8; ++r)
    found.Clear(static_cast<uint32_t>(r));
  return std::move(found).Take();
}

// The member summary is dropped, for callers that need only the bitmap.
StatusOr<std::vector<uint8_t>> SearchBitmap(Context& cx, SearchView& v, const KeyInfo& key,
                                            const PreparedCondition& c,
                                            const std::vector<uint8_t>* restrict) {
  NX_ASSIGN_OR_RETURN(SearchAnswer a, SearchMembers(cx, v, key, c, restrict));
  return std::move(a.bitmap);
}

}  // namespace nx::query
