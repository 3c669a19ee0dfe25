/*
 * Runs GROUP BY over a set's member records. Prepare resolves the key and aggregate elements
 * against the schema. It lays out a sort row (keys, then each aggregate's source value, then a
 * 4-byte record number) and an output row (keys, then each aggregate's result), and stores each
 * column's offset and width in the caller's GROUP record. Run copies every member into a sort row,
 * sorts the rows with either the caller's row comparison or key order, then walks them in order.
 * Start opens a group, Accumulate feeds each row to the aggregates, and Close writes the output
 * row, applies the having callback and appends the row. GroupBy checks the request and places the
 * written content as the result.
 */
#include "engine/query/group/group_by.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/group/aggregate.h"
#include "engine/query/group/key_values.h"
#include "engine/query/group/placed_result.h"
#include "engine/query/sort/row_sorter.h"
#include "engine/table/element_types.h"

namespace nx::query {

namespace {

constexpr int kMaxGroupKeys = 64;
// Limit on the combined length of all group keys.
constexpr uint64_t kMaxGroupKeysLength = 2000000;
// Limit on the sum, over distinct columns, of each value length plus 4.
constexpr uint32_t kMaxDistinctWork = 65536;

struct GroupKey {
  KeyInfo info;
  bool descending = false;
  // One offset serves both rows because both begin with the keys in request order.
  uint32_t at = 0;  // offset in the sort row (and in the output row)
};

// One aggregate column and its state over the current group.
struct Column {
  AggregateKind kind = AggregateKind::kCount;
  KeyInfo info;
  uint32_t source_at = 0;  // offset of the field's value in the sort row
  uint32_t out_at = 0;     // offset in the output row
  uint32_t out_width = 0;
  std::unique_ptr<NumericSum> sum;
  std::unique_ptr<Extreme> extreme;
  std::unique_ptr<DistinctCounter> distinct;
  std::vector<uint8_t> picked;  // first or last value
  // Record number of the value in picked; first and last are chosen by it.
  uint32_t picked_recno = 0;
};

// For example, a sum of int is 4 bytes and a sum of double is 8. Count and distinct write 4-byte
// counts, and the other kinds copy a value of the element's own length.
uint32_t OutputWidth(AggregateKind kind, const KeyInfo& k) {
  switch (kind) {
    case AggregateKind::kAverage:
    case AggregateKind::kSum: return SumWidth(k);
    case AggregateKind::kCount:
    case AggregateKind::kDistinct: return 4;
    default: return k.length;
  }
}

// Compares keys in request order, and a descending key flips its result. Values that CompareKeys
// calls equal are still ordered by their raw bytes, so byte-identical keys stay adjacent for the
// byte-wise group boundary in Run. The record number makes the order total.
int CompareSortRows(const std::vector<GroupKey>& keys, uint32_t recno_at, const uint8_t* a,
                    const uint8_t* b) {
  for (const GroupKey& k : keys) {
    std::span<const uint8_t> x(a + k.at, k.info.length), y(b + k.at, k.info.length);
    int c = CompareKeys(k.info, x, y);
    if (c == 0) c = std::memcmp(x.data(), y.data(), x.size());
    if (c != 0) return k.descending ? -c : c;
  }
  uint32_t ra = LoadLe32(a + recno_at), rb = LoadLe32(b + recno_at);
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

class Grouper {
 public:
  Grouper(Context& cx, const GroupRequest& req) : cx_(cx), req_(req) {}

  Status Prepare(const table::TableSchema& schema, const table::PasswordToken& token,
                 bool indexes_valid);
  Status Run(SearchView& v, const std::vector<uint8_t>& members, int64_t member_count,
             ContentWriter& out, int64_t* kept);
  uint32_t row_length() const { return out_length_; }

 private:
  Status Start(const uint8_t* row);
  Status Accumulate(const uint8_t* row);
  Status Close(ContentWriter& out, int64_t* kept);

  Context& cx_;
  const GroupRequest& req_;
  std::vector<GroupKey> keys_;
  std::vector<Column> columns_;
  uint32_t keys_length_ = 0;
  uint32_t recno_at_ = 0;
  uint32_t sort_length_ = 0;
  uint32_t out_length_ = 0;
  // Close copies the group's keys from here.
  std::vector<uint8_t> first_row_;  // the group's first sort row
  std::vector<uint8_t> out_row_;
  // Rows in the current group, written by count.
  uint32_t rows_ = 0;
};

Status Grouper::Prepare(const table::TableSchema& schema, const table::PasswordToken& token,
                        bool indexes_valid) {
  const int fields = static_cast<int>(schema.fields.size());
  uint64_t at = 0;
  for (int i = 0; i < req_.key_count; ++i) {
    // A negative key number asks for descending order; 0 and numbers beyond the field count are
    // refused.
    int n = req_.keys[i] < 0 ? -req_.keys[i] : req_.keys[i];
    if (n < 1 || n > fields) return Status(Code::kInvalidKeyNumber);
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(schema, token, n));
    if (k.length > kMaxKeyLength) return Status(Code::kKeyElementTooLong);
    if (at + k.length > kMaxGroupKeysLength) return Status(Code::kKeyElementTooLong);
    const uint32_t length = k.length;
    keys_.push_back({std::move(k), req_.keys[i] < 0, static_cast<uint32_t>(at)});
    at += length;
  }
  keys_length_ = static_cast<uint32_t>(at);
  uint64_t source_at = at, out_at = at, distinct_work = 0;
  auto* groups = static_cast<uint8_t*>(req_.groups);
  for (int j = 0; j < req_.group_count; ++j) {
    const uint8_t* g = groups + size_t(j) * kGroupRecordSize;
    int n = LoadLeI16(g + kGroupOffElement);
    if (n < 1 || n > fields) return Status(Code::kInvalidKeyNumber);
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(schema, token, n));
    if (k.length > kMaxKeyLength) return Status(Code::kKeyElementTooLong);
    // An element with an index requires valid indexes.
    if (k.has_index() && !indexes_valid) return Status(Code::kTableNotIndexed);
    int kind = LoadLeI16(g + kGroupOffKind);
    if (kind < 0 || kind >= kAggregateKinds) return Status(Code::kInvalidGroupByFunction);
    Column c;
    c.kind = static_cast<AggregateKind>(kind);
    if ((c.kind == AggregateKind::kSum || c.kind == AggregateKind::kAverage) && !IsSummable(k))
      return Status(Code::kInvalidElementType);
    if (c.kind == AggregateKind::kDistinct) {
      // For example, two distinct columns of length 100 give 208 of the allowed 65536.
      distinct_work += k.length + 4;
      if (distinct_work > kMaxDistinctWork) return Status(Code::kKeyElementTooLong);
    }
    c.out_width = OutputWidth(c.kind, k);
    c.source_at = static_cast<uint32_t>(source_at);
    c.out_at = static_cast<uint32_t>(out_at);
    source_at += k.length;
    out_at += c.out_width;
    c.info = std::move(k);
    columns_.push_back(std::move(c));
  }
  // The record number follows the last source value, and the sort row ends 4 bytes later.
  if (out_at > INT32_MAX || source_at + 4 > INT32_MAX) return Status(Code::kRecordTooLong);
  recno_at_ = static_cast<uint32_t>(source_at);
  sort_length_ = recno_at_ + 4;
  out_length_ = static_cast<uint32_t>(out_at);
  // Only sum, average, maximum, minimum and distinct need an accumulator; count, first and last
  // use the Column's own fields.
  for (Column& c : columns_) {
    switch (c.kind) {
      case AggregateKind::kSum:
      case AggregateKind::kAverage: c.sum = std::make_unique<NumericSum>(c.info); break;
      case AggregateKind::kMaximum:
      case AggregateKind::kMinimum:
        c.extreme = std::make_unique<Extreme>(c.info, c.kind == AggregateKind::kMaximum);
        break;
      case AggregateKind::kDistinct:
        c.distinct = std::make_unique<DistinctCounter>(cx_, c.info.length);
        break;
      default: break;
    }
  }
  // The engine's working space of each GROUP: where its column lies.
  for (int j = 0; j < req_.group_count; ++j) {
    uint8_t* g = groups + size_t(j) * kGroupRecordSize;
    // The caller learns from these where each aggregate lies in the output rows.
    StoreLe32(g + kGroupOffColumn, columns_[size_t(j)].out_at);
    StoreLe32(g + kGroupOffWidth, columns_[size_t(j)].out_width);
  }
  return Status::Ok();
}

Status Grouper::Start(const uint8_t* row) {
  first_row_.assign(row, row + sort_length_);
  rows_ = 0;
  for (Column& c : columns_) {
    if (c.sum) c.sum->Reset();
    if (c.extreme) c.extreme->Reset();
    // Distinct counters are not reset here; the Take in Close already starts them over.
    c.picked.clear();
  }
  return Status::Ok();
}

Status Grouper::Accumulate(const uint8_t* row) {
  ++rows_;
  const uint32_t recno = LoadLe32(row + recno_at_);
  for (Column& c : columns_) {
    std::span<const uint8_t> x(row + c.source_at, c.info.length);
    switch (c.kind) {
      case AggregateKind::kSum:
      case AggregateKind::kAverage: NX_RETURN_IF_ERROR(c.sum->Add(x)); break;
      case AggregateKind::kMaximum:
      case AggregateKind::kMinimum: c.extreme->Add(x); break;
      case AggregateKind::kDistinct: NX_RETURN_IF_ERROR(c.distinct->Add(x)); break;
      case AggregateKind::kFirst:
      case AggregateKind::kLast: {
        // First and last follow the record number, not the sort order, so a caller's row
        // comparison does not change which value they pick.
        bool take = c.picked.empty() ||
                    (c.kind == AggregateKind::kFirst ? recno < c.picked_recno : recno > c.picked_recno);
        if (take) {
          c.picked.assign(x.begin(), x.end());
          c.picked_recno = recno;
        }
        break;
      }
      case AggregateKind::kCount: break;
    }
  }
  return Status::Ok();
}

Status Grouper::Close(ContentWriter& out, int64_t* kept) {
  out_row_.assign(out_length_, 0);
  std::memcpy(out_row_.data(), first_row_.data(), keys_length_);
  for (Column& c : columns_) {
    uint8_t* o = out_row_.data() + c.out_at;
    switch (c.kind) {
      case AggregateKind::kSum: NX_RETURN_IF_ERROR(c.sum->WriteSum(o)); break;
      case AggregateKind::kAverage: NX_RETURN_IF_ERROR(c.sum->WriteAverage(o)); break;
      case AggregateKind::kCount: StoreLe32(o, rows_); break;
      case AggregateKind::kMaximum:
      case AggregateKind::kMinimum:
        if (c.extreme->empty()) {
          // Every value was NULL, so the element's NULL pattern is written.
          table::FillNull(c.info.field_type, c.info.null_char, std::span<uint8_t>(o, c.out_width));
        } else {
          std::memcpy(o, c.extreme->value().data(), c.out_width);
        }
        break;
      case AggregateKind::kDistinct: {
        NX_ASSIGN_OR_RETURN(uint32_t n, c.distinct->Take());
        StoreLe32(o, n);
        break;
      }
      case AggregateKind::kFirst:
      // picked is never empty here, since each group gets at least one Accumulate after its Start.
      case AggregateKind::kLast: std::memcpy(o, c.picked.data(), c.out_width); break;
    }
  }
  // Having sees the finished row; a zero low byte drops the group without counting it.
  if (req_.having != nullptr && (req_.having(out_row_.data(), req_.user) & 0xFF) == 0)
    return Status::Ok();
  ++*kept;
  return out.Append(out_row_);
}

Status Grouper::Run(SearchView& v, const std::vector<uint8_t>& members, int64_t member_count,
                    ContentWriter& out, int64_t* kept) {
  RowSorter::Less less;
  if (req_.row_compare != nullptr) {
    less = [this](const uint8_t* a, const uint8_t* b) {
      // The caller's comparison result counts as a signed 16-bit value.
      return static_cast<int16_t>(req_.row_compare(a, b, req_.user)) < 0;
    };
  } else {
    less = [this](const uint8_t* a, const uint8_t* b) {
      return CompareSortRows(keys_, recno_at_, a, b) < 0;
    };
  }
  RowSorter sorter(cx_, sort_length_, less);
  std::vector<uint8_t> row(sort_length_);
  NX_RETURN_IF_ERROR(ForEachRecord(cx_, v, &members, [&](uint32_t r, std::span<const uint8_t> s) {
    for (const GroupKey& k : keys_)
      std::memcpy(row.data() + k.at, s.data() + k.info.offset, k.info.length);
    for (const Column& c : columns_)
      std::memcpy(row.data() + c.source_at, s.data() + c.info.offset, c.info.length);
    StoreLe32(row.data() + recno_at_, r);
    return sorter.Add(row);
  }));
  // Reserves one output row per member, an upper bound since each group has at least one member; a
  // negative count reserves nothing.
  NX_RETURN_IF_ERROR(out.Begin(static_cast<uint64_t>(std::max<int64_t>(member_count, 0)) *
                               out_length_));
  bool open = false;
  std::vector<uint8_t> previous;
  NX_RETURN_IF_ERROR(sorter.Finish([&](const uint8_t* x) -> Status {
    bool same = false;
    if (open) {
      // The group boundary is the caller's group comparison or the key bytes, whichever comparison
      // did the sorting.
      same = req_.group_compare != nullptr
                 ? req_.group_compare(previous.data(), x, req_.user) == 0
                 : std::memcmp(previous.data(), x, keys_length_) == 0;
      if (!same) NX_RETURN_IF_ERROR(Close(out, kept));
    }
    if (!same) NX_RETURN_IF_ERROR(Start(x));
    open = true;
    previous.assign(x, x + sort_length_);
    return Accumulate(x);
  }));
  // Closes the last group; with no members no group is opened and no row is written.
  if (open) NX_RETURN_IF_ERROR(Close(out, kept));
  return Status::Ok();
}

}  // namespace

