/*
 * Reads and writes the fields of a caller's result record in place through the byte pointer p_, at
 * fixed offsets. Numbers go little-endian through the byte_order helpers and pointers through
 * memcpy, so no field needs alignment. One kind byte packs the kind (bits 0-2), the storage (bits
 * 3-5), the held bit and the sorted bit, and each setter keeps the bits it does not own. The where
 * area holds either a content pointer or a file name, and storage() tells which.
 */
#include "engine/query/results/result_record.h"

#include <cstring>

#include "engine/base/byte_order.h"

namespace nx::query {

namespace {

// memcpy reads a pointer-sized value in native order from any address, aligned or not.
void* LoadPtr(const uint8_t* p) {
  void* v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StorePtr(uint8_t* p, const void* v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

int32_t ResultRecord::count() const { return LoadLeI32(p_ + kSabOffCount); }
// Only the low 32 bits of n are stored.
void ResultRecord::set_count(int64_t n) {
  StoreLe32(p_ + kSabOffCount, static_cast<uint32_t>(n));
}
void ResultRecord::set_code(Code c) {
  StoreLe16(p_ + kSabOffCode, static_cast<uint16_t>(static_cast<int16_t>(c)));
}

// The held bit is carried over from the old byte. For example, kind 1, storage 2 and sorted give 1
// | 0x10 | 0x80 = 0x91, plus 0x40 if the set was held.
void ResultRecord::set_kind(uint8_t kind, uint8_t storage, bool sorted) {
  uint8_t held = p_[kSabOffKind] & kHeldBit;
  p_[kSabOffKind] =
      static_cast<uint8_t>((kind & 7) | ((storage & 7) << 3) | held | (sorted ? kSortedBit : 0));
}

void ResultRecord::set_storage(uint8_t storage) {
  // Masking with ~0x38 clears bits 3-5 alone, so the kind, held and sorted bits stay.
  p_[kSabOffKind] = static_cast<uint8_t>((p_[kSabOffKind] & ~0x38) | ((storage & 7) << 3));
}

bool ResultRecord::has_content() const {
  return kind() >= 1 && kind() <= 6 && (storage() == kStorageMemory || storage() == kStorageFile);
}

int ResultRecord::type() const {
  switch (kind()) {
    case kKindRecordSet: return 0;
    case kKindValueList: return 1;
    case kKindHistogram: return 2;
    // A join reports 6 when sorted and 3 when not, so callers see two types for one kind.
    case kKindJoin: return sorted() ? 6 : 3;
    case kKindRecordList: return 4;
    case kKindGroupTable: return 5;
    default: return -1;
  }
}

int16_t ResultRecord::table() const { return LoadLeI16(p_ + kSabOffTable); }
void ResultRecord::set_table(int16_t h) { StoreLe16(p_ + kSabOffTable, static_cast<uint16_t>(h)); }
int16_t ResultRecord::key() const { return LoadLeI16(p_ + kSabOffKey); }
void ResultRecord::set_key(int16_t k) { StoreLe16(p_ + kSabOffKey, static_cast<uint16_t>(k)); }
uint32_t ResultRecord::length() const { return LoadLe32(p_ + kSabOffLength); }
void ResultRecord::set_length(uint64_t n) {
  StoreLe32(p_ + kSabOffLength, static_cast<uint32_t>(n));
}

OpenState* ResultRecord::open() const {
  return static_cast<OpenState*>(LoadPtr(p_ + kSabOffOpen));
}
void ResultRecord::set_open(OpenState* s) { StorePtr(p_ + kSabOffOpen, s); }

SabContent* ResultRecord::memory() const {
  // With file storage the where bytes are a name, not a pointer, so null is returned.
  if (storage() != kStorageMemory) return nullptr;
  return static_cast<SabContent*>(LoadPtr(p_ + kSabOffWhere));
}
void ResultRecord::set_memory(SabContent* c) {
  // All 13 where bytes are cleared first, so no byte of an earlier name is left past the pointer.
  std::memset(p_ + kSabOffWhere, 0, kWhereSize);
  StorePtr(p_ + kSabOffWhere, c);
}

std::string ResultRecord::file_name() const {
  const char* s = reinterpret_cast<const char*>(p_ + kSabOffWhere);
  // strnlen stops at 13 bytes, so a name with no terminator inside the area still reads safely.
  return std::string(s, strnlen(s, kWhereSize));
}
void ResultRecord::set_file_name(const std::string& name) {
  std::memset(p_ + kSabOffWhere, 0, kWhereSize);
  // At most 12 bytes are copied, so the 13th stays zero as the terminator.
  std::memcpy(p_ + kSabOffWhere, name.data(), std::min(name.size(), kWhereSize - 1));
}

SabStamp ResultRecord::stamp() const { return Sab(p_).stamp(); }

void ResultRecord::set_stamp(const SabStamp& s) {
  uint8_t* q = p_ + kSabOffStamp;
  StoreLe32(q, s.highest);
  StoreLe32(q + 4, s.log_length);
  StoreLe32(q + 8, s.added);
  StoreLe32(q + 12, s.deleted);
  StoreLe32(q + 16, s.modified);
  // The slot is the single byte at stamp offset 20, which makes 21 stamp bytes. The generation is
  // kept at its own offset.
  q[20] = s.slot;
  StoreLe32(p_ + kSabOffGeneration, s.generation);
}

void ResultRecord::set_values(const void* a, const void* b) {
  StorePtr(p_ + kSabOffValueA, a);
  StorePtr(p_ + kSabOffValueB, b);
}

bool ResultRecord::SameStamp(const ResultRecord& o) const {
  // Equal counters with a different generation still count as different stamps.
  return std::memcmp(p_ + kSabOffStamp, o.p_ + kSabOffStamp, 21) == 0 &&
         LoadLe32(p_ + kSabOffGeneration) == LoadLe32(o.p_ + kSabOffGeneration);
}

uint32_t ResultRecord::stored_item_length() const { return LoadLe32(p_ + kSabOffItemLength); }
void ResultRecord::set_stored_item_length(uint32_t n) { StoreLe32(p_ + kSabOffItemLength, n); }

// Zero does not free the content or close the cursor, so ClearResult must run first when content
// is held.
void ResultRecord::Zero() { std::memset(p_, 0, kSabSize); }

}  // namespace nx::query
