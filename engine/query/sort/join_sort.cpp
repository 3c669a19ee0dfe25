/*
 * SortJoin and DistinctJoin turn a join result into a new join result of the same tables. Each
 * join row becomes a sort row: its projected columns, read by FeedRows, followed by its 4-byte
 * references. RowSorter orders these rows, only the references go on to a RowSpool, and Store
 * writes them as the result. SortJoin orders by key elements (a negative number means descending)
 * or by a caller's comparison. DistinctJoin groups rows with equal projections and keeps either
 * the first row of each group or, when counting, every row of the groups whose size lies between
 * the minimum and the maximum.
 */
#include "engine/query/sort/join_sort.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/index/key_info.h"
#include "engine/query/join/join_record.h"
#include "engine/query/join/row_spool.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/results/cursor.h"
#include "engine/query/results/join_rows.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/sort/row_sorter.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// SortJoin ignores keys past this count.
constexpr int kMaxSortKeys = 63;
// Upper bound in bytes on one sort row, projection plus references.
constexpr uint64_t kMaxSortRow = 2000000;
constexpr uint32_t kPieceBytes = 65536;

struct JoinKey {
  KeyInfo info;
  bool descending = false;
  // Keys are packed in the order given, so each offset is the sum of the earlier key lengths.
  uint32_t at = 0;  // offset in the sort row
};

// Feeds |sorter| one sort row per source row: the projected columns of |s|
// followed by the row's references. Reads the references in pieces.
Status FeedRows(Context& cx, const ResultRecord& src, const OpenState& s, uint32_t tables,
                RowSorter& sorter) {
  const uint32_t ref_length = tables * 4;
  const uint32_t row_length = s.row_length + ref_length;
  const uint64_t total = static_cast<uint64_t>(std::max(0, src.count()));
  // Rows per piece are chosen so that neither the reference buffer nor the projection buffer
  // exceeds 64 KiB. For example, 3 tables (12-byte references) and a 100-byte projection give 655
  // rows. A single row longer than that still gives a piece of one row.
  const uint64_t piece = std::max<uint64_t>(1, kPieceBytes / std::max(ref_length, s.row_length));
  ContentReader reader(cx);
  NX_RETURN_IF_ERROR(reader.Open(src));
  std::vector<uint8_t> refs, cut, row(row_length);
  for (uint64_t done = 0; done < total;) {
    const uint64_t n = std::min(piece, total - done);
    refs.assign(n * ref_length, 0);
    NX_RETURN_IF_ERROR(reader.Read(refs));
    cut.assign(n * s.row_length, 0);
    NX_RETURN_IF_ERROR(CutJoinRows(cx, s, refs, n, cut.data()));
    for (uint64_t i = 0; i < n; ++i) {
      // Sort row layout: projection at offset 0, references at offset s.row_length.
      std::memcpy(row.data(), cut.data() + i * s.row_length, s.row_length);
      std::memcpy(row.data() + s.row_length, refs.data() + i * ref_length, ref_length);
      NX_RETURN_IF_ERROR(sorter.Add(row));
    }
    done += n;
  }
  return Status::Ok();
}

// Stores |rows| as the join result; a result that is the source gives up
// the source's content first.
Status Store(Context& cx, void* result, const ResultRecord& src,
             const std::vector<int>& handles, bool sorted, RowSpool& rows) {
  NX_ASSIGN_OR_RETURN(uint64_t length, CheckJoinTables(cx, handles));
  // When the result aliases the source, its content is cleared first, so StoreJoin writes into an
  // empty record.
  if (result == src.bytes()) ClearResult(cx, result);
  NX_RETURN_IF_ERROR(StoreJoin(cx, result, handles, length, kNoOrder, false, rows));
  if (sorted) {
    ResultRecord r(result);
    // The sorted flag is OR-ed into the kind byte after StoreJoin has filled the record.
    r.bytes()[kSabOffKind] = static_cast<uint8_t>(r.bytes()[kSabOffKind] | kSortedBit);
  }
  return Status::Ok();
}

}  // namespace

