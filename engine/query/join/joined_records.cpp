/*
 * Builds a new record set from the references in one column of a join, or from the members of a
 * record list. Both entry points check their operands, choose a table handle and a stamp, and pass
 * them to Build. Build scans the source's items into a bitmap sized by the stamp's highest record
 * number and stores that bitmap as a record set. References carrying kDiffMark are turned into
 * record numbers through the log. Zero references and numbers above the stamp's highest are
 * skipped. The result is zeroed early unless it is also an input.
 */
#include "engine/query/join/joined_records.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/query/join/join_record.h"
#include "engine/query/results/content.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/search/search.h"
#include "engine/record/record_store.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// The stamp of a new record set of table |handle|: the source's, or the table's current one.
StatusOr<SabStamp> StampFor(Context& cx, void* stamp_source, int handle) {
  // The handle is looked up even when there is no stamp source, so a bad handle fails before any
  // stamp is read.
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  if (stamp_source == nullptr) return CurrentStamp(cx, *t);
  ResultRecord src(stamp_source);
  if (!src.has_content()) return Status(Code::kSabNotResults);
  // A join covers several tables, so it cannot serve as the stamp for a single-table set.
  if (src.kind() == kKindJoin) return Status(Code::kInvalidOperandType);
  SabStamp stamp = src.stamp();
  // The stamp must belong to the same table slot as the handle, otherwise its highest record
  // number and log entries would describe another table.
  if (stamp.slot != t->slot) return Status(Code::kOperandTablesDiffer);
  return stamp;
}

// Record sets of the references of column |col| of |width|-byte items.
Status CollectColumn(Context& cx, const ResultRecord& source, uint32_t width, uint32_t col,
                     int handle, const SabStamp& stamp, std::vector<uint8_t>& bitmap) {
  ContentReader content(cx);
  NX_RETURN_IF_ERROR(content.Open(source));
  // A negative count is read as zero items, so the loop does not run.
  ItemReader items(content, width, static_cast<uint64_t>(std::max(0, source.count())));
  NX_RETURN_IF_ERROR(items.Start());
  while (!items.done()) {
    // Each item is |width| bytes of 4-byte little-endian references. For example, in a 3-table
    // join the width is 12 and column 2 is read from bytes 8 to 11.
    uint32_t ref = LoadLe32(items.item().data() + col * 4);
    if (ref != 0) {
      uint32_t r = ref;
      if (ref & kDiffMark) {
        NX_ASSIGN_OR_RETURN(r, record::RecnoFromHandle(cx, handle, ref));
      }
      // Dropping numbers above stamp.highest keeps SetBit inside the bitmap allocated by Build.
      if (r <= stamp.highest) SetBit(bitmap, r);
    }
    NX_RETURN_IF_ERROR(items.Advance());
  }
  return Status::Ok();
}

Status Build(Context& cx, void* result, const ResultRecord& source, uint32_t width, uint32_t col,
             int handle, int key, const SabStamp& stamp) {
  // The bitmap needs highest + 1 bits, rounded up to whole bytes. For example, highest 15 gives
  // (15 + 8) / 8 = 2 bytes, covering bits 0 to 15.
  std::vector<uint8_t> bitmap((static_cast<size_t>(stamp.highest) + 8) / 8, 0);
  NX_RETURN_IF_ERROR(CollectColumn(cx, source, width, col, handle, stamp, bitmap));
  uint8_t made[kSabSize] = {};
  NX_RETURN_IF_ERROR(StoreRecordSet(cx, made, static_cast<int16_t>(handle),
                                    static_cast<int16_t>(key), nullptr, nullptr, stamp,
                                    std::move(bitmap)));
  // When the result is the source itself, the old content is cleared only now, because
  // CollectColumn had to read it first. The new set waits in |made| until then.
  if (result == source.bytes()) ClearResult(cx, result);
  std::memcpy(result, made, kSabSize);
  return Status::Ok();
}

}  // namespace

Status JoinedRecords(Context& cx, void* stamp_source, void* result, void* join, int position) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  // The result is zeroed before validation unless it aliases the join or the stamp source, which
  // are still to be read.
  if (result != join && result != stamp_source) ResultRecord(result).Zero();
  if (join == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord j(join);
  if (j.kind() != kKindJoin) return Status(Code::kInvalidOperandType);
  if (!j.has_content()) return Status(Code::kSabNotResults);
  const std::vector<int> handles = JoinHandles(j);
  if (position < 0 || static_cast<size_t>(position) >= handles.size())
    return Status(Code::kInvalidOperand);
  const int handle = handles[static_cast<size_t>(position)];
  NX_ASSIGN_OR_RETURN(SabStamp stamp, StampFor(cx, stamp_source, handle));
  // Each join row holds one 4-byte reference per table, and |position| selects the column.
  return Build(cx, result, j, static_cast<uint32_t>(handles.size()) * 4,
               static_cast<uint32_t>(position), handle, 0, stamp);
}

Status SortedRecords(Context& cx, void* result, void* list, void* stamp_source) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  if (result != list && result != stamp_source) ResultRecord(result).Zero();
  if (list == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord l(list);
  if (l.kind() != kKindRecordList) return Status(Code::kInvalidOperandType);
  if (!l.has_content()) return Status(Code::kSabNotResults);
  // The list's own stamp is the default. A stamp source replaces it, after being checked against
  // the list's table.
  SabStamp stamp = l.stamp();
  if (stamp_source != nullptr) {
    NX_ASSIGN_OR_RETURN(stamp, StampFor(cx, stamp_source, l.table()));
  }
  // Record list items are single 4-byte references, so the width is 4 and the column is 0.
  return Build(cx, result, l, 4, 0, l.table(), 0, stamp);
}

}  // namespace nx::query
