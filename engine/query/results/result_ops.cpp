/*
 * Operates on the fixed-size result record and its content: creating an empty result, clearing,
 * copying and moving content to a file, checking a result against its table and bringing a record
 * set up to a newer stamp, reading change statistics and log entries, and swapping or reporting
 * the tables a result refers to. Each function wraps the caller's raw bytes in a ResultRecord and
 * reads or writes fields through it. Content lives apart from the record, in memory or a temporary
 * file, and is reached through StoreContent, LoadContent and FreeContent. Most functions that fill
 * a result zero it when storing its content fails, and any open cursor state is cloned, closed or
 * updated alongside.
 */
#include "engine/query/results/result_ops.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/query/index/key_info.h"
#include "engine/query/results/content.h"
#include "engine/query/results/cursor.h"
#include "engine/query/search/search.h"
#include "engine/record/log_view.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// The records existing at |stamp| of table |handle| (a bitmap of the stamp's size).
StatusOr<std::vector<uint8_t>> ExistingAt(Context& cx, int handle, const SabStamp& stamp) {
  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, &stamp));
  NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(v.table->schema, v.table->crypto_token, 0));
  PreparedCondition c;
  c.code = kGreat;
  c.a.assign(3, 0);
  return SearchBitmap(cx, v, k, c);
}

}  // namespace

StatusOr<SabStamp> TableStamp(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  return CurrentStamp(cx, *t);
}

// Two handles count as the same table when both resolve to the same OpenTable pointer; an unknown
// handle on either side gives false, not an error.
bool SameTable(Context& cx, int a, int b) {
  auto ta = table::TableRegistry::Find(cx, a);
  auto tb = table::TableRegistry::Find(cx, b);
  return ta.ok() && tb.ok() && *ta == *tb;
}

// For a join, an item holds 4 bytes per table, so 3 tables give 12. A value list or histogram
// whose stored length is 0 is measured again from its key, with 4 bytes added for a histogram.
StatusOr<uint32_t> ItemLength(Context& cx, const ResultRecord& r) {
  switch (r.kind()) {
    case kKindRecordSet: return 1u;
    case kKindRecordList: return 4u;
    case kKindJoin: return static_cast<uint32_t>(4 * std::max<int>(1, r.join_tables()));
    case kKindGroupTable: {
      // The full row length; offset 10 holds it only when it fits 16 bits.
      uint32_t n = r.stored_item_length();
      return n != 0 ? n : static_cast<uint32_t>(std::max<int>(1, r.key()));
    }
    case kKindValueList:
    case kKindHistogram: {
      uint32_t n = r.stored_item_length();
      if (n == 0) {
        NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, r.table()));
        NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(t->schema, t->crypto_token, r.key()));
        n = k.length + (r.kind() == kKindHistogram ? 4 : 0);
      }
      return n;
    }
    default: return Status(Code::kSabNotResults);
  }
}

