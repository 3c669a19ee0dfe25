#pragma once
// Headers of a table's data and log files, and the 6-byte log entry. All
// integers are little-endian; 3-byte fields are unsigned.
//
// Log number file (.NDN, file type 3): the header below, then one LogEntry per
// change in the order the changes were made. Its meaningful length is
// 32 + 6 x (added + deleted + modified); bytes beyond are not part of the log.
//
//   OFFSET SIZE FIELD
//        0   10 file header, type 3
//       10    4 last autoincrement value given (signed 32-bit)
//       14    3 highest record number
//       17    3 number of added entries
//       20    3 number of deleted entries
//       23    3 number of modified entries
//       26    6 mark of the transaction that owns the table, or zeros
//
// Log record file (.NDR, file type 4): the header below, then record images of
// the stored record length; slot n (from 1) lies at 32 + (n - 1) x length.
//
//   OFFSET SIZE FIELD
//        0   10 file header, type 4
//       10    2 stored record length (record length + 3)
//       12    8 crypto key token
//       20   12 zero
//
// Constant part (.NDT, file type 2): the header below, then the packed
// records in record-number order (their offsets are kept in the index file).
//
//   OFFSET SIZE FIELD
//        0   10 file header, type 2
//       10    2 stored record length
//       12    4 number of records
//       16    8 crypto key token
//       24    4 last autoincrement value at the update
//       28    4 zero
//
// Index file (.NAS, file type 1), the part the record layer reads:
//
//   OFFSET SIZE FIELD
//        0   10 file header, type 1
//       10    4 number of constant-part records when the indexes were built
//       14    2 element count of the description
//       16   16 (the indexes' own fields)
//       32  4xN record address table: record r's offset in .NDT at 28 + 4 x r
//
// Decode of each header checks the 10-byte file header first (-39, -53, -52);
// a header shorter than 32 bytes gives kLogCorrupted (-80) for the log files
// kDataFileCorrupted (-12) for the constant part and kAssociatorDamaged (-10)
// for the index file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/base/status.h"
#include "engine/table/file_header.h"
#include "engine/table/password_token.h"

namespace nx::table {

inline constexpr size_t kDataHeaderSize = 32;
inline constexpr uint32_t kMax24 = 0xFFFFFF;

struct LogNumberHeader {
  static constexpr size_t kSize = kDataHeaderSize;
  static constexpr size_t kOffAutoinc = 10, kOffHighest = 14, kOffAdded = 17, kOffDeleted = 20,
                          kOffModified = 23, kOffTransMark = 26;
  static_assert(kOffTransMark + 6 == kSize, "fields must cover the header exactly");

  int32_t last_autoinc = 0;
  uint32_t highest = 0;
  uint32_t added = 0;
  uint32_t deleted = 0;
  uint32_t modified = 0;
  std::array<uint8_t, 6> trans_mark{};

  uint32_t entries() const { return added + deleted + modified; }
  uint32_t images() const { return added + modified; }
  uint64_t used_length() const { return kSize + 6ull * entries(); }

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  static StatusOr<LogNumberHeader> Decode(std::span<const uint8_t> in);
};

struct LogRecordHeader {
  static constexpr size_t kSize = kDataHeaderSize;
  static constexpr size_t kOffStoredLength = 10, kOffCryptoToken = 12, kOffReserved = 20;
  static_assert(kOffReserved + 12 == kSize, "fields must cover the header exactly");

  uint16_t stored_length = 0;
  PasswordToken crypto_token{};

  uint64_t SlotOffset(uint32_t slot) const {
    return kSize + static_cast<uint64_t>(slot - 1) * stored_length;
  }

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  static StatusOr<LogRecordHeader> Decode(std::span<const uint8_t> in);
};

struct ConstPartHeader {
  static constexpr size_t kSize = kDataHeaderSize;
  static constexpr size_t kOffStoredLength = 10, kOffRecordCount = 12, kOffCryptoToken = 16,
                          kOffAutoinc = 24, kOffReserved = 28;
  static_assert(kOffReserved + 4 == kSize, "fields must cover the header exactly");

  uint16_t stored_length = 0;
  uint32_t record_count = 0;
  PasswordToken crypto_token{};
  int32_t last_autoinc = 0;

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  static StatusOr<ConstPartHeader> Decode(std::span<const uint8_t> in);
};

// The start of the index file's header that the record layer relies on.
struct IndexHeaderPrefix {
  static constexpr size_t kSize = kDataHeaderSize;
  static constexpr size_t kOffRecordCount = 10, kOffElementCount = 14;

  uint32_t record_count = 0;
  uint16_t element_count = 0;

  // The offset in the index file of record r's address in .NDT.
  static uint64_t AddressOffset(uint32_t r) { return 28 + 4ull * r; }

  static StatusOr<IndexHeaderPrefix> Decode(std::span<const uint8_t> in);
};

// One change of the log number file:
//
//   OFFSET SIZE FIELD
//        0    3 record number
//        3    3 slot of the record's image in .NDR, 0 for a deletion
struct LogEntry {
  static constexpr size_t kSize = 6;
  static constexpr size_t kOffRecord = 0, kOffSlot = 3;
  static_assert(kOffSlot + 3 == kSize, "fields must cover the entry exactly");

  uint32_t record = 0;
  uint32_t slot = 0;

  void EncodeTo(std::span<uint8_t, kSize> out) const;
  static LogEntry Decode(std::span<const uint8_t, kSize> in);
};

}  // namespace nx::table
