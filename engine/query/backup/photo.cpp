/*
 * Takes table stamps under a lock and attaches them to result records. LockedStamp reads a table's
 * current stamp. For a network table with a log, it first holds the exclusive lock on the first 32
 * bytes of the log-numbers file. MakePhoto and MakeGroupPhoto store each stamp in an otherwise
 * empty record-list result bound to the table's handle; the group form reads all its stamps while
 * a transaction file freeze is held. TransferValueList rebinds a value list to another table and
 * key. It re-sorts the items when the key types differ and stamps the list with a photo's stamp or
 * a fresh one.
 */
#include "engine/query/backup/photo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/io/files.h"
#include "engine/io/wait.h"
#include "engine/query/index/key_info.h"
#include "engine/query/results/content.h"
#include "engine/query/results/result_record.h"
#include "engine/query/search/search.h"
#include "engine/table/table_files.h"
#include "engine/table/table_registry.h"
#include "engine/trans/transactions.h"

namespace nx::query {
namespace {

using table::FileType;

// The header lock of a network table for the length of one stamp reading.
class StampLock {
 public:
  StampLock(Context& cx, OpenTable& t) : cx_(cx), t_(t) {}
  // Unlocks only when Take set held_, so a failed or skipped lock is never released.
  ~StampLock() {
    if (held_) io::UnlockRange(cx_, t_.file(FileType::kLogNumbers), 0, 32).IgnoreError();
  }
  Status Take() {
    // Tables that are not network tables, or that have no log, are stamped without a lock.
    if (!t_.network || !t_.log_present) return Status::Ok();
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx_, t_));
    NX_RETURN_IF_ERROR(
        io::LockWaiting(cx_, t_.file(FileType::kLogNumbers), 0, 32, os::LockMode::kExclusive));
    held_ = true;
    return Status::Ok();
  }

 private:
  Context& cx_;
  OpenTable& t_;
  bool held_ = false;
};

void FillPhoto(void* out, int handle, const SabStamp& stamp) {
  ResultRecord r(out);
  r.Zero();
  r.set_kind(kKindRecordList, kStorageMemory);
  // A photo carries no content, only the table handle and the stamp.
  r.set_memory(nullptr);
  r.set_table(static_cast<int16_t>(handle));
  r.set_stamp(stamp);
}

}  // namespace

StatusOr<SabStamp> LockedStamp(Context& cx, OpenTable& t) {
  StampLock lock(cx, t);
  NX_RETURN_IF_ERROR(lock.Take());
  return CurrentStamp(cx, t);
}

Status MakePhoto(Context& cx, void* out, int handle) {
  ResultRecord(out).Zero();
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_ASSIGN_OR_RETURN(SabStamp stamp, LockedStamp(cx, *t));
  FillPhoto(out, handle, stamp);
  return Status::Ok();
}

Status MakeGroupPhoto(Context& cx, void* outs, std::span<const int16_t> handles) {
  // Null pointers and more than kMaxPhotoTables handles give -5. Every handle is looked up before
  // the freeze, so a bad handle fails before any output record is touched.
  if (outs == nullptr || handles.data() == nullptr || handles.size() > kMaxPhotoTables)
    return Status(Code::kInvalidOperand);
  std::vector<OpenTable*> tables;
  for (int16_t h : handles) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    tables.push_back(t);
  }
  trans::TransFileFreeze freeze;
  NX_RETURN_IF_ERROR(freeze.Take(cx));
  auto* out = static_cast<uint8_t*>(outs);
  // |outs| holds one kSabSize record per handle, in handle order. A failure part-way leaves the
  // earlier records filled.
  for (size_t i = 0; i < handles.size(); ++i) {
    void* record = out + i * kSabSize;
    ResultRecord(record).Zero();
    NX_ASSIGN_OR_RETURN(SabStamp stamp, LockedStamp(cx, *tables[i]));
    FillPhoto(record, handles[i], stamp);
  }
  return Status::Ok();
}

Status TransferValueList(Context& cx, void* list, void* photo, int handle, int key) {
  if (list == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord l(list);
  if (l.kind() != kKindValueList) return Status(Code::kInvalidOperandType);
  if (!l.has_content()) return Status(Code::kSabNotResults);
  SabStamp stamp;
  // With a photo, its table replaces |handle|. The photo must have content (-4), and its stamp's
  // slot must match the table's current slot.
  if (photo != nullptr) {
    ResultRecord p(photo);
    handle = p.table();
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
    if (!p.has_content()) return Status(Code::kSabNotResults);
    if (p.stamp().slot != t->slot) return Status(Code::kOperandTablesDiffer);
    stamp = p.stamp();
  }
  NX_ASSIGN_OR_RETURN(OpenTable * target, table::TableRegistry::Find(cx, handle));
  NX_ASSIGN_OR_RETURN(OpenTable * source, table::TableRegistry::Find(cx, l.table()));
  NX_ASSIGN_OR_RETURN(KeyInfo from, GetKeyInfo(source->schema, source->crypto_token, l.key()));
  NX_ASSIGN_OR_RETURN(KeyInfo to, GetKeyInfo(target->schema, target->crypto_token, key));
  // Keys of unequal length give kIncompatibleKeys; only equal lengths can be transferred.
  if (from.length != to.length) return Status(Code::kIncompatibleKeys);
  if (photo == nullptr) {
    NX_ASSIGN_OR_RETURN(stamp, LockedStamp(cx, *target));
  }
  // Only differing key types with more than one item need a re-sort in the target key's order.
  if (from.type != to.type && l.count() > 1) {
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> items, LoadContent(cx, l));
    // Items are compared on their first to.length bytes, and the stable sort keeps equal keys in
    // list order. Bytes after the last whole item are copied unchanged: 10 bytes at width 4 give n
    // = 2, and the last 2 bytes stay put.
    const uint32_t width = l.stored_item_length() != 0 ? l.stored_item_length() : from.length;
    const size_t n = width == 0 ? 0 : items.size() / width;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return CompareKeys(to, std::span<const uint8_t>(items.data() + a * width, to.length),
                         std::span<const uint8_t>(items.data() + b * width, to.length)) < 0;
    });
    std::vector<uint8_t> sorted(items.size(), 0);
    for (size_t i = 0; i < n; ++i)
      std::memcpy(sorted.data() + i * width, items.data() + order[i] * width, width);
    std::copy(items.begin() + static_cast<long>(n * width), items.end(),
              sorted.begin() + static_cast<long>(n * width));
    NX_RETURN_IF_ERROR(StoreContent(cx, l, std::move(sorted)));
  }
  // With equal types the content is left as it is, and only the table, key and stamp change.
  l.set_table(static_cast<int16_t>(handle));
  l.set_key(static_cast<int16_t>(key));
  l.set_stamp(stamp);
  return Status::Ok();
}

}  // namespace nx::query
