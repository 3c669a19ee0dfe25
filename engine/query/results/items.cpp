/*
 * Edits a result's items one at a time or in blocks, and reads single items. Record sets are
 * edited as a member bitmap. When the bit lies inside a bitmap kept in a file, only its byte is
 * rewritten; otherwise EditContent edits memory in place or loads and stores the file. Lists kept
 * in files are appended to at their end or rewritten around the edit through ContentReader and
 * ContentWriter. After each edit the record's count, and any open cursor's members and positions,
 * are brought into step.
 */
#include "engine/query/results/items.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/base/byte_order.h"
#include "engine/query/results/content.h"
#include "engine/query/results/content_stream.h"
#include "engine/query/results/cursor.h"
#include "engine/query/results/result_ops.h"
#include "engine/record/record_store.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// Runs |edit| on the content: in place in memory, loaded and stored back for a file.
Status EditContent(Context& cx, ResultRecord& r, const std::function<Status(std::vector<uint8_t>&)>& edit) {
  // A memory edit invalidates the member summary, so the summary is dropped before the bytes
  // change; the length then follows the edited size.
  if (r.storage() == kStorageMemory && r.memory() != nullptr) {
    r.memory()->members.reset();
    std::vector<uint8_t>& bytes = r.memory()->bytes;
    NX_RETURN_IF_ERROR(edit(bytes));
    r.set_length(bytes.size());
    // Content that has outgrown what the heap could spare moves to a file.
    if (!MemoryCanHold(cx, bytes.size())) return MoveContentToFile(cx, r);
    return Status::Ok();
  }
  // Content kept in a file is loaded whole, edited and stored back.
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, LoadContent(cx, r));
  NX_RETURN_IF_ERROR(edit(bytes));
  return StoreContent(cx, r, std::move(bytes));
}

StatusOr<ResultRecord> WithContent(void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (!r.has_content()) return Status(Code::kSabNotResults);
  return r;
}

// One byte of the bitmap, without loading the rest.
StatusOr<bool> IsMember(Context& cx, const ResultRecord& r, uint32_t recno) {
  // A record number whose byte lies past the content is no member, and nothing is read. Example:
  // record 19 is bit 3 of byte 2.
  if (recno / 8 >= r.length()) return false;
  uint8_t byte = 0;
  NX_RETURN_IF_ERROR(ReadContent(cx, r, recno / 8, std::span<uint8_t>(&byte, 1)));
  return ((byte >> (recno % 8)) & 1) != 0;
}

bool RecordExists(Context& cx, int table, uint32_t recno) {
  auto len = record::RecordLength(cx, table);
  if (!len.ok()) return false;
  // Any failure to read the record, including a missing table, counts as the record not existing.
  std::vector<uint8_t> rec(*len);
  return record::ReadRecord(cx, table, recno, nullptr, rec).ok();
}

void AfterMembersChanged(ResultRecord& r, const std::vector<uint8_t>& bm) {
  // The count is taken afresh from the whole bitmap.
  uint64_t n = CountMembers(bm.data(), bm.size());
  r.set_count(static_cast<int64_t>(n));
  if (r.open() != nullptr) RefreshMembers(*r.open(), bm, static_cast<int64_t>(n));
}

// A record set kept in a file: one bit changed by rewriting its byte, so the
// bitmap is never loaded whole. The count and an open cursor's members follow.
Status SetFileMemberBit(Context& cx, ResultRecord& r, uint32_t recno, bool on) {
  // The caller must have checked that the bit lies inside the content and currently differs from
  // on, because the count just moves by one.
  uint8_t byte = 0;
  NX_RETURN_IF_ERROR(ReadContent(cx, r, recno / 8, std::span<uint8_t>(&byte, 1)));
  const uint8_t mask = static_cast<uint8_t>(1u << (recno % 8));
  byte = static_cast<uint8_t>(on ? byte | mask : byte & ~mask);
  NX_RETURN_IF_ERROR(WriteContentAt(cx, r, recno / 8, std::span<const uint8_t>(&byte, 1)));
  const int64_t n = static_cast<int64_t>(r.count()) + (on ? 1 : -1);
  r.set_count(n);
  if (OpenState* s = r.open(); s != nullptr) {
    s->members.Set(recno, on);
    RefreshPositions(*s, n);
  }
  return Status::Ok();
}

