#pragma once
// ResultRecord: every field of a caller's result-set record (TSAB of
// nxcore.h), read and written at its fixed offsets in the 64-bit layout that
// engine/query/search/sab.h describes. Beyond that layout the engine keeps,
// in the record's reserved bytes:
//
//   OFFSET SIZE FIELD
//       85    4 generation of the table when the stamp was taken
//       89    4 item length of a value list, histogram or group table
//               (0: take it from the key; joins and record sets never use it)
//
// Kind numbers are the record's own (bits 0-2 of offset 6); Type() gives the
// type number that callers see.
//
// Thread rules: the record belongs to its caller's thread.

#include <cstdint>
#include <string>

#include "engine/query/search/member_bits.h"
#include "engine/query/search/sab.h"

namespace nx::query {

inline constexpr size_t kSabOffItemLength = 89;

inline constexpr uint8_t kKindHistogram = 3, kKindJoin = 4, kKindRecordList = 5,
                         kKindGroupTable = 6;
inline constexpr uint8_t kStorageNone = 0, kStorageFile = 2;
inline constexpr uint8_t kHeldBit = 0x40, kSortedBit = 0x80;
inline constexpr uint32_t kDiffMark = 0x1000000;
inline constexpr size_t kWhereSize = 13;

struct OpenState;

class ResultRecord {
 public:
  explicit ResultRecord(void* record) : p_(static_cast<uint8_t*>(record)) {}

  uint8_t* bytes() const { return p_; }
  bool null() const { return p_ == nullptr; }

  int32_t count() const;
  void set_count(int64_t n);
  void set_code(Code c);
  uint8_t kind() const { return p_[kSabOffKind] & 7; }
  uint8_t storage() const { return (p_[kSabOffKind] >> 3) & 7; }
  bool sorted() const { return (p_[kSabOffKind] & kSortedBit) != 0; }
  // The held mark: the set's records are held by its context (engine/lock).
  bool held() const { return (p_[kSabOffKind] & kHeldBit) != 0; }
  void set_held(bool on) {
    p_[kSabOffKind] = static_cast<uint8_t>(on ? (p_[kSabOffKind] | kHeldBit)
                                              : (p_[kSabOffKind] & ~kHeldBit));
  }
  void set_kind(uint8_t kind, uint8_t storage, bool sorted = false);
  void set_storage(uint8_t storage);
  // A record with content: a kind of 1..6 and storage 1 or 2.
  bool has_content() const;
  // Type number for callers: 0..6, or -1 for a record without content.
  int type() const;

  int16_t table() const;
  void set_table(int16_t handle);
  int16_t key() const;
  void set_key(int16_t key);
  uint32_t length() const;
  void set_length(uint64_t bytes);

  OpenState* open() const;
  void set_open(OpenState* s);

  // Memory storage: the content block.
  SabContent* memory() const;
  void set_memory(SabContent* c);
  // File storage: the temporary file's name (no directory).
  std::string file_name() const;
  void set_file_name(const std::string& name);

  SabStamp stamp() const;
  void set_stamp(const SabStamp& s);
  // The search values of the search that made a record set (offsets 48, 56).
  void set_values(const void* a, const void* b);
  // The 21 stamp bytes and the generation equal.
  bool SameStamp(const ResultRecord& other) const;

  uint32_t stored_item_length() const;
  void set_stored_item_length(uint32_t n);

  // Kind 4: number of tables (offset 8), order position (byte 48) and the
  // joined tables' handles (one byte each from offset 49).
  int join_tables() const { return table(); }
  uint8_t join_table(int i) const { return p_[kSabOffValueA + 1 + i]; }

  void Zero();

 private:
  uint8_t* p_;
};

}  // namespace nx::query
