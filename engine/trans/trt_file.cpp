/*
 * Encodes and decodes the fixed-size transaction file and the six-byte transaction mark that
 * identifies a running transaction. Mark::Make folds a start time and a timeout into a deadline,
 * stored as a day number plus hour, minute and second, and records the slot in the mark. Expired
 * and ExpiredAt compare that deadline with a date and a second of the day. EncodeTo zero-fills the
 * buffer, writes the header and counts through EncodePrefix, then writes only the non-free slots
 * and entries. Decode checks the size, header and counts, then reads each record's mark first so
 * that free records keep their default fields.
 */
#include "engine/trans/trt_file.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/os/clock.h"
#include "engine/table/dates.h"
#include "engine/table/file_header.h"

namespace nx::trans {
namespace {

using table::FileHeader;
using table::FileType;

// The caller must supply Mark::kSize readable bytes; Decode ensures this by rejecting input
// shorter than the whole file.
Mark ReadMark(const uint8_t* p) {
  Mark m;
  std::copy_n(p, Mark::kSize, m.bytes.begin());
  return m;
}

// Zero-fills the field, then copies at most size bytes, so longer names are cut off silently. A
// name exactly size bytes long gets no terminator.
void PutName(uint8_t* p, size_t size, const std::string& name) {
  std::memset(p, 0, size);
  std::memcpy(p, name.data(), std::min(size, name.size()));
}

// Stops at the first zero byte or at size, whichever comes first, so an unterminated 8-byte slot
// name is read in full.
std::string GetName(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

bool Mark::empty() const {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

uint16_t Mark::date() const { return LoadLe16(bytes.data() + kOffDate); }

// For example, 10:20:35 gives 36000 + 1200 + 35 = 37235.
int Mark::seconds_of_day() const {
  return bytes[kOffHour] * 3600 + bytes[kOffMinute] * 60 + bytes[kOffSecond];
}

Mark Mark::Make(int year, int month, int day, int hour, int minute, int second, int millisecond,
                uint32_t timeout, int slot) {
  // The total may pass 86400, and the division below carries the excess into the day count. For
  // example, 23:59:30.600 plus 45 gives 86370 + 1 + 45 = 86416, which is one day plus 16 seconds.
  uint64_t total = static_cast<uint64_t>(hour) * 3600 + static_cast<uint64_t>(minute) * 60 +
                   static_cast<uint64_t>(second) + (millisecond >= 512 ? 1 : 0) + timeout;
  uint32_t days = table::DateToDayNumber(table::CalendarDate{
      static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint16_t>(year)});
  days += static_cast<uint32_t>(total / 86400);
  uint32_t rest = static_cast<uint32_t>(total % 86400);
  Mark m;
  // A day number above 0xFFFF is clamped to 0xFFFF rather than wrapped.
  StoreLe16(m.bytes.data() + kOffDate, static_cast<uint16_t>(std::min<uint32_t>(days, 0xFFFF)));
  m.bytes[kOffSlot] = static_cast<uint8_t>(slot);
  m.bytes[kOffSecond] = static_cast<uint8_t>(rest % 60);
  m.bytes[kOffMinute] = static_cast<uint8_t>(rest / 60 % 60);
  // rest is below 86400, so the hour is always at most 23.
  m.bytes[kOffHour] = static_cast<uint8_t>(rest / 3600);
  return m;
}

bool Mark::ExpiredAt(uint16_t today, int seconds) const {
  // The deadline second itself already counts as expired, because the test is >=. Any earlier day
  // never counts as expired, whatever the seconds.
  return today > date() || (today == date() && seconds >= seconds_of_day());
}

bool Mark::Expired() const {
  // Reads the clock in UTC, the same time base Make expects for its start time.
  os::SystemTime now = os::NowUtc();
  uint16_t today = table::DateToDayNumber(table::CalendarDate{
      static_cast<uint8_t>(now.day), static_cast<uint8_t>(now.month),
      static_cast<uint16_t>(now.year)});
  return ExpiredAt(today, now.hour * 3600 + now.minute * 60 + now.second);
}

// Writes only bytes 0 to 19: the file header, the slot count 64 at 10, the commit mark at 12 to 17
// and the entry count 96 at 18.
void TrtFile::EncodePrefix(const Mark& commit_mark, std::span<uint8_t, kLockedPrefix> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  FileHeader::For(FileType::kOther).EncodeTo(out.first<FileHeader::kSize>());
  StoreLe16(out.data() + kOffSlotCount, kSlots);
  std::copy(commit_mark.bytes.begin(), commit_mark.bytes.end(), out.begin() + kOffCommitMark);
  StoreLe16(out.data() + kOffEntryCount, kEntries);
}

void TrtFile::EncodeTo(std::span<uint8_t, kSize> out) const {
  // Zeroing first keeps the gaps between entries, and all free records, at zero. Decode relies on
  // this, since it treats an all-zero mark as free.
  std::fill(out.begin(), out.end(), uint8_t{0});
  EncodePrefix(commit_mark, out.first<kLockedPrefix>());
  for (int i = 0; i < kSlots; ++i) {
    uint8_t* p = out.data() + kOffSlots + TrtSlot::kSize * static_cast<size_t>(i);
    const TrtSlot& s = slots[static_cast<size_t>(i)];
    // Name and number of a free slot are never written, even when they are set in memory.
    if (s.free()) continue;
    PutName(p + TrtSlot::kOffName, 8, s.net_name);
    StoreLe16(p + TrtSlot::kOffNumber, s.number);
    std::copy(s.mark.bytes.begin(), s.mark.bytes.end(), p + TrtSlot::kOffMark);
  }
  for (int i = 0; i < kEntries; ++i) {
    uint8_t* p = out.data() + EntryOffset(i);
    const TrtEntry& e = entries[static_cast<size_t>(i)];
    if (e.free()) continue;
    // Passing kNameSize - 1 leaves byte 137 zero, so the stored name is always terminated. Names
    // longer than 137 characters are truncated.
    PutName(p + TrtEntry::kOffName, TrtEntry::kNameSize - 1, e.name);
    StoreLe32(p + TrtEntry::kOffAdded, e.added);
    StoreLe32(p + TrtEntry::kOffDeleted, e.deleted);
    StoreLe32(p + TrtEntry::kOffModified, e.modified);
    StoreLe32(p + TrtEntry::kOffHighest, e.highest);
    // The signed value is stored as its two's-complement bit pattern, so -2 becomes FE FF FF FF.
    StoreLe32(p + TrtEntry::kOffAutoinc, static_cast<uint32_t>(e.last_autoinc));
    std::copy(e.mark.bytes.begin(), e.mark.bytes.end(), p + TrtEntry::kOffMark);
  }
}

StatusOr<TrtFile> TrtFile::Decode(std::span<const uint8_t> in) {
  // Input shorter than kSize is refused before the header is looked at. Any bytes beyond kSize are
  // ignored.
  if (in.size() < kSize) return Status(Code::kNotANorvexFile);
  NX_RETURN_IF_ERROR(FileHeader::Check(in, FileType::kOther));
  // Both counts must match exactly. Any other value is reported as a corrupted log.
  if (LoadLe16(in.data() + kOffSlotCount) != kSlots ||
      LoadLe16(in.data() + kOffEntryCount) != kEntries)
    return Status(Code::kLogCorrupted);
  TrtFile f;
  f.commit_mark = ReadMark(in.data() + kOffCommitMark);
  for (int i = 0; i < kSlots; ++i) {
    const uint8_t* p = in.data() + kOffSlots + TrtSlot::kSize * static_cast<size_t>(i);
    TrtSlot& s = f.slots[static_cast<size_t>(i)];
    // The mark is read before anything else so that free() can decide the slot's state. A free
    // slot keeps its empty name and a zero number.
    s.mark = ReadMark(p + TrtSlot::kOffMark);
    if (s.free()) continue;
    s.net_name = GetName(p + TrtSlot::kOffName, 8);
    s.number = LoadLe16(p + TrtSlot::kOffNumber);
  }
  for (int i = 0; i < kEntries; ++i) {
    const uint8_t* p = in.data() + EntryOffset(i);
    TrtEntry& e = f.entries[static_cast<size_t>(i)];
    e.mark = ReadMark(p + TrtEntry::kOffMark);
    if (e.free()) continue;
    // Reads up to the full 138 bytes, stopping at the first zero.
    e.name = GetName(p + TrtEntry::kOffName, TrtEntry::kNameSize);
    e.added = LoadLe32(p + TrtEntry::kOffAdded);
    e.deleted = LoadLe32(p + TrtEntry::kOffDeleted);
    e.modified = LoadLe32(p + TrtEntry::kOffModified);
    e.highest = LoadLe32(p + TrtEntry::kOffHighest);
    // Converts the stored bit pattern back to signed, so FE FF FF FF reads as -2.
    e.last_autoinc = static_cast<int32_t>(LoadLe32(p + TrtEntry::kOffAutoinc));
  }
  return f;
}

}  // namespace nx::trans