Status SortJoin(Context& cx, void* result, ResultRecord& src, const int16_t* keys, int count,
                SortCompare compare, void* user) {
  NX_RETURN_IF_ERROR(CheckJoin(src));
  const std::vector<int> handles = JoinHandles(src);
  const uint32_t tables = static_cast<uint32_t>(handles.size());
  std::vector<const OpenTable*> open;
  // Elements are numbered across the join: each table takes one slot for its record number
  // followed by its fields. For example, tables with 3 and 5 fields give base {0,4}, so element 6
  // is field 2 of the second table.
  std::vector<int> base;  // element number of each table's record-number slot
  int next = 0;
  for (int h : handles) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    open.push_back(t);
    base.push_back(next);
    next += static_cast<int>(t->schema.fields.size()) + 1;
  }
  count = std::min(count, kMaxSortKeys);
  std::vector<JoinKey> list;
  std::vector<uint16_t> projection;
  uint64_t at = 0;
  for (int i = 0; i < count; ++i) {
    // A key number of 0 maps to a record-number slot and is rejected below.
    const int n = keys[i] < 0 ? -keys[i] : keys[i];
    if (n >= next) return Status(Code::kInvalidKeyNumber);
    const size_t pos =
        static_cast<size_t>(std::upper_bound(base.begin(), base.end(), n) - base.begin()) - 1;
    const int local = n - base[pos];
    if (local == 0) return Status(Code::kInvalidKeyNumber);
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(open[pos]->schema, open[pos]->crypto_token, local));
    if (k.kind != table::ElementKind::kField) return Status(Code::kInvalidKeyNumber);
    if (k.length > kMaxKeyLength) return Status(Code::kKeyElementTooLong);
    list.push_back({k, keys[i] < 0, static_cast<uint32_t>(at)});
    projection.push_back(static_cast<uint16_t>(n));
    at += k.length;
  }
  // Checks the total sort row length: all key lengths plus 4 bytes per table.
  if (at + uint64_t{tables} * 4 > kMaxSortRow) return Status(Code::kKeyElementTooLong);
  OpenState s;
  NX_RETURN_IF_ERROR(JoinProjection(cx, s, handles, 0, projection.data(),
                                    static_cast<int>(projection.size())));
  const uint32_t ref_at = s.row_length;
  RowSorter::Less less;
  if (compare != nullptr) {
    less = [compare, user](const uint8_t* a, const uint8_t* b) {
      // The caller's comparison sees whole sort rows, and only the sign of its result, taken as
      // int16, counts.
      return static_cast<int16_t>(compare(a, b, user)) < 0;
    };
  } else {
    // Rows whose keys all tie are ordered by their references, ascending unless the last key is
    // descending, so no two distinct rows compare equal.
    const bool last_descending = !list.empty() && list.back().descending;
    less = [&list, ref_at, tables, last_descending](const uint8_t* a, const uint8_t* b) {
      for (const JoinKey& k : list) {
        int c = CompareKeys(k.info, std::span<const uint8_t>(a + k.at, k.info.length),
                            std::span<const uint8_t>(b + k.at, k.info.length));
        if (c != 0) return k.descending ? c > 0 : c < 0;
      }
      for (uint32_t i = 0; i < tables; ++i) {
        const uint32_t x = LoadLe32(a + ref_at + 4 * i), y = LoadLe32(b + ref_at + 4 * i);
        if (x != y) return last_descending ? x > y : x < y;
      }
      return false;
    };
  }
  RowSorter sorter(cx, ref_at + tables * 4, less);
  NX_RETURN_IF_ERROR(FeedRows(cx, src, s, tables, sorter));
  RowSpool rows(cx, tables * 4);
  // Only the references, found at ref_at in each sorted row, reach the spool.
  NX_RETURN_IF_ERROR(sorter.Finish([&](const uint8_t* x) { return rows.Add(x + ref_at); }));
  NX_RETURN_IF_ERROR(rows.Flush());
  return Store(cx, result, src, handles, true, rows);
}

