#pragma once
// The caller-owned result-set record (TSAB of nxcore.h) as the engine sees
// it: raw bytes at fixed offsets, in the 64-bit layout (pointers 8 bytes,
// naturally aligned; the public header pins the same offsets).
//
//   OFFSET SIZE FIELD
//        0    4 item count (records of a record set)
//        4    2 completion code of the last operation on this record
//        6    1 bits 0-2 kind (0 none, 1 record set, 2 value list, ...), bits 3-5
//               storage (0 none, 1 memory, 2 file), bit 6 held, bit 7 sorted
//        7    1 reserved
//        8    2 table handle
//       10    2 key number
//       12    4 padding
//       16    8 open state (null while closed)
//       24    4 content length in bytes
//       28   13 where the content is: memory storage keeps the address of its
//               SabContent in the first 8 bytes
//       41    7 reserved, padding
//       48    8 first search value
//       56    8 second search value
//       64   21 stamp: highest record number (4), log number file length (4),
//               added (4), deleted (4), modified (4), table slot (1)
//       85    4 generation of the table when the stamp was taken
//       89   39 reserved
//
// Content of a record set in memory: a SabContent holding the bitmap (bit r
// of byte r / 8 for record number r, least significant bit first), room for
// record numbers 0 to the stamp's highest; and, where the search that made
// it knew them, the members' count, first and last, so that opening the set
// neither counts nor scans the bitmap.
//
// Thread rules: the record belongs to its caller's thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/base/status.h"
#include "engine/query/search/member_bits.h"

namespace nx::query {

inline constexpr size_t kSabSize = 128;
inline constexpr size_t kSabOffCount = 0, kSabOffCode = 4, kSabOffKind = 6, kSabOffTable = 8,
                        kSabOffKey = 10, kSabOffOpen = 16, kSabOffLength = 24, kSabOffWhere = 28,
                        kSabOffValueA = 48, kSabOffValueB = 56, kSabOffStamp = 64,
                        kSabOffGeneration = 85, kSabOffReserved = 89;
static_assert(kSabOffReserved + 39 == kSabSize, "fields must cover the record exactly");

inline constexpr uint8_t kKindRecordSet = 1, kKindValueList = 2;
inline constexpr uint8_t kStorageMemory = 1;

struct SabStamp {
  uint32_t highest = 0;
  uint32_t log_length = 32;
  uint32_t added = 0;
  uint32_t deleted = 0;
  uint32_t modified = 0;
  uint8_t slot = 0;
  uint32_t generation = 0;

  uint32_t entries() const { return (log_length - 32) / 6; }
};

struct SabContent {
  std::vector<uint8_t> bytes;  // bitmap (record set) or items (value list)
  // A record set's members as the search that made the bitmap found them;
  // absent when not known. Whoever changes |bytes| resets it.
  std::optional<MemberSummary> members{};
};

class Sab {
 public:
  explicit Sab(void* record) : p_(static_cast<uint8_t*>(record)) {}

  bool null() const { return p_ == nullptr; }
  int32_t count() const;
  void set_count(int32_t n);
  void set_code(Code c);
  uint8_t kind() const { return p_[kSabOffKind] & 7; }
  uint8_t storage() const { return (p_[kSabOffKind] >> 3) & 7; }
  int16_t table() const;
  int16_t key() const;
  bool is_open() const;
  SabStamp stamp() const;
  SabContent* content() const;
  const void* value_a() const;
  const void* value_b() const;

  // Zeroes the record (the caller frees any content first).
  void Zero();
  // Fills a closed record set: kind 1, memory storage, table, key, values,
  // stamp, count and content (ownership moves into the record).
  void MakeRecordSet(int16_t table, int16_t key, const void* a, const void* b,
                     const SabStamp& stamp, std::vector<uint8_t> bitmap);
  // Fills a closed value list (items of key length each, ascending).
  void MakeValueList(int16_t table, int16_t key, const SabStamp& stamp, uint32_t item_length,
                     std::vector<uint8_t> items);

 private:
  uint8_t* p_;
};

// Frees a record's content and zeroes it (the record-set side of clearing).
void ClearSab(void* record);

// Frees a content block. The bitmap of a record set whose members are known
// is zeroed again between its first and its last member and kept, one per
// thread, for the next ZeroedBitmap.
void ReleaseContent(SabContent* c);
// A bitmap of |bytes| zero bytes: the kept one when it is about that size
// (so a search that hits few records neither allocates nor zeroes a bitmap
// of the whole table), else a new one.
std::vector<uint8_t> ZeroedBitmap(size_t bytes);

// Counts the set bits of a bitmap.
uint32_t CountBits(const std::vector<uint8_t>& bitmap);

}  // namespace nx::query