// Items of a list kept in a file added at its end: written after the last
// item, without loading the others.
Status AppendFileItems(Context& cx, ResultRecord& r, uint32_t item_length,
                       std::span<const uint8_t> items) {
  // Items are written at count * item_length; grow lets the file extend past its current length.
  const uint64_t end = static_cast<uint64_t>(std::max(0, r.count())) * item_length;
  NX_RETURN_IF_ERROR(WriteContentAt(cx, r, end, items, /*grow=*/true));
  r.set_length(end + items.size());
  return Status::Ok();
}

bool InFile(const ResultRecord& r) { return r.storage() == kStorageFile; }

// A list kept in a file rewritten around an edit, a piece at a time: the
// items before |at|, then |inserted|, then the items from |at| + |removed| on.
// The new content is placed anew; the old file goes once it is complete.
Status SpliceFileItems(Context& cx, ResultRecord& r, uint32_t item_length, uint64_t at,
                       uint64_t removed, std::span<const uint8_t> inserted) {
  // Example: 10 items of 4 bytes, at 3, removed 1 and nothing inserted give total 40, head 12 and
  // skip 4. The writer is placed for 36 bytes, copies 12, skips 4, then copies the remaining 24.
  constexpr uint64_t kPiece = 65536;
  const uint64_t total = static_cast<uint64_t>(std::max(0, r.count())) * item_length;
  const uint64_t head = at * item_length, skip = removed * item_length;
  ContentReader in(cx);
  NX_RETURN_IF_ERROR(in.Open(r));
  ContentWriter out(cx);
  NX_RETURN_IF_ERROR(out.Begin(total - skip + inserted.size()));
  std::vector<uint8_t> piece(kPiece);
  // Copies in pieces of at most 64 KiB, so neither the old nor the new content is held whole.
  auto copy = [&](uint64_t bytes) -> Status {
    while (bytes > 0) {
      const size_t n = static_cast<size_t>(std::min(bytes, kPiece));
      std::span<uint8_t> part(piece.data(), n);
      NX_RETURN_IF_ERROR(in.Read(part));
      NX_RETURN_IF_ERROR(out.Append(part));
      bytes -= n;
    }
    return Status::Ok();
  };
  NX_RETURN_IF_ERROR(copy(head));
  NX_RETURN_IF_ERROR(out.Append(inserted));
  in.Skip(skip);
  NX_RETURN_IF_ERROR(copy(total - head - skip));
  in.Close();
  // The new content is finished into a zeroed scratch record, so the original keeps its content if
  // anything fails before this point; an unfinished writer deletes its own file.
  uint8_t made_bytes[kSabSize] = {};
  ResultRecord made(made_bytes);
  NX_RETURN_IF_ERROR(out.Finish(made));
  // Only now is the old content freed and the new storage, place and length moved onto r.
  FreeContent(cx, r);
  if (made.storage() == kStorageMemory) {
    r.set_memory(made.memory());
  } else {
    r.set_file_name(made.file_name());
  }
  r.set_storage(made.storage());
  r.set_length(made.length());
  return Status::Ok();
}

}  // namespace

Status GetItem(Context& cx, void* record, int32_t index, void* out) {
  NX_ASSIGN_OR_RETURN(ResultRecord r, WithContent(record));
  // Only record lists and joins have items addressed by index here.
  if (r.kind() != kKindRecordList && r.kind() != kKindJoin) return Status(Code::kInvalidOperandType);
  if (out == nullptr || index < 0 || index >= r.count()) return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(uint32_t len, ItemLength(cx, r));
  return ReadContent(cx, r, static_cast<uint64_t>(index) * len,
                     std::span<uint8_t>(static_cast<uint8_t*>(out), len));
}