// The record is zeroed before any check, so every error leaves it empty. Type 0 makes a record set
// with one bit per record number from 0 to highest: highest 20 gives (20+8)/8 = 3 bytes. Types 1
// and 2 make a value list or histogram, and type 4 makes a record list; these start with no bytes.
Status CreateEmpty(Context& cx, void* stamp_source, void* result, int handle, int key, int type) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(result);
  r.Zero();
  if (type != 0 && type != 1 && type != 2 && type != 4) return Status(Code::kInvalidOperandType);
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  if (key < 0 || static_cast<size_t>(key) > t->schema.element_count())
    return Status(Code::kInvalidKeyNumber);
  SabStamp stamp;
  // A stamp source lends its stamp only when it is for the same table slot; otherwise the table's
  // current stamp is used.
  if (stamp_source != nullptr) {
    ResultRecord src(stamp_source);
    if (!src.has_content()) return Status(Code::kSabNotResults);
    stamp = src.stamp();
    if (stamp.slot != t->slot) return Status(Code::kOperandTablesDiffer);
  } else {
    NX_ASSIGN_OR_RETURN(stamp, CurrentStamp(cx, *t));
  }
  uint8_t kind = kKindRecordSet;
  std::vector<uint8_t> bytes;
  uint32_t item_length = 0;
  if (type == 0) {
    bytes.assign((static_cast<size_t>(stamp.highest) + 8) / 8, 0);
  } else if (type == 1 || type == 2) {
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(t->schema, t->crypto_token, key));
    // A field without an index is read record by record; only a group or
    // substring needs to be a key.
    if (k.number < 0 && k.kind != table::ElementKind::kField) return Status(Code::kNotAKey);
    if (k.has_index() && !t->indexes_valid) return Status(Code::kTableNotIndexed);
    // The item length is the key length, plus 4 bytes per item for a histogram.
    kind = type == 1 ? kKindValueList : kKindHistogram;
    item_length = k.length + (type == 2 ? 4 : 0);
  } else {
    kind = kKindRecordList;
  }
  r.set_table(static_cast<int16_t>(handle));
  r.set_key(static_cast<int16_t>(key));
  r.set_stamp(stamp);
  r.set_stored_item_length(item_length);
  r.set_kind(kind, kStorageNone);
  Status s = StoreContent(cx, r, std::move(bytes));
  if (!s.ok()) {
    r.Zero();
    return s;
  }
  r.set_count(0);
  return Status::Ok();
}

// The open cursor is closed before the content is freed, and a null record is ignored.
void ClearResult(Context& cx, void* record) {
  if (record == nullptr) return;
  ResultRecord r(record);
  CloseResult(record);
  if (r.has_content()) FreeContent(cx, r);
  r.Zero();
}

// The whole record is copied first, then the destination is detached from the source's open state
// and content so the two do not share them. Memory content is stored anew, and file content is
// loaded and written to a new temporary file.
Status CopyResult(Context& cx, void* destination, void* source) {
  if (source == nullptr || destination == nullptr || destination == source)
    return Status(Code::kInvalidOperand);
  ResultRecord src(source), dst(destination);
  std::memcpy(dst.bytes(), src.bytes(), kSabSize);
  dst.set_open(nullptr);
  if (src.has_content()) {
    dst.set_storage(kStorageNone);
    dst.set_memory(nullptr);
    Status s;
    if (src.storage() == kStorageMemory) {
      s = StoreContent(cx, dst, src.memory() != nullptr ? src.memory()->bytes
                                                        : std::vector<uint8_t>{});
    } else {
      auto bytes = LoadContent(cx, src);
      s = bytes.ok() ? Status::Ok() : bytes.status();
      if (s.ok()) {
        auto name = WriteTempContent(cx, *bytes);
        s = name.ok() ? Status::Ok() : name.status();
        if (s.ok()) {
          dst.set_file_name(*name);
          dst.set_storage(kStorageFile);
        }
      }
    }
    // Zeroing drops the source's file name and memory pointer that the memcpy brought along.
    if (!s.ok()) {
      dst.Zero();
      return s;
    }
  }
  if (src.open() != nullptr) {
    NX_ASSIGN_OR_RETURN(auto state, CloneOpenState(*src.open()));
    dst.set_open(state.release());
  }
  return Status::Ok();
}

Status ResultToFile(Context& cx, void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperandType);
  ResultRecord r(record);
  if (!r.has_content()) return Status(Code::kInvalidOperandType);
  // Empty content, or content already in a file, needs nothing; a result with an open cursor gives
  // kInvalidOperandType.
  if (r.length() == 0 || r.storage() == kStorageFile) return Status::Ok();
  if (r.open() != nullptr) return Status(Code::kInvalidOperandType);
  return MoveContentToFile(cx, r);
}

// A scratch record carrying only the table's current stamp lets SameStamp compare the two: 0 when
// they match, 1 when they differ.
StatusOr<int32_t> IsObsolete(Context& cx, void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (!r.has_content() || r.kind() == kKindJoin) return Status(Code::kInvalidOperandType);
  NX_ASSIGN_OR_RETURN(SabStamp now, TableStamp(cx, r.table()));
  uint8_t fresh[kSabSize] = {};
  ResultRecord f(fresh);
  f.set_stamp(now);
  return r.SameStamp(f) ? 0 : 1;
}

