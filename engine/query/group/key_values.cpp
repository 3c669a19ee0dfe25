/*
 * Streams a key's values over a record set's members, either from the key's index merged with the
 * log's live values or from the records themselves. LoadMembers turns a record-set operand into
 * its handle, stamp and bitmap, and CheckReadableKey vets the key. ForEachKeyValue takes the
 * IndexValues path whenever the key has an index; otherwise it reads the records and, when order
 * is asked for, sorts their values with a RowSorter.
 */
#include "engine/query/group/key_values.h"

#include <algorithm>
#include <numeric>

#include "engine/query/index/index_file.h"
#include "engine/query/results/content.h"
#include "engine/query/sort/row_sorter.h"
#include "engine/table/table_files.h"

namespace nx::query {

namespace {

// The constant part's values from the index merged with the log's live members.
Status IndexValues(Context& cx, SearchView& v, const KeyInfo& key,
                   const std::vector<uint8_t>& members, const ValueVisit& visit) {
  OpenTable& t = *v.table;
  const uint32_t len = key.length;
  // The live members' values, ascending (the live records are held in memory
  // by the log digest already).
  std::vector<uint8_t> live;
  if (v.digest) {
    NX_RETURN_IF_ERROR(v.digest->ForEachLiveValue(
        cx, t, key, v.stamp.highest, [&](uint32_t r, uint32_t, std::span<const uint8_t> x) {
          if (TestBit(members, r)) live.insert(live.end(), x.begin(), x.end());
          return Status::Ok();
        }));
  }
  // Live values are packed back to back, len bytes each; a permutation of indices, sorted by value
  // order, leaves them in place.
  const size_t live_count = len == 0 ? 0 : live.size() / len;
  std::vector<uint32_t> order(live_count);
  std::iota(order.begin(), order.end(), 0u);
  auto at = [&](uint32_t i) { return std::span<const uint8_t>(live.data() + size_t{i} * len, len); };
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return CompareKeys(key, at(a), at(b)) < 0; });
  size_t li = 0;
  // Index entries are kept only up to n, the smaller of the constant part's record count and the
  // stamp's highest record number.
  const uint32_t n = std::min(t.const_count, v.stamp.highest);
  if (n > 0) {
    NX_ASSIGN_OR_RETURN(IndexKeyReader reader,
                        IndexKeyReader::Open(cx, t.file(table::FileType::kIndex), key));
    // An index whose entry count differs from the constant part's record count gives
    // kTableNotIndexed.
    if (reader.size() != t.const_count) return Status(Code::kTableNotIndexed);
    // The entry callback can only say stop or go on, so a failing visit's status is kept here and
    // returned after the walk.
    Status failed;
    NX_RETURN_IF_ERROR(reader.ForEachEntry(0, reader.size(), [&](std::span<const uint8_t> x,
                                                                 uint32_t r) {
      // Members the log has changed are skipped here; their current values come through the live
      // list instead.
      if (r > n || !TestBit(members, r) || (v.digest && v.digest->IsChanged(r))) return true;
      // Merge step: live values strictly below the index value go first, so on a tie the index
      // value comes before equal live ones.
      while (li < live_count && CompareKeys(key, at(order[li]), x) < 0) {
        failed = visit(at(order[li++]));
        if (!failed.ok()) return false;
      }
      failed = visit(x);
      return failed.ok();
    }));
    NX_RETURN_IF_ERROR(failed);
  }
  while (li < live_count) NX_RETURN_IF_ERROR(visit(at(order[li++])));
  return Status::Ok();
}

}  // namespace

StatusOr<MemberSource> LoadMembers(Context& cx, void* source) {
  if (source == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord src(source);
  if (src.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
  if (!src.has_content()) return Status(Code::kSabNotResults);
  MemberSource m;
  m.handle = src.table();
  m.stamp = src.stamp();
  m.count = std::max(0, src.count());
  NX_ASSIGN_OR_RETURN(m.members, LoadContent(cx, src));
  return m;
}

Status CheckReadableKey(const SearchView& v, const KeyInfo& key) {
  // A negative key number passes only for a field element; any other kind gives kNotAKey.
  if (key.number < 0 && key.kind != table::ElementKind::kField) return Status(Code::kNotAKey);
  if (key.has_index() && !v.table->indexes_valid) return Status(Code::kTableNotIndexed);
  return Status::Ok();
}

Status ForEachKeyValue(Context& cx, SearchView& v, const KeyInfo& key,
                       const std::vector<uint8_t>& members, bool ordered,
                       const ValueVisit& visit) {
  NX_RETURN_IF_ERROR(CheckReadableKey(v, key));
  // The index path yields ascending values whatever ordered says.
  if (key.has_index()) return IndexValues(cx, v, key, members, visit);
  auto value_of = [&](std::span<const uint8_t> stored) {
    return stored.subspan(key.offset, key.length);
  };
  // Records come in record-number order, which is the value order of key 0.
  if (!ordered || key.number == 0) {
    return ForEachRecord(cx, v, &members, [&](uint32_t, std::span<const uint8_t> s) {
      return visit(value_of(s));
    });
  }
  RowSorter sorter(cx, key.length, [&key](const uint8_t* a, const uint8_t* b) {
    return CompareKeys(key, std::span<const uint8_t>(a, key.length),
                       std::span<const uint8_t>(b, key.length)) < 0;
  });
  NX_RETURN_IF_ERROR(ForEachRecord(cx, v, &members, [&](uint32_t, std::span<const uint8_t> s) {
    return sorter.Add(value_of(s));
  }));
  return sorter.Finish([&](const uint8_t* x) {
    return visit(std::span<const uint8_t>(x, key.length));
  });
}

}  // namespace nx::query
