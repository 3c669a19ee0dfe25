/*
 * Orders result records. SortResults sends value lists to an in-memory stable sort, joins to
 * SortJoin, and record sets through a key list and then either the index path or the row path,
 * both ending as 4-byte references. DistinctResults builds one row per member (a 24-bit record
 * number followed by the projected bytes), sorts the rows with RowSorter, and turns each run of
 * equal projections into bits of a record-set bitmap. Fill writes every result record, and only
 * stores the count once the content is stored.
 */
#include "engine/query/sort/sort.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/base/byte_order.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/key_info.h"
#include "engine/query/results/content.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/search/search.h"
#include "engine/query/sort/join_sort.h"
#include "engine/query/sort/row_sorter.h"
#include "engine/record/record_store.h"
#include "engine/table/table_files.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// Keys past the 63rd are ignored, because count is cut to this before the loop.
constexpr int kMaxSortKeys = 63;
// This is the limit on the summed key widths for a sort, and on the projection plus 3 for
// distinct.
constexpr uint32_t kMaxSortRow = 2000000;
// The automatic index path needs at least this many members in the source.
constexpr int32_t kIndexPathMinimum = 301;

struct SortKey {
  KeyInfo info;
  bool descending = false;
  uint32_t at = 0;  // offset in the sort row
};

// Fills the result record; on failure leaves it zero.
Status Fill(Context& cx, void* result, bool aliased, uint8_t kind, int16_t table, int16_t key,
            const SabStamp& stamp, uint32_t item_length, std::vector<uint8_t> bytes,
            int64_t count) {
  // When the result is the source record, ClearResult runs on it first. Each caller has already
  // loaded the source content into its own buffer by then.
  if (aliased) ClearResult(cx, result);
  ResultRecord r(result);
  r.Zero();
  r.set_table(table);
  r.set_key(key);
  r.set_stamp(stamp);
  r.set_stored_item_length(item_length);
  r.set_kind(kind, kStorageNone);
  Status s = StoreContent(cx, r, std::move(bytes));
  // The record is zeroed again, so a failed store never leaves a typed record with no content.
  if (!s.ok()) {
    r.Zero();
    return s;
  }
  r.set_count(count);
  return Status::Ok();
}

record::LogSnapshot SnapshotOf(const SabStamp& st) {
  record::LogSnapshot snap;
  snap.highest = st.highest;
  snap.entries = st.entries();
  return snap;
}

// Keys are compared in list order and a descending key negates its result. Rows equal in every key
// are compared by their little-endian 32-bit references as unsigned numbers, negated when the last
// key is descending. For keys {-3, 5} the tie order is ascending; for {5, -3} it is descending.
int CompareRows(const std::vector<SortKey>& keys, uint32_t ref_at, const uint8_t* a,
                const uint8_t* b) {
  for (const SortKey& k : keys) {
    int c = CompareKeys(k.info, std::span<const uint8_t>(a + k.at, k.info.length),
                        std::span<const uint8_t>(b + k.at, k.info.length));
    if (c != 0) return k.descending ? -c : c;
  }
  uint32_t ra = LoadLe32(a + ref_at), rb = LoadLe32(b + ref_at);
  int c = ra < rb ? -1 : ra > rb ? 1 : 0;
  return keys.empty() || !keys.back().descending ? c : -c;
}

// The row path: every member's sort row through the external sort.
StatusOr<std::vector<uint8_t>> SortByRows(Context& cx, int handle, const SabStamp& stamp,
                                          const std::vector<uint8_t>& members,
                                          const std::vector<SortKey>& keys, uint32_t ref_at,
                                          SortCompare compare, void* user) {
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
  const record::LogSnapshot snap = SnapshotOf(stamp);
  // A row is the key values at their `at` offsets followed by the 4-byte reference; ref_at is the
  // summed key widths.
  const uint32_t row_length = ref_at + 4;
  RowSorter::Less less;
  if (compare != nullptr) {
    less = [compare, user](const uint8_t* a, const uint8_t* b) {
      // The caller's result is cut to 16 bits before its sign is tested, so 65536 counts as 0 (not
      // less) and 32768 counts as negative.
      return static_cast<int16_t>(compare(a, b, user)) < 0;
    };
  } else {
    // The keys are captured by reference; they outlive the sorter, which is finished inside this
    // function.
    less = [&keys, ref_at](const uint8_t* a, const uint8_t* b) {
      return CompareRows(keys, ref_at, a, b) < 0;
    };
  }
  RowSorter sorter(cx, row_length, less);
  std::vector<uint8_t> row(row_length);
  // One row buffer is reused for every record, because Add copies the row.
  NX_RETURN_IF_ERROR(ForEachRecord(cx, v, &members, [&](uint32_t r, std::span<const uint8_t> s) {
    for (const SortKey& k : keys) std::memcpy(row.data() + k.at, s.data() + k.info.offset, k.info.length);
    // The reference comes from HandleFromRecno under the stamp's log snapshot, so it follows the
    // same state that the view was opened with.
    NX_ASSIGN_OR_RETURN(uint32_t ref, record::HandleFromRecno(cx, handle, r, &snap));
    StoreLe32(row.data() + ref_at, ref);
    return sorter.Add(row);
  }));
  std::vector<uint8_t> refs;
  refs.reserve(sorter.rows() * 4);
  NX_RETURN_IF_ERROR(sorter.Finish([&](const uint8_t* x) {
    // Only the reference part of each sorted row is kept; the result is a record list of 4-byte
    // items.
    refs.insert(refs.end(), x + ref_at, x + ref_at + 4);
    return Status::Ok();
  }));
  return refs;
}

