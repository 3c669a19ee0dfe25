#pragma once
// The transaction file NORVEX.TRT and the transaction mark.
//
// Transaction mark, 6 bytes, the identity of a running transaction (written
// into the log header of every table it owns, bytes 26 to 31):
//
//   OFFSET SIZE FIELD
//        0    2 deadline date (day number, 1 = 1 January 1900)
//        2    1 the transaction's slot in the transaction file (0..63)
//        3    1 deadline second
//        4    1 deadline minute
//        5    1 deadline hour
//
// Six zero bytes are the empty mark.
//
// Transaction file, 17,388 bytes:
//
//   OFFSET SIZE FIELD
//        0   10 file header: magic, version 5, revision 2, file type 7
//       10    2 64, the number of transaction slots
//       12    6 the mark of the transaction whose commit is in progress, or empty
//       18    2 96, the number of table entries
//       20 1024 64 transaction slots of 16 bytes
//     1044    * 96 table entries of 164 bytes, none crossing a 512-byte
//               boundary: entries 0..2 at 1044 + 164 i, entries 3..92 at
//               1536 + 512 ((i - 3) div 3) + 164 ((i - 3) mod 3), entries
//               93..95 at 1644 + 164 i; the bytes between them are zero
//
// Transaction slot, 16 bytes (free when its mark is empty):
//
//   OFFSET SIZE FIELD
//        0    8 owner's network name, zero-padded
//        8    2 owner's context number
//       10    6 transaction mark
//
// Table entry, 164 bytes (free when its mark is empty):
//
//   OFFSET SIZE FIELD
//        0  138 the table's directory and base name, zero-terminated
//      138    4 added entries of the log at the transaction's start
//      142    4 deleted entries at the start
//      146    4 modified entries at the start
//      150    4 highest record number at the start
//      154    4 last autoincrement value at the start (signed)
//      158    6 the mark of the transaction that owns the table
//
// Thread rules: pure codecs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/base/status.h"

namespace nx::trans {

struct Mark {
  static constexpr size_t kSize = 6;
  static constexpr size_t kOffDate = 0, kOffSlot = 2, kOffSecond = 3, kOffMinute = 4,
                          kOffHour = 5;
  static_assert(kOffHour + 1 == kSize, "fields must cover the mark exactly");

  std::array<uint8_t, kSize> bytes{};

  bool empty() const;
  uint16_t date() const;
  int slot() const { return bytes[kOffSlot]; }
  // Seconds of the day of the deadline.
  int seconds_of_day() const;
  bool operator==(const Mark&) const = default;

  // The mark of a transaction started at |now| (UTC; the seconds raised by
  // one when the milliseconds are 512 or more) with |timeout| seconds, in |slot|.
  static Mark Make(int year, int month, int day, int hour, int minute, int second,
                   int millisecond, uint32_t timeout, int slot);
  // True when the deadline has passed at that date and second of the day.
  bool ExpiredAt(uint16_t date, int seconds_of_day) const;
  // True when the deadline has passed now.
  bool Expired() const;
};

struct TrtSlot {
  static constexpr size_t kSize = 16;
  static constexpr size_t kOffName = 0, kOffNumber = 8, kOffMark = 10;
  static_assert(kOffMark + Mark::kSize == kSize, "fields must cover the slot exactly");

  std::string net_name;  // up to 8 characters
  uint16_t number = 0;
  Mark mark;

  bool free() const { return mark.empty(); }
};

struct TrtEntry {
  static constexpr size_t kSize = 164;
  static constexpr size_t kNameSize = 138;
  static constexpr size_t kOffName = 0, kOffAdded = 138, kOffDeleted = 142, kOffModified = 146,
                          kOffHighest = 150, kOffAutoinc = 154, kOffMark = 158;
  static_assert(kOffMark + Mark::kSize == kSize, "fields must cover the entry exactly");

  std::string name;  // directory and base name, at most 137 characters
  uint32_t added = 0, deleted = 0, modified = 0, highest = 0;
  int32_t last_autoinc = 0;
  Mark mark;

  bool free() const { return mark.empty(); }
};

struct TrtFile {
  static constexpr size_t kSize = 17388;
  static constexpr int kSlots = 64, kEntries = 96;
  static constexpr size_t kOffSlotCount = 10, kOffCommitMark = 12, kOffEntryCount = 18,
                          kOffSlots = 20, kLockedPrefix = 20;
  static_assert(kOffSlots + kSlots * TrtSlot::kSize == 1044, "slots end where entries begin");

  // Where table entry i lies.
  static constexpr size_t EntryOffset(int i) {
    if (i < 3) return 1044 + 164 * static_cast<size_t>(i);
    if (i < 93) {
      size_t k = static_cast<size_t>(i - 3);
      return 1536 + 512 * (k / 3) + 164 * (k % 3);
    }
    return 1644 + 164 * static_cast<size_t>(i);
  }

  Mark commit_mark;
  std::array<TrtSlot, kSlots> slots;
  std::array<TrtEntry, kEntries> entries;

  // An empty file: header, counts, nothing running.
  static TrtFile Empty() { return TrtFile{}; }
  // Every byte of the file (gaps zero).
  void EncodeTo(std::span<uint8_t, kSize> out) const;
  // The header and the first 20 bytes (header, counts, commit mark).
  static void EncodePrefix(const Mark& commit_mark, std::span<uint8_t, kLockedPrefix> out);
  // Checks the header (-39, -53, -52) and the counts (-80) and reads the rest.
  static StatusOr<TrtFile> Decode(std::span<const uint8_t> in);
};

static_assert(TrtFile::EntryOffset(95) + TrtEntry::kSize == TrtFile::kSize, "entries end the file");
static_assert(TrtFile::EntryOffset(3) == 1536 && TrtFile::EntryOffset(93) == 16896,
              "no entry crosses a 512-byte boundary");

}  // namespace nx::trans