Status IncludeItem(Context& cx, void* record, int32_t index, const void* item) {
  NX_ASSIGN_OR_RETURN(ResultRecord r, WithContent(record));
  // A single item joins an open result only (its cursor's bounds follow it);
  // a closed one takes items in blocks.
  if (r.open() == nullptr) return Status(Code::kResultsNotOpened);
  if (index < 0) return Status(Code::kInvalidOperand);
  // A record set's index is a record number in 1 .. stamp.highest. An existing member, or a record
  // that cannot be read, is accepted silently and nothing changes.
  if (r.kind() == kKindRecordSet) {
    uint32_t recno = static_cast<uint32_t>(index);
    if (recno == 0 || recno > r.stamp().highest) return Status(Code::kInvalidRecordNumber);
    NX_ASSIGN_OR_RETURN(bool present, IsMember(cx, r, recno));
    if (present) return Status::Ok();
    if (!RecordExists(cx, r.table(), recno)) return Status::Ok();
    // Inside a file's bitmap only the one byte is rewritten; otherwise the bitmap is grown to hold
    // the bit.
    if (InFile(r) && recno / 8 < r.length()) return SetFileMemberBit(cx, r, recno, true);
    return EditContent(cx, r, [&](std::vector<uint8_t>& bm) {
      if (recno / 8 >= bm.size()) bm.resize(recno / 8 + 1, 0);
      bm[recno / 8] = static_cast<uint8_t>(bm[recno / 8] | (1u << (recno % 8)));
      AfterMembersChanged(r, bm);
      return Status::Ok();
    });
  }
  if (item == nullptr) return Status(Code::kInvalidOperand);
  // index == count appends, and any larger index is rejected.
  if (index > r.count()) return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(uint32_t len, ItemLength(cx, r));
  // A record list item starting with a zero reference is refused.
  if (r.kind() == kKindRecordList && LoadLe32(static_cast<const uint8_t*>(item)) == 0)
    return Status(Code::kInvalidOperand);
  const auto* p = static_cast<const uint8_t*>(item);
  if (InFile(r) && index == r.count()) {
    NX_RETURN_IF_ERROR(AppendFileItems(cx, r, len, std::span<const uint8_t>(p, len)));
  } else if (InFile(r)) {
    NX_RETURN_IF_ERROR(SpliceFileItems(cx, r, len, static_cast<uint64_t>(index), 0,
                                       std::span<const uint8_t>(p, len)));
  } else {
    NX_RETURN_IF_ERROR(EditContent(cx, r, [&](std::vector<uint8_t>& bytes) {
      size_t at = static_cast<size_t>(index) * len;
      // The bytes are first set to exactly count items, so nothing past them affects the
      // insertion.
      bytes.resize(static_cast<size_t>(r.count()) * len);
      bytes.insert(bytes.begin() + static_cast<long>(at), p, p + len);
      return Status::Ok();
    }));
  }
  // Record sets have already returned, with their count set by AfterMembersChanged.
  r.set_count(r.count() + 1);
  return Status::Ok();
}

Status IncludeBlock(Context& cx, void* record, int32_t index, const void* items, int32_t length) {
  NX_ASSIGN_OR_RETURN(ResultRecord r, WithContent(record));
  // An empty or negative length changes nothing.
  if (length <= 0) return Status::Ok();
  if (items == nullptr || index < 0) return Status(Code::kInvalidOperand);
  const auto* p = static_cast<const uint8_t*>(items);
  if (r.kind() == kKindRecordSet) {
    // The block holds length / 4 record numbers, and a trailing partial one is ignored. Every
    // number is checked before any bit is set, so one bad number leaves the set unchanged. Unlike
    // IncludeItem, a block needs no open cursor and does not check that the records exist.
    size_t n = static_cast<size_t>(length) / 4;
    const uint32_t highest = r.stamp().highest;
    for (size_t i = 0; i < n; ++i) {
      uint32_t recno = LoadLe32(p + 4 * i);
      if (recno == 0 || recno > highest) return Status(Code::kInvalidRecordNumber);
    }
    return EditContent(cx, r, [&](std::vector<uint8_t>& bm) {
      // The bitmap is widened to cover bit highest with (highest + 8) / 8 bytes; for example,
      // highest 20 gives 3 bytes.
      bm.resize(std::max<size_t>(bm.size(), (static_cast<size_t>(highest) + 8) / 8), 0);
      for (size_t i = 0; i < n; ++i) {
        uint32_t recno = LoadLe32(p + 4 * i);
        bm[recno / 8] = static_cast<uint8_t>(bm[recno / 8] | (1u << (recno % 8)));
      }
      AfterMembersChanged(r, bm);
      return Status::Ok();
    });
  }
  if (index > r.count()) return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(uint32_t len, ItemLength(cx, r));
  // Only whole items count, so a block shorter than one item changes nothing.
  size_t n = static_cast<size_t>(length) / len;
  if (n == 0) return Status::Ok();
  if (r.kind() == kKindRecordList)
    for (size_t i = 0; i < n; ++i)
      if (LoadLe32(p + 4 * i) == 0) return Status(Code::kInvalidOperand);
  if (InFile(r) && index == r.count()) {
    NX_RETURN_IF_ERROR(AppendFileItems(cx, r, len, std::span<const uint8_t>(p, n * len)));
  } else if (InFile(r)) {
    NX_RETURN_IF_ERROR(SpliceFileItems(cx, r, len, static_cast<uint64_t>(index), 0,
                                       std::span<const uint8_t>(p, n * len)));
  } else {
    NX_RETURN_IF_ERROR(EditContent(cx, r, [&](std::vector<uint8_t>& bytes) {
      size_t at = static_cast<size_t>(index) * len;
      bytes.resize(static_cast<size_t>(r.count()) * len);
      bytes.insert(bytes.begin() + static_cast<long>(at), p, p + n * len);
      return Status::Ok();
    }));
  }
  r.set_count(r.count() + static_cast<int64_t>(n));
  return Status::Ok();
}