// The index path: the sole key's index in value order, merged with the log's
// live members.
StatusOr<std::vector<uint8_t>> SortByIndex(Context& cx, int handle, const SabStamp& stamp,
                                           const std::vector<uint8_t>& members,
                                           const SortKey& key) {
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
  OpenTable& t = *v.table;
  const KeyInfo& k = key.info;
  // A record number past the end of the bitmap counts as a non-member.
  auto member = [&](uint32_t r) { return r / 8 < members.size() && ((members[r / 8] >> (r % 8)) & 1); };
  // The log's live members: (value, handle), in value order then handle.
  struct Live {
    std::vector<uint8_t> value;
    uint32_t ref;
  };
  std::vector<Live> live;
  // Without a digest, live stays empty and only the index entries are walked.
  if (v.digest) {
    NX_RETURN_IF_ERROR(v.digest->ForEachLiveValue(
        cx, t, k, stamp.highest, [&](uint32_t r, uint32_t slot, std::span<const uint8_t> x) {
          // Live members are tagged with kDiffMark on their slot, and are later placed among the
          // index entries by value.
          if (member(r)) live.push_back({std::vector<uint8_t>(x.begin(), x.end()), slot | kDiffMark});
          return Status::Ok();
        }));
    std::stable_sort(live.begin(), live.end(), [&](const Live& a, const Live& b) {
      int c = CompareKeys(k, a.value, b.value);
      return c != 0 ? c < 0 : a.ref < b.ref;
    });
  }
  std::vector<uint8_t> refs;
  size_t li = 0;
  auto put = [&](uint32_t ref) {
    uint8_t b[4];
    StoreLe32(b, ref);
    refs.insert(refs.end(), b, b + 4);
  };
  // Only records that are both in the constant part and within the stamp's highest number can come
  // from the index.
  const uint32_t n = std::min(t.const_count, stamp.highest);
  if (n > 0) {
    NX_ASSIGN_OR_RETURN(IndexKeyReader reader,
                        IndexKeyReader::Open(cx, t.file(table::FileType::kIndex), k));
    // The index must list every constant record; otherwise the walk would miss some, so the call
    // fails with kTableNotIndexed.
    if (reader.size() != t.const_count) return Status(Code::kTableNotIndexed);
    NX_RETURN_IF_ERROR(reader.ForEachEntry(0, reader.size(), [&](std::span<const uint8_t> x, uint32_t r) {
      // Entries past n, non-members, and records the digest marks as changed are skipped; a
      // changed record's current value, if it is a member, comes from live instead.
      if (r > n || !member(r) || (v.digest && v.digest->IsChanged(r))) return true;
      while (li < live.size() && CompareKeys(k, live[li].value, x) < 0) put(live[li++].ref);
      put(r);
      return true;
    }));
  }
  while (li < live.size()) put(live[li++].ref);
  // Descending reverses the whole list of 4-byte entries in place, including the tie order. With
  // entries A, B, C, the step i=0, j=3 swaps A and C, and the loop stops at i=1, j=2.
  if (key.descending) {
    for (size_t i = 0, j = refs.size() / 4; i + 1 < j; ++i, --j)
      for (int b = 0; b < 4; ++b) std::swap(refs[i * 4 + b], refs[(j - 1) * 4 + b]);
  }
  return refs;
}

