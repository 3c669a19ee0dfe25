/*
 * Reads and writes the fields of a fixed-size Sab record at p_ through little-endian loads and
 * stores at the kSabOff offsets, with pointers copied bytewise. Fill lays out a record stored in
 * memory and hands its bytes to a new SabContent; MakeRecordSet and MakeValueList then add their
 * own count and values. ClearSab releases the content before it zeroes the record. ReleaseContent
 * can keep a bitmap's buffer per thread after zeroing its member bytes, and ZeroedBitmap reuses
 * that buffer for a new bitmap of similar size.
 */
#include "engine/query/search/sab.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"

namespace nx::query {

namespace {

// Copies the pointer bytewise without assuming any alignment at p.
void* LoadPtr(const uint8_t* p) {
  void* v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StorePtr(uint8_t* p, const void* v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

int32_t Sab::count() const { return LoadLeI32(p_ + kSabOffCount); }
void Sab::set_count(int32_t n) { StoreLe32(p_ + kSabOffCount, static_cast<uint32_t>(n)); }
void Sab::set_code(Code c) {
  StoreLe16(p_ + kSabOffCode, static_cast<uint16_t>(static_cast<int16_t>(c)));
}
int16_t Sab::table() const { return LoadLeI16(p_ + kSabOffTable); }
int16_t Sab::key() const { return LoadLeI16(p_ + kSabOffKey); }
bool Sab::is_open() const { return LoadPtr(p_ + kSabOffOpen) != nullptr; }
const void* Sab::value_a() const { return LoadPtr(p_ + kSabOffValueA); }
const void* Sab::value_b() const { return LoadPtr(p_ + kSabOffValueB); }

SabStamp Sab::stamp() const {
  SabStamp s;
  const uint8_t* q = p_ + kSabOffStamp;
  s.highest = LoadLe32(q);
  s.log_length = LoadLe32(q + 4);
  s.added = LoadLe32(q + 8);
  s.deleted = LoadLe32(q + 12);
  s.modified = LoadLe32(q + 16);
  s.slot = q[20];
  s.generation = LoadLe32(p_ + kSabOffGeneration);
  // A stored log length below 32 is read as 32.
  if (s.log_length < 32) s.log_length = 32;
  return s;
}

SabContent* Sab::content() const {
  // Only records stored in memory hold a SabContent pointer; any other storage gives null.
  if (storage() != kStorageMemory) return nullptr;
  return static_cast<SabContent*>(LoadPtr(p_ + kSabOffWhere));
}

void Sab::Zero() { std::memset(p_, 0, kSabSize); }

static void Fill(uint8_t* p, uint8_t kind, int16_t table, int16_t key, const SabStamp& stamp,
                 std::vector<uint8_t> bytes) {
  // The record is zeroed first, so every field not written here starts at 0.
  std::memset(p, 0, kSabSize);
  // The kind sits in the low bits, and the storage is packed from bit 3 up.
  p[kSabOffKind] = static_cast<uint8_t>(kind | (kStorageMemory << 3));
  StoreLe16(p + kSabOffTable, static_cast<uint16_t>(table));
  StoreLe16(p + kSabOffKey, static_cast<uint16_t>(key));
  StoreLe32(p + kSabOffLength, static_cast<uint32_t>(bytes.size()));
  // The new SabContent owns the bytes; the record holds only its pointer until ReleaseContent
  // deletes it.
  auto* content = new SabContent{std::move(bytes)};
  StorePtr(p + kSabOffWhere, content);
  uint8_t* q = p + kSabOffStamp;
  StoreLe32(q, stamp.highest);
  StoreLe32(q + 4, stamp.log_length);
  StoreLe32(q + 8, stamp.added);
  StoreLe32(q + 12, stamp.deleted);
  StoreLe32(q + 16, stamp.modified);
  q[20] = stamp.slot;
  StoreLe32(p + kSabOffGeneration, stamp.generation);
}

void Sab::MakeRecordSet(int16_t table, int16_t key, const void* a, const void* b,
                        const SabStamp& stamp, std::vector<uint8_t> bitmap) {
  // Counted before the bitmap is moved into the content.
  uint32_t n = CountBits(bitmap);
  Fill(p_, kKindRecordSet, table, key, stamp, std::move(bitmap));
  StorePtr(p_ + kSabOffValueA, a);
  StorePtr(p_ + kSabOffValueB, b);
  set_count(static_cast<int32_t>(n));
}

void Sab::MakeValueList(int16_t table, int16_t key, const SabStamp& stamp, uint32_t item_length,
                        std::vector<uint8_t> items) {
  // An item length of zero gives a count of 0, and a trailing partial item is not counted.
  uint32_t n = item_length == 0 ? 0 : static_cast<uint32_t>(items.size() / item_length);
  Fill(p_, kKindValueList, table, key, stamp, std::move(items));
  set_count(static_cast<int32_t>(n));
}

void ClearSab(void* record) {
  if (record == nullptr) return;
  Sab s(record);
  // Released before zeroing, because zeroing erases the only pointer to the content.
  ReleaseContent(s.content());
  s.Zero();
}

namespace {

// Bitmaps larger than this are not kept (1 MiB: tables of 8 million records).
constexpr size_t kMaxKeptBitmap = size_t{1} << 20;

// The kept bitmap of this thread: zero throughout, up to its capacity.
thread_local std::vector<uint8_t> t_kept;

}  // namespace

void ReleaseContent(SabContent* c) {
  if (c == nullptr) return;
  // Kept only when a summary is present and the capacity is at most kMaxKeptBitmap; clearing the
  // bytes from first to last member leaves the buffer all zero only if that summary is exact.
  if (c->members && c->bytes.capacity() <= kMaxKeptBitmap) {
    const MemberSummary& m = *c->members;
    if (m.count > 0) {
      const size_t lo = m.first / 8, hi = std::min(c->bytes.size(), size_t{m.last} / 8 + 1);
      if (lo < hi) std::memset(c->bytes.data() + lo, 0, hi - lo);
    }
    // Replaces any bitmap kept earlier on this thread.
    t_kept = std::move(c->bytes);
  }
  delete c;
}

std::vector<uint8_t> ZeroedBitmap(size_t bytes) {
  std::vector<uint8_t> bm;
  const size_t room = t_kept.capacity();
  // Reused only when its capacity lies between bytes and twice bytes; e.g. capacity 1000 serves
  // 600 but not 400 or 1200.
  if (room >= bytes && bytes >= room / 2) {
    // The swap leaves t_kept empty, so the kept buffer is handed out once.
    bm.swap(t_kept);
    bm.resize(bytes, 0);  // bytes it gains past its size are zeroed, the rest are zero
  } else {
    bm.assign(bytes, 0);
  }
  return bm;
}

uint32_t CountBits(const std::vector<uint8_t>& bitmap) {
  // Narrowed to 32 bits for the record's count field.
  return static_cast<uint32_t>(CountMembers(bitmap.data(), bitmap.size()));
}

}  // namespace nx::query
