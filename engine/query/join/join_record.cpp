/*
 * Shared helpers for join results. `JoinHandles` reads the handle list out of a join record, and
 * `CheckJoinTables` checks the combined tables against the join limits. `CheckJoin` confirms a
 * record is a join with content, and `StoreJoin` moves a row spool into a result and writes the
 * join header.
 */
#include "engine/query/join/join_record.h"

#include <algorithm>

#include "engine/base/byte_order.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {
constexpr uint64_t kMaxJoinedLength = 2000000;
constexpr uint64_t kMaxJoinedFields = 4095;
}  // namespace

std::vector<int> JoinHandles(const ResultRecord& r) {
  std::vector<int> out;
  // The count is clamped so that at most `kMaxJoinTables` one-byte handles are read.
  const int n = std::clamp(r.join_tables(), 0, kMaxJoinTables);
  for (int i = 0; i < n; ++i) out.push_back(r.bytes()[kJoinOffHandles + static_cast<size_t>(i)]);
  return out;
}

StatusOr<uint64_t> CheckJoinTables(Context& cx, const std::vector<int>& handles) {
  if (handles.size() > static_cast<size_t>(kMaxJoinTables)) return Status(Code::kTooManyLinkedTables);
  uint64_t length = 0, fields = 0;
  for (int h : handles) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    length += t->schema.record_length;
    fields += t->schema.fields.size();
  }
  // Fields are tested before length, so a join over both limits gives kTooManyFields.
  if (fields > kMaxJoinedFields) return Status(Code::kTooManyFields);
  if (length > kMaxJoinedLength) return Status(Code::kRecordTooLong);
  return length;
}

Status CheckJoin(const ResultRecord& r) {
  if (r.kind() != kKindJoin) return Status(Code::kInvalidOperandType);
  if (!r.has_content()) return Status(Code::kSabNotResults);
  return Status::Ok();
}

Status StoreJoin(Context&, void* result, const std::vector<int>& handles,
                 uint64_t record_length, uint8_t order, bool exchanged, RowSpool& rows) {
  ResultRecord r(result);
  r.Zero();
  const uint64_t n = rows.rows();
  // The row count must fit in 32 bits; this is tested before any row is moved.
  if (n > static_cast<uint64_t>(INT32_MAX)) return Status(Code::kNoMemory);
  r.set_kind(kKindJoin, kStorageNone);
  Status s = rows.MoveTo(r);
  if (!s.ok()) {
    // A failed move zeroes the result again so that no partly written join remains.
    r.Zero();
    return s;
  }
  uint8_t* p = r.bytes();
  p[kSabOffKind] = static_cast<uint8_t>(p[kSabOffKind] | (exchanged ? kExchangedBit : 0));
  StoreLe16(p + kJoinOffTables, static_cast<uint16_t>(handles.size()));
  // The 16-bit field holds the exact length only up to 32767 and 0xFFFF above that. The 32-bit
  // field below always holds the full length.
  StoreLe16(p + kJoinOffLength16,
            record_length <= INT16_MAX ? static_cast<uint16_t>(record_length) : uint16_t{0xFFFF});
  p[kJoinOffOrder] = order;
  for (size_t i = 0; i < handles.size(); ++i) p[kJoinOffHandles + i] = static_cast<uint8_t>(handles[i]);
  StoreLe32(p + kJoinOffLength, static_cast<uint32_t>(record_length));
  r.set_count(static_cast<int64_t>(n));
  return Status::Ok();
}

}  // namespace nx::query