Status SortValueList(Context& cx, void* result, ResultRecord& src, SortCompare compare,
                     void* user) {
  NX_ASSIGN_OR_RETURN(uint32_t len, ItemLength(cx, src));
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, src.table()));
  NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(t->schema, t->crypto_token, src.key()));
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> values, LoadContent(cx, src));
  // A negative count is taken as 0. The content is cut or padded to count items of len bytes each.
  const size_t n = static_cast<size_t>(std::max(0, src.count()));
  values.resize(n * len);
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  auto at = [&](uint32_t i) { return values.data() + size_t{i} * len; };
  // Indices are stable-sorted, so equal values keep their order in the list. Without a caller's
  // comparison, CompareKeys uses the key's own length from the start of each item.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (compare != nullptr) return static_cast<int16_t>(compare(at(a), at(b), user)) < 0;
    return CompareKeys(k, std::span<const uint8_t>(at(a), k.length),
                       std::span<const uint8_t>(at(b), k.length)) < 0;
  });
  std::vector<uint8_t> out(values.size());
  for (size_t i = 0; i < n; ++i) std::memcpy(out.data() + i * len, at(order[i]), len);
  SabStamp stamp = src.stamp();
  // The result stays a value list with the source's table, key and stamp, and may be the source
  // record itself.
  return Fill(cx, result, result == src.bytes(), kKindValueList, src.table(), src.key(), stamp,
              len, std::move(out), static_cast<int64_t>(n));
}

}  // namespace

Status SortResults(Context& cx, void* result, void* source, const int16_t* keys, int count,
                   SortCompare compare, void* user, SortPath path) {
  if (result == nullptr || source == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord src(source);
  // A value list may be sorted without keys; every other kind needs at least one.
  if (src.kind() != kKindValueList && (keys == nullptr || count <= 0))
    return Status(Code::kInvalidOperand);
  if (src.kind() == kKindValueList) {
    if (!src.has_content()) return Status(Code::kSabNotResults);
    return SortValueList(cx, result, src, compare, user);
  }
  // Joins are handed over before the content check and the key parsing below.
  if (src.kind() == kKindJoin) return SortJoin(cx, result, src, keys, count, compare, user);
  if (src.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
  if (!src.has_content()) return Status(Code::kSabNotResults);
  const int handle = src.table();
  const SabStamp stamp = src.stamp();
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  count = std::min(count, kMaxSortKeys);
  std::vector<SortKey> list;
  uint32_t at = 0;
  for (int i = 0; i < count; ++i) {
    // The absolute value gives the element number; out-of-range numbers, including 0, fail with
    // kInvalidKeyNumber.
    int n = keys[i] < 0 ? -keys[i] : keys[i];
    if (n < 1 || static_cast<size_t>(n) > t->schema.element_count())
      return Status(Code::kInvalidKeyNumber);
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(t->schema, t->crypto_token, n));
    // A group or substring key is accepted only when it is the single key requested.
    if (k.kind != table::ElementKind::kField && count > 1) return Status(Code::kInvalidKeyNumber);
    list.push_back({k, keys[i] < 0, at});
    at += k.length;
    // The check runs on the running width. Three 800,000-byte keys fail at the third, when the sum
    // reaches 2,400,000.
    if (at > kMaxSortRow) return Status(Code::kKeyElementTooLong);
    // The list is cut after a key for which k.unique() holds, so the keys after it are dropped.
    if (k.unique()) break;
  }
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> members, LoadContent(cx, src));
  const int32_t members_count = src.count();

  bool by_index = false;
  // A forced index path fails with kInvalidOperand unless there is one indexed key and no caller's
  // comparison.
  if (path == SortPath::kIndex) {
    by_index = list.size() == 1 && list[0].info.has_index() && compare == nullptr;
    if (!by_index) return Status(Code::kInvalidOperand);
  } else if (path == SortPath::kAuto && list.size() == 1 && compare == nullptr &&
             list[0].info.has_index() && t->indexes_valid) {
    const KeyInfo& k = list[0].info;
    if (k.kind != table::ElementKind::kField) {
      by_index = true;
    } else {
      // Field keys also need at most kMaxKeyLength bytes, at least 301 members, and ten times the
      // members exceeding highest minus deleted. With highest 5000 and deleted 0, 400 members give
      // 4000, so the row path is taken; 600 members give 6000, so the index path is taken.
      by_index = k.length <= kMaxKeyLength && members_count >= kIndexPathMinimum &&
                 static_cast<uint64_t>(members_count) * 10 > stamp.highest - std::min(stamp.highest, stamp.deleted);
    }
  }
  std::vector<uint8_t> refs;
  if (by_index) {
    // A forced index path still needs valid indexes.
    if (!t->indexes_valid) return Status(Code::kTableNotIndexed);
    NX_ASSIGN_OR_RETURN(refs, SortByIndex(cx, handle, stamp, members, list[0]));
  } else {
    NX_ASSIGN_OR_RETURN(refs, SortByRows(cx, handle, stamp, members, list, at, compare, user));
  }
  int64_t n = static_cast<int64_t>(refs.size() / 4);
  // The result records the first key as given, including the sign that marks it descending.
  int16_t first_key = keys[0];
  return Fill(cx, result, result == source, kKindRecordList, static_cast<int16_t>(handle),
              first_key, stamp, 4, std::move(refs), n);
}