Status GroupBy(Context& cx, void* result, void* source, const GroupRequest& request) {
  if (result == nullptr || source == nullptr) return Status(Code::kInvalidOperand);
  const bool aliased = result == source;
  // The result record is cleared before any check unless it is also the source, whose members
  // still have to be loaded.
  if (!aliased) ResultRecord(result).Zero();
  if (request.keys == nullptr || request.key_count < 1 || request.key_count > kMaxGroupKeys)
    return Status(Code::kInvalidOperand);
  if (request.group_count < 0 || (request.group_count > 0 && request.groups == nullptr))
    return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(MemberSource src, LoadMembers(cx, source));
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, src.handle, &src.stamp));
  Grouper grouper(cx, request);
  NX_RETURN_IF_ERROR(grouper.Prepare(v.table->schema, v.table->crypto_token,
                                     v.table->indexes_valid));
  ContentWriter out(cx);
  int64_t kept = 0;
  NX_RETURN_IF_ERROR(grouper.Run(v, src.members, src.count, out, &kept));
  const uint32_t row_length = grouper.row_length();
  ResultShape shape;
  shape.kind = kKindGroupTable;
  shape.table = static_cast<int16_t>(src.handle);
  // The key shape carries the row length when it fits in 16 bits, and -1 otherwise.
  shape.key = row_length <= INT16_MAX ? static_cast<int16_t>(row_length) : int16_t{-1};
  shape.stamp = src.stamp;
  shape.item_length = row_length;
  return PlaceResult(cx, result, aliased, shape, out, kept);
}

}  // namespace nx::query