Status DistinctJoin(Context& cx, void* result, ResultRecord& src, const uint16_t* elements,
                    int count, bool by_count, int64_t minimum, int64_t maximum) {
  NX_RETURN_IF_ERROR(CheckJoin(src));
  const std::vector<int> handles = JoinHandles(src);
  const uint32_t tables = static_cast<uint32_t>(handles.size());
  OpenState s;
  if (elements == nullptr || count <= 0) {
    // With no elements given, every column is projected except the record-number columns, so
    // distinct rows are rows with equal data.
    NX_RETURN_IF_ERROR(JoinProjection(cx, s, handles, open_mode::kNoRecnoColumn, nullptr, 0));
  } else {
    NX_RETURN_IF_ERROR(JoinProjection(cx, s, handles, 0, elements, count));
  }
  const uint32_t plen = s.row_length;
  if (uint64_t{plen} + uint64_t{tables} * 4 > kMaxSortRow) return Status(Code::kRecordTooLong);
  RowSorter sorter(cx, plen + tables * 4, [plen](const uint8_t* a, const uint8_t* b) {
    // Only the projection is compared, so references never split a group of equal projections.
    return std::memcmp(a, b, plen) < 0;
  });
  NX_RETURN_IF_ERROR(FeedRows(cx, src, s, tables, sorter));
  // Runs of equal projections. Counting keeps a run's rows until the run's
  // length is known: the first 64 KiB in memory, the rest in a spool of
  // their own, so a long run never has to fit in memory.
  const uint32_t ref_length = tables * 4;
  RowSpool rows(cx, ref_length), rest(cx, ref_length);
  std::vector<uint8_t> prev(plen), head;
  int64_t run_length = 0;
  // Closing a run emits its held references (memory part first, then the spooled rest) only when
  // counting and the run length lies within [minimum, maximum]. Every run resets the held rows.
  auto close_run = [&]() -> Status {
    if (by_count && run_length >= minimum && run_length <= maximum) {
      for (size_t i = 0; i < head.size(); i += ref_length) NX_RETURN_IF_ERROR(rows.Add(head.data() + i));
      if (rest.rows() > 0) {
        NX_RETURN_IF_ERROR(rest.Flush());
        SpoolReader reader(rest, 0, rest.rows());
        NX_RETURN_IF_ERROR(reader.Start());
        while (!reader.done()) {
          NX_RETURN_IF_ERROR(rows.Add(reader.row()));
          NX_RETURN_IF_ERROR(reader.Advance());
        }
      }
    }
    head.clear();
    rest.Clear();
    run_length = 0;
    return Status::Ok();
  };
  NX_RETURN_IF_ERROR(sorter.Finish([&](const uint8_t* x) -> Status {
    // A projection that differs from the previous one ends the current run.
    if (run_length > 0 && std::memcmp(prev.data(), x, plen) != 0) NX_RETURN_IF_ERROR(close_run());
    if (run_length == 0) {
      std::memcpy(prev.data(), x, plen);
      // Without counting, the first row of each run is kept and the rest are dropped.
      if (!by_count) NX_RETURN_IF_ERROR(rows.Add(x + plen));
    }
    ++run_length;
    // A run longer than the maximum is dropped whole: its rows need not wait.
    if (by_count && run_length <= maximum) {
      // The first 64 KiB of a run's references are held in head, which is 16384 rows for a 4-byte
      // reference. Later rows go to rest.
      if (head.size() < kPieceBytes) head.insert(head.end(), x + plen, x + plen + ref_length);
      else NX_RETURN_IF_ERROR(rest.Add(x + plen));
    }
    return Status::Ok();
  }));
  // The last run is closed only here, after the sorter has finished. With no rows, nothing is
  // emitted.
  NX_RETURN_IF_ERROR(close_run());
  NX_RETURN_IF_ERROR(rows.Flush());
  return Store(cx, result, src, handles, false, rows);
}

}  // namespace nx::query