Status ExcludeItem(Context& cx, void* record, int32_t index) {
  NX_ASSIGN_OR_RETURN(ResultRecord r, WithContent(record));
  if (index < 0) return Status(Code::kInvalidOperand);
  if (r.kind() == kKindRecordSet) {
    uint32_t recno = static_cast<uint32_t>(index);
    // Record 0 is never a member; it and absent records change nothing.
    if (recno == 0) return Status::Ok();
    NX_ASSIGN_OR_RETURN(bool present, IsMember(cx, r, recno));
    if (!present) return Status::Ok();
    if (InFile(r)) return SetFileMemberBit(cx, r, recno, false);
    return EditContent(cx, r, [&](std::vector<uint8_t>& bm) {
      bm[recno / 8] = static_cast<uint8_t>(bm[recno / 8] & ~(1u << (recno % 8)));
      AfterMembersChanged(r, bm);
      return Status::Ok();
    });
  }
  // An index past the last item changes nothing.
  if (index >= r.count()) return Status::Ok();
  NX_ASSIGN_OR_RETURN(uint32_t len, ItemLength(cx, r));
  if (InFile(r)) {
    NX_RETURN_IF_ERROR(SpliceFileItems(cx, r, len, static_cast<uint64_t>(index), 1, {}));
  } else {
    NX_RETURN_IF_ERROR(EditContent(cx, r, [&](std::vector<uint8_t>& bytes) {
      size_t at = static_cast<size_t>(index) * len;
      bytes.resize(static_cast<size_t>(r.count()) * len);
      bytes.erase(bytes.begin() + static_cast<long>(at),
                  bytes.begin() + static_cast<long>(at + len));
      return Status::Ok();
    }));
  }
  r.set_count(r.count() - 1);
  // An open cursor beyond the removed item moves back one so it stays on the same item. Example:
  // position 5 becomes 4 when item 2 is removed.
  if (OpenState* s = r.open(); s != nullptr && s->pos > index) --s->pos;
  return Status::Ok();
}

Status ReplaceItem(Context& cx, void* record, int32_t index, const void* item) {
  NX_ASSIGN_OR_RETURN(ResultRecord r, WithContent(record));
  // Record sets have no items to replace.
  if (r.kind() == kKindRecordSet) return Status(Code::kInvalidOperandType);
  if (index < 0 || item == nullptr || index >= r.count()) return Status(Code::kInvalidOperand);
  if (r.kind() == kKindRecordList && LoadLe32(static_cast<const uint8_t*>(item)) == 0)
    return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(uint32_t len, ItemLength(cx, r));
  const auto* p = static_cast<const uint8_t*>(item);
  // A list kept in a file is overwritten in place at index * length.
  if (InFile(r)) {
    return WriteContentAt(cx, r, static_cast<uint64_t>(index) * len,
                          std::span<const uint8_t>(p, len));
  }
  return EditContent(cx, r, [&](std::vector<uint8_t>& bytes) {
    size_t at = static_cast<size_t>(index) * len;
    // Guards against content shorter than the counted items.
    if (at + len > bytes.size()) return Status(Code::kInvalidOperand);
    std::memcpy(bytes.data() + at, p, len);
    return Status::Ok();
  });
}

}  // namespace nx::query
