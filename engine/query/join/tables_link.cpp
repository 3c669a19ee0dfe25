/*
 * Extends an n-table join by one table. Both joins' rows are sorted into RowSpools by their
 * reference to the shared table, and MergeLists pairs rows whose references are equal. Each pair
 * becomes the first join's row with the second join's other reference appended, giving rows of n+1
 * four-byte references. StoreJoin stores these rows with the extended handle list, and the result
 * record is overwritten only after that succeeds.
 */
#include "engine/query/join/tables_link.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/query/join/join_record.h"
#include "engine/query/join/merge.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/sort/row_sorter.h"

namespace nx::query {

namespace {

// The rows of |join| sorted by the reference in column |col| (stable).
Status SortedByColumn(Context& cx, const ResultRecord& join, int col, RowSpool& out) {
  const uint32_t width = out.row_length();
  // Columns are 4-byte little-endian references, so column col starts at byte col*4.
  const uint32_t at = static_cast<uint32_t>(col) * 4;
  RowSorter sorter(cx, width, [at](const uint8_t* x, const uint8_t* y) {
    return LoadLe32(x + at) < LoadLe32(y + at);
  });
  ContentReader content(cx);
  NX_RETURN_IF_ERROR(content.Open(join));
  // A negative member count is read as zero items.
  ItemReader items(content, width, static_cast<uint64_t>(std::max(0, join.count())));
  NX_RETURN_IF_ERROR(items.Start());
  while (!items.done()) {
    NX_RETURN_IF_ERROR(sorter.Add(items.item()));
    NX_RETURN_IF_ERROR(items.Advance());
  }
  NX_RETURN_IF_ERROR(sorter.Finish([&](const uint8_t* x) { return out.Add(x); }));
  // Flushed because RowSpool::Read refuses rows still pending, and MergeLists reads both spools
  // back.
  return out.Flush();
}

}  // namespace

Status TablesLink(Context& cx, void* result, void* first, void* second, int ordering, int flags) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  const bool aliased = result == first || result == second;
  if (!aliased) ResultRecord(result).Zero();
  if (first == nullptr || second == nullptr || first == second) return Status(Code::kInvalidOperand);
  ResultRecord j1(first), j2(second);
  if (j1.kind() != kKindJoin || j2.kind() != kKindJoin || j1.sorted() || j2.sorted())
    return Status(Code::kInvalidOperandType);
  if (j2.join_tables() != 2 || j1.join_tables() < 2) return Status(Code::kInvalidOperand);
  if (!j1.has_content() || !j2.has_content()) return Status(Code::kSabNotResults);
  const std::vector<int> h1 = JoinHandles(j1), h2 = JoinHandles(j2);
  int common = -1, other = -1;
  // The second join's first handle is tried first. Example: h1 {7,9,3} and h2 {3,5} find 3 at
  // position 2, giving common 0, other 1, pos 2 and handles {7,9,3,5}.
  auto at = std::find(h1.begin(), h1.end(), h2[0]);
  if (at != h1.end()) {
    common = 0;
    other = 1;
  } else {
    at = std::find(h1.begin(), h1.end(), h2[1]);
    if (at != h1.end()) {
      common = 1;
      other = 0;
    }
  }
  if (common < 0) return Status(Code::kGroupsNoCommonTable);
  const int pos = static_cast<int>(at - h1.begin());
  std::vector<int> handles = h1;
  handles.push_back(h2[static_cast<size_t>(other)]);
  if (handles.size() > static_cast<size_t>(kMaxJoinTables)) return Status(Code::kTooManyLinkedTables);
  NX_ASSIGN_OR_RETURN(uint64_t length, CheckJoinTables(cx, handles));

  // In the example w1 is 12 and each output row is 16 bytes.
  const uint32_t w1 = static_cast<uint32_t>(h1.size()) * 4;
  RowSpool s1(cx, w1), s2(cx, 8);
  NX_RETURN_IF_ERROR(SortedByColumn(cx, j1, pos, s1));
  NX_RETURN_IF_ERROR(SortedByColumn(cx, j2, common, s2));

  RowSpool out(cx, w1 + 4);
  std::vector<uint8_t> row(w1 + 4);
  const uint32_t c1 = static_cast<uint32_t>(pos) * 4, c2 = static_cast<uint32_t>(common) * 4,
                 o2 = static_cast<uint32_t>(other) * 4;
  MergePlan plan;
  plan.first_value = [c1](const uint8_t* x) { return std::span<const uint8_t>(x + c1, 4); };
  plan.second_value = [c2](const uint8_t* y) { return std::span<const uint8_t>(y + c2, 4); };
  plan.compare = [](std::span<const uint8_t> x, std::span<const uint8_t> y) {
    uint32_t u = LoadLe32(x.data()), v = LoadLe32(y.data());
    return u < v ? -1 : u > v ? 1 : 0;
  };
  // A reference 0 stands for no partner in an outer join, so rows holding it are handed over alone
  // and never paired.
  plan.unmatchable = [](std::span<const uint8_t> x) { return LoadLe32(x.data()) == 0; };
  plan.pair = [&](const uint8_t* x, const uint8_t* y) {
    std::memcpy(row.data(), x, w1);
    std::memcpy(row.data() + w1, y + o2, 4);
    return out.Add(row.data());
  };
  plan.first_alone = [&](const uint8_t* x) {
    if (!(flags & 1)) return Status::Ok();
    std::memcpy(row.data(), x, w1);
    StoreLe32(row.data() + w1, 0);
    return out.Add(row.data());
  };
  plan.second_alone = [&](const uint8_t* y) {
    if (!(flags & 2)) return Status::Ok();
    std::fill(row.begin(), row.end(), uint8_t{0});
    // Column pos keeps the shared reference so the row still names that record; every other
    // first-join column stays 0.
    std::memcpy(row.data() + c1, y + c2, 4);
    std::memcpy(row.data() + w1, y + o2, 4);
    return out.Add(row.data());
  };
  NX_RETURN_IF_ERROR(MergeLists(s1, s2, plan));
  s1.Clear();
  s2.Clear();
  uint8_t made[kSabSize] = {};
  // With any ordering other than 0 the join records no order.
  const uint8_t order = ordering == 0 ? static_cast<uint8_t>(pos) : kNoOrder;
  NX_RETURN_IF_ERROR(StoreJoin(cx, made, handles, length, order, false, out));
  // The operand's content is freed only now, after both joins were read and the new join stored.
  if (aliased) ClearResult(cx, result);
  std::memcpy(result, made, kSabSize);
  return Status::Ok();
}

}  // namespace nx::query
