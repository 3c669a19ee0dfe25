/*
 * Turns the rows of a group table or histogram into a value list. Each row's slice at the offset,
 * the key's width long, is copied out in row order when the offset is 0, or run through a
 * RowSorter otherwise, and the list is then placed as the result.
 */
#include "engine/query/group/values_from_group.h"

#include <algorithm>
#include <vector>

#include "engine/query/group/placed_result.h"
#include "engine/query/index/key_info.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/sort/row_sorter.h"
#include "engine/table/table_registry.h"

namespace nx::query {

Status ValuesFromGroup(Context& cx, void* result, int key, int offset, void* source) {
  if (result == nullptr || source == nullptr) return Status(Code::kInvalidOperand);
  const bool aliased = result == source;
  if (!aliased) ResultRecord(result).Zero();
  ResultRecord src(source);
  if (src.kind() != kKindGroupTable && src.kind() != kKindHistogram)
    return Status(Code::kInvalidOperandType);
  if (!src.has_content()) return Status(Code::kSabNotResults);
  // A histogram's rows start with its own key's value, so the caller's key and offset are
  // overridden.
  if (src.kind() == kKindHistogram) {
    key = src.key();
    offset = 0;
  }
  NX_ASSIGN_OR_RETURN(uint32_t row_length, ItemLength(cx, src));
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, src.table()));
  NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(t->schema, t->crypto_token, key));
  // Checked in 64 bits so a large offset cannot wrap: a 6-byte key at offset 10 fits a 16-byte
  // row, but at offset 11 it does not.
  if (offset < 0 || uint64_t{k.length} + static_cast<uint64_t>(offset) > row_length)
    return Status(Code::kInvalidOperand);
  // Rows are capped both by the stored count and by the number of whole rows the content length
  // holds.
  const uint64_t rows =
      std::min<uint64_t>(static_cast<uint64_t>(std::max(0, src.count())), src.length() / row_length);
  const uint32_t at = static_cast<uint32_t>(offset), len = k.length;

  ContentReader content(cx);
  NX_RETURN_IF_ERROR(content.Open(src));
  ItemReader items(content, row_length, rows);
  NX_RETURN_IF_ERROR(items.Start());
  ContentWriter out(cx);
  NX_RETURN_IF_ERROR(out.Begin(rows * len));
  if (at == 0) {
    while (!items.done()) {
      NX_RETURN_IF_ERROR(out.Append(items.item().subspan(0, len)));
      NX_RETURN_IF_ERROR(items.Advance());
    }
  } else {
    RowSorter sorter(cx, len, [&k](const uint8_t* a, const uint8_t* b) {
      return CompareKeys(k, std::span<const uint8_t>(a, k.length),
                         std::span<const uint8_t>(b, k.length)) < 0;
    });
    while (!items.done()) {
      NX_RETURN_IF_ERROR(sorter.Add(items.item().subspan(at, len)));
      NX_RETURN_IF_ERROR(items.Advance());
    }
    NX_RETURN_IF_ERROR(sorter.Finish(
        [&](const uint8_t* x) { return out.Append(std::span<const uint8_t>(x, len)); }));
  }
  // The reader is closed before PlaceResult, which frees the source's content when result and
  // source are the same record.
  content.Close();
  ResultShape shape;
  shape.kind = kKindValueList;
  shape.table = src.table();
  shape.key = static_cast<int16_t>(key);
  shape.stamp = src.stamp();
  shape.item_length = len;
  return PlaceResult(cx, result, aliased, shape, out, static_cast<int64_t>(rows));
}

}  // namespace nx::query
