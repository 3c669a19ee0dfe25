/*
 * Marks and seeks rows of open record sets, record lists and joins. Marking reads the item or row
 * at the cursor without moving it, and packs a 16-bit table handle and a 32-bit reference into
 * each 6-byte marker. Seeking checks the marker's table against the result's table and then moves
 * the cursor. Record sets resolve log handles and hand off to SeekResult. Record lists and joins
 * are scanned from the start by FindItem, so the cost grows with the result's size. Every entry
 * point requires an open result that has content.
 */
#include "engine/query/join/markers.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/join/join_record.h"
#include "engine/query/results/content.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/results/cursor.h"
#include "engine/query/results/result_ops.h"
#include "engine/record/record_store.h"

namespace nx::query {

namespace {

// This is the largest index part of a log handle that SeekMarkedRecord accepts; higher indexes are
// refused as invalid record numbers.
constexpr uint32_t kHighestLogIndex = 16777214;

// Bytes 0 to 1 hold the table handle, read back as signed 16-bit. Bytes 2 to 5 hold the reference,
// both little-endian.
int MarkerTable(const uint8_t* m) { return static_cast<int16_t>(LoadLe16(m)); }
uint32_t MarkerRef(const uint8_t* m) { return LoadLe32(m + 2); }
void SetMarker(uint8_t* m, int table, uint32_t ref) {
  StoreLe16(m, static_cast<uint16_t>(table));
  StoreLe32(m + 2, ref);
}

// The open check comes first, so a closed result reports kResultsNotOpened even when it also has
// no content.
StatusOr<OpenState*> OpenOf(const ResultRecord& r) {
  OpenState* s = r.open();
  if (s == nullptr) return Status(Code::kResultsNotOpened);
  if (!r.has_content()) return Status(Code::kSabNotResults);
  return s;
}

// The first item (of |width| bytes) from the start for which |match| holds: its index, or -1.
StatusOr<int64_t> FindItem(Context& cx, const ResultRecord& r, uint32_t width,
                           const std::function<bool(const uint8_t*)>& match) {
  ContentReader content(cx);
  NX_RETURN_IF_ERROR(content.Open(r));
  ItemReader items(content, width, static_cast<uint64_t>(std::max(0, r.count())));
  NX_RETURN_IF_ERROR(items.Start());
  // The index counts items from the start, so it can be stored directly as the cursor position.
  for (int64_t i = 0; !items.done(); ++i) {
    if (match(items.item().data())) return i;
    NX_RETURN_IF_ERROR(items.Advance());
  }
  return int64_t{-1};
}

// The join row at the cursor.
StatusOr<std::vector<uint8_t>> RowAtCursor(Context& cx, const ResultRecord& j, const OpenState& s,
                                           size_t tables) {
  // The cursor must point at an existing row. For example, in a 2-table join, pos 3 reads 8 bytes
  // at offset 24.
  if (s.pos < 0 || s.pos >= j.count()) return Status(Code::kRecordNotFound);
  std::vector<uint8_t> row(tables * 4);
  NX_RETURN_IF_ERROR(ReadContent(cx, j, static_cast<uint64_t>(s.pos) * row.size(), row));
  return row;
}

}  // namespace

Status MarkRecord(Context& cx, void* result, uint8_t* marker) {
  if (result == nullptr || marker == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(result);
  if (r.kind() != kKindRecordSet && r.kind() != kKindRecordList)
    return Status(Code::kInvalidOperandType);
  NX_ASSIGN_OR_RETURN(OpenState * s, OpenOf(r));
  if (r.kind() == kKindRecordList) {
    // A cursor before the first item or past the last one has no row to mark.
    if (s->pos < 0 || s->pos >= r.count()) return Status(Code::kRecordNotFound);
    uint8_t item[4];
    NX_RETURN_IF_ERROR(ReadContent(cx, r, static_cast<uint64_t>(s->pos) * 4, item));
    SetMarker(marker, r.table(), LoadLe32(item));
    return Status::Ok();
  }
  // The member is the one members.Next returns for the cursor position, with positions below 1
  // raised to 1. Zero, or a number beyond s->last, means there is no row at the cursor.
  uint32_t m = s->members.Next(static_cast<uint64_t>(std::max<int64_t>(s->pos, 1)));
  if (m == 0 || m > s->last) return Status(Code::kRecordNotFound);
  record::LogSnapshot snap;
  snap.highest = s->stamp.highest;
  snap.entries = s->stamp.entries();
  // The snapshot taken from the set's stamp means the reference names the record's version as of
  // that stamp.
  NX_ASSIGN_OR_RETURN(uint32_t ref, record::HandleFromRecno(cx, r.table(), m, &snap));
  SetMarker(marker, r.table(), ref);
  return Status::Ok();
}

Status SeekMarkedRecord(Context& cx, void* result, const uint8_t* marker) {
  if (result == nullptr || marker == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(result);
  if (r.kind() != kKindRecordSet && r.kind() != kKindRecordList)
    return Status(Code::kInvalidOperandType);
  NX_ASSIGN_OR_RETURN(OpenState * s, OpenOf(r));
  if (!SameTable(cx, MarkerTable(marker), r.table())) return Status(Code::kOperandTablesDiffer);
  const uint32_t ref = MarkerRef(marker);
  if (r.kind() == kKindRecordSet) {
    uint32_t recno = ref;
    if (ref & kDiffMark) {
      // The index is the bits below kDiffMark, and it is checked before the log is consulted.
      uint32_t index = ref & (kDiffMark - 1);
      if (index == 0 || index > kHighestLogIndex) return Status(Code::kInvalidRecordNumber);
      NX_ASSIGN_OR_RETURN(recno, record::RecnoFromHandle(cx, r.table(), ref));
    }
    // Only the status of SeekResult is passed back; its value is dropped.
    return SeekResult(cx, result, static_cast<int32_t>(recno), kSeekRec).status();
  }
  NX_ASSIGN_OR_RETURN(int64_t at, FindItem(cx, r, 4, [ref](const uint8_t* x) { return LoadLe32(x) == ref; }));
  if (at < 0) return Status(Code::kRecordNotFound);
  // The cursor moves only when a match is found; otherwise the earlier return leaves it where it
  // was.
  s->pos = at;
  return Status::Ok();
}

Status MarkJoinedRecord(Context& cx, void* join, int position, uint8_t* markers) {
  if (join == nullptr || markers == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord j(join);
  if (j.kind() != kKindJoin) return Status(Code::kInvalidOperandType);
  NX_ASSIGN_OR_RETURN(OpenState * s, OpenOf(j));
  const std::vector<int> handles = JoinHandles(j);
  // Position -1 selects every column; anything below -1, or at or past the table count, is
  // rejected.
  if (position >= static_cast<int>(handles.size()) || position < -1)
    return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> row, RowAtCursor(cx, j, *s, handles.size()));
  if (position >= 0) {
    SetMarker(markers, handles[static_cast<size_t>(position)],
              LoadLe32(row.data() + 4 * static_cast<size_t>(position)));
    return Status::Ok();
  }
  for (size_t i = 0; i < handles.size(); ++i)
    SetMarker(markers + kMarkerSize * i, handles[i], LoadLe32(row.data() + 4 * i));
  return Status::Ok();
}

Status SeekMarkedJoin(Context& cx, void* join, int position, const uint8_t* markers) {
  if (join == nullptr || markers == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord j(join);
  if (j.kind() != kKindJoin) return Status(Code::kInvalidOperandType);
  NX_ASSIGN_OR_RETURN(OpenState * s, OpenOf(j));
  const std::vector<int> handles = JoinHandles(j);
  if (position >= static_cast<int>(handles.size()) || position < -1)
    return Status(Code::kInvalidOperand);
  std::vector<std::pair<size_t, uint32_t>> wanted;  // (column, reference)
  for (size_t i = 0; i < handles.size(); ++i) {
    if (position >= 0 && i != static_cast<size_t>(position)) continue;
    // With a single position, the marker is read from the start of |markers|. With -1, marker i is
    // matched against column i.
    const uint8_t* m = position >= 0 ? markers : markers + kMarkerSize * i;
    if (!SameTable(cx, MarkerTable(m), handles[i])) return Status(Code::kOperandTablesDiffer);
    wanted.emplace_back(i, MarkerRef(m));
  }
  // The first row whose wanted columns all hold the markers' references wins; any other columns
  // are ignored.
  NX_ASSIGN_OR_RETURN(int64_t at, FindItem(cx, j, static_cast<uint32_t>(handles.size()) * 4,
                                           [&](const uint8_t* row) {
                                             for (const auto& [col, ref] : wanted)
                                               if (LoadLe32(row + 4 * col) != ref) return false;
                                             return true;
                                           }));
  if (at < 0) return Status(Code::kRecordNotFound);
  s->pos = at;
  return Status::Ok();
}

}  // namespace nx::query