Status DistinctResults(Context& cx, void* result, void* source, const uint16_t* elements,
                       int count, bool by_count, int64_t minimum, int64_t maximum) {
  // Unlike sorting, distinct refuses a result that is the source record.
  if (result == nullptr || source == nullptr || result == source)
    return Status(Code::kInvalidOperand);
  if (by_count) {
    if (minimum < 1 || maximum < 0 || maximum < minimum) return Status(Code::kInvalidOperand);
    // The upper bound of a count range is capped at 16,777,214 rows per run.
    maximum = std::min<int64_t>(maximum, 16777214);
  }
  ResultRecord src(source);
  if (src.kind() == kKindJoin)
    return DistinctJoin(cx, result, src, elements, count, by_count, minimum, maximum);
  if (src.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
  if (!src.has_content()) return Status(Code::kSabNotResults);
  const int handle = src.table();
  const SabStamp stamp = src.stamp();
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  const auto& fields = t->schema.fields;
  struct Part {
    uint32_t source, width;
  };
  std::vector<Part> parts;
  if (elements == nullptr || count <= 0) {
    // Field bytes are read 3 bytes past the schema offset in the record span; element 0 takes the
    // span's first 3 bytes, which is the record number.
    for (const auto& f : fields) parts.push_back({f.offset + 3, f.width});
  } else {
    // An explicit list of more than 4095 elements fails with kTooManyFields.
    if (count > 4095) return Status(Code::kTooManyFields);
    for (int i = 0; i < count; ++i) {
      uint16_t n = elements[i];
      if (n > fields.size()) return Status(Code::kInvalidKeyNumber);
      if (n == 0) parts.push_back({0, 3});  // the record number
      else parts.push_back({fields[n - 1u].offset + 3, fields[n - 1u].width});
    }
  }
  uint32_t plen = 0;
  for (const Part& p : parts) plen += p.width;
  if (plen + 3 > kMaxSortRow) return Status(Code::kRecordTooLong);
  const uint32_t row_length = plen + 3;
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> members, LoadContent(cx, src));
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
  // Only the projection is compared. The sort is stable, so within a run the rows keep the order
  // in which ForEachRecord visited them.
  RowSorter sorter(cx, row_length, [plen](const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a + 3, b + 3, plen) < 0;
  });
  std::vector<uint8_t> row(row_length);
  NX_RETURN_IF_ERROR(ForEachRecord(cx, v, &members, [&](uint32_t r, std::span<const uint8_t> s) {
    // Each row carries its record number in the first 3 bytes, little-endian, ahead of the
    // projection.
    StoreLe24(row.data(), r);
    uint32_t at = 3;
    for (const Part& p : parts) {
      std::memcpy(row.data() + at, s.data() + p.source, p.width);
      at += p.width;
    }
    return sorter.Add(row);
  }));
  // The bitmap has bits 0 to highest. Highest 440 gives 56 bytes, which is bits 0 to 447.
  std::vector<uint8_t> bm((static_cast<size_t>(stamp.highest) + 8) / 8, 0);
  std::vector<uint8_t> prev;
  std::vector<uint32_t> run;
  // Without by_count, the first row of each run is kept. With by_count, every row is kept when the
  // run length lies in [minimum, maximum]; for range 2..2, a run of 3 keeps nothing.
  auto close_run = [&]() {
    if (run.empty()) return;
    int64_t len = static_cast<int64_t>(run.size());
    if (!by_count) {
      bm[run[0] / 8] = static_cast<uint8_t>(bm[run[0] / 8] | (1u << (run[0] % 8)));
    } else if (len >= minimum && len <= maximum) {
      for (uint32_t r : run) bm[r / 8] = static_cast<uint8_t>(bm[r / 8] | (1u << (r % 8)));
    }
    run.clear();
  };
  NX_RETURN_IF_ERROR(sorter.Finish([&](const uint8_t* x) {
    // A run ends as soon as the next row's projection differs from the previous row's.
    if (!run.empty() && std::memcmp(prev.data(), x + 3, plen) != 0) close_run();
    prev.assign(x + 3, x + 3 + plen);
    run.push_back(LoadLe24(x));
    return Status::Ok();
  }));
  // The last run has no following row to close it.
  close_run();
  uint64_t n = CountMembers(bm.data(), bm.size());
  // The result is a bitmap record set with item length 0, and its count comes from counting the
  // set bits.
  return Fill(cx, result, false, kKindRecordSet, static_cast<int16_t>(handle), src.key(), stamp, 0,
              std::move(bm), static_cast<int64_t>(n));
}

}  // namespace nx::query