// Brings a record set to a newer stamp. With touch it is the table's current stamp; otherwise it
// is the reference's, which must be of the same table and slot, the same generation and no shorter
// log.
Status SyncResult(Context& cx, void* result, void* reference, void* source, bool touch) {
  if (result == nullptr || source == nullptr || result == source)
    return Status(Code::kInvalidOperand);
  ResultRecord src(source);
  if (src.kind() != kKindRecordSet || !src.has_content()) return Status(Code::kInvalidOperandType);
  SabStamp target;
  if (touch) {
    NX_ASSIGN_OR_RETURN(target, TableStamp(cx, src.table()));
  } else {
    if (reference == nullptr) return Status(Code::kInvalidOperand);
    ResultRecord ref(reference);
    if (!ref.has_content()) return Status(Code::kSabNotResults);
    if (!SameTable(cx, ref.table(), src.table()) || ref.stamp().slot != src.stamp().slot)
      return Status(Code::kOperandTablesDiffer);
    if (ref.stamp().log_length < src.stamp().log_length ||
        ref.stamp().generation != src.stamp().generation)
      return Status(Code::kObsoleteOperand);
    target = ref.stamp();
  }
  uint8_t probe[kSabSize] = {};
  ResultRecord t(probe);
  t.set_stamp(target);
  if (src.SameStamp(t)) {
    ResultRecord(result).Zero();
    NX_RETURN_IF_ERROR(CopyResult(cx, result, source));
    // The copy carries a clone of the source's open state; closing it leaves an unopened result.
    CloseResult(result);
    return Status::Ok();
  }
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> members, LoadContent(cx, src));
  NX_ASSIGN_OR_RETURN(std::vector<uint8_t> bm, ExistingAt(cx, src.table(), target));
  // Only members that still exist at target survive, and records added since are not included.
  // Bitmap bytes beyond the loaded members count as empty.
  for (size_t i = 0; i < bm.size(); ++i) bm[i] &= i < members.size() ? members[i] : 0;
  uint64_t n = CountMembers(bm.data(), bm.size());
  ResultRecord out(result);
  out.Zero();
  out.set_table(src.table());
  out.set_key(src.key());
  out.set_stamp(target);
  out.set_kind(kKindRecordSet, kStorageNone);
  Status s = StoreContent(cx, out, std::move(bm));
  if (!s.ok()) {
    out.Zero();
    return s;
  }
  out.set_count(static_cast<int64_t>(n));
  return Status::Ok();
}

namespace {

// This is the precondition shared by the statistics and change readers. Joins and group tables are
// refused, and both the stamp's log length and the 32-bit word 4 bytes into the stored stamp must
// be at least 32, the first log offset that ReadTableChanges accepts.
Status StatKind(const ResultRecord& r) {
  if (r.kind() == kKindJoin || r.kind() == kKindGroupTable) return Status(Code::kInvalidOperandType);
  if (!r.has_content()) return Status(Code::kSabNotResults);
  if (r.stamp().log_length < 32 || LoadLe32(r.bytes() + kSabOffStamp + 4) < 32)
    return Status(Code::kInvalidOperand);
  return Status::Ok();
}

}  // namespace

Status SabStat(Context&, void* record, uint32_t out[4]) {
  if (record == nullptr || out == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (r.kind() == 0) return Status(Code::kSabNotResults);
  NX_RETURN_IF_ERROR(StatKind(r));
  SabStamp s = r.stamp();
  // The subtraction is floored at 0, so more additions than highest give 0 instead of wrapping.
  out[0] = s.highest - std::min(s.highest, s.added);
  out[1] = s.added;
  out[2] = s.modified;
  out[3] = s.deleted;
  return Status::Ok();
}

StatusOr<int32_t> DiffLength(Context&, void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (r.kind() == 0) return Status(Code::kSabNotResults);
  NX_RETURN_IF_ERROR(StatKind(r));
  return static_cast<int32_t>(r.stamp().log_length);
}

// The change log is addressed as bytes from offset 32, at 6 bytes per entry, while the buffer
// receives 8 bytes per entry: the record, then the slot's low 24 bits with kDiffMark. With 10
// cached entries the length is 92; start 44 with wanted 5 takes min(30, 48) = 30 bytes, so entries
// 2 to 6 are copied and end is 74.
StatusOr<int32_t> ReadTableChanges(Context& cx, int handle, uint32_t start, void* buffer,
                                   int32_t wanted, uint32_t* end) {
  if (buffer == nullptr || wanted < 0 || start < 32) return Status(Code::kInvalidOperand);
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  // The stamp's value is unused; only a failure here stops the read.
  NX_ASSIGN_OR_RETURN(SabStamp now, CurrentStamp(cx, *t));
  (void)now;
  uint64_t length = 32 + 6ull * t->log_cache.size();
  uint64_t bytes = std::min<uint64_t>(6ull * static_cast<uint64_t>(wanted),
                                      length > start ? length - start : 0);
  uint64_t first = (start - 32) / 6;
  uint64_t n = bytes / 6;
  auto* out = static_cast<uint8_t*>(buffer);
  for (uint64_t i = 0; i < n; ++i) {
    const table::LogEntry& e = t->log_cache[first + i];
    StoreLe32(out + 8 * i, e.record);
    StoreLe32(out + 8 * i + 4, (e.slot & 0xFFFFFF) | kDiffMark);
  }
  if (end != nullptr) *end = static_cast<uint32_t>(start + bytes);
  return static_cast<int32_t>(n);
}

StatusOr<int32_t> ReadSabChanges(Context& cx, void* record, void* buffer, int32_t wanted,
                                 uint32_t* end) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (r.kind() == 0) return Status(Code::kSabNotResults);
  NX_RETURN_IF_ERROR(StatKind(r));
  // Reading resumes at the log length recorded in the result's stamp.
  return ReadTableChanges(cx, r.table(), r.stamp().log_length, buffer, wanted, end);
}

// Lets a result refer to another handle of the same open table. A join keeps one single-byte
// handle per position, starting one byte past kSabOffValueA. For other kinds, the table field and
// any open cursor's table are changed together.
Status ReplaceResultTable(Context& cx, void* record, int handle, int position) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (!r.has_content()) return Status(Code::kSabNotResults);
  NX_RETURN_IF_ERROR(table::TableRegistry::Find(cx, handle).status());
  if (r.kind() == kKindJoin) {
    if (position < 0 || position >= r.join_tables()) return Status(Code::kInvalidOperand);
    uint8_t* slot = r.bytes() + kSabOffValueA + 1 + position;
    if (!SameTable(cx, *slot, handle)) return Status(Code::kOperandTablesDiffer);
    *slot = static_cast<uint8_t>(handle);
    return Status::Ok();
  }
  if (!SameTable(cx, r.table(), handle)) return Status(Code::kOperandTablesDiffer);
  r.set_table(static_cast<int16_t>(handle));
  if (r.open() != nullptr) r.open()->table = handle;
  return Status::Ok();
}

StatusOr<int32_t> ResultTable(void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (!r.has_content() || r.kind() == kKindJoin) return Status(Code::kInvalidOperandType);
  return static_cast<int32_t>(r.table());
}

StatusOr<int32_t> ResultElement(void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (!r.has_content() || (r.kind() != kKindValueList && r.kind() != kKindHistogram))
    return Status(Code::kInvalidOperandType);
  return static_cast<int32_t>(r.key());
}

StatusOr<int32_t> TellJoinOrder(void* record, int16_t* handles) {
  if (record == nullptr) return Status(Code::kInvalidOperandType);
  ResultRecord r(record);
  if (!r.has_content() || r.kind() != kKindJoin) return Status(Code::kInvalidOperandType);
  // The count is clamped to 0 to 64, so handles needs room for up to 64 entries; a null handles
  // asks for the count only.
  int n = std::clamp<int>(r.join_tables(), 0, 64);
  if (handles != nullptr)
    for (int i = 0; i < n; ++i) handles[i] = r.join_table(i);
  return n;
}

}  // namespace nx::query
