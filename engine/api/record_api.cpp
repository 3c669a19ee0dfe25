// Exports of record storage: adding, modifying, deleting and reading records,
// record handles, NULL values, dates and field texts.
#include <algorithm>
#include <cstring>
#include <span>

#include "engine/api/api_guard.h"
#include "engine/base/byte_order.h"
#include "engine/query/results/content.h"
#include "engine/query/results/result_record.h"
#include "engine/record/log_view.h"
#include "engine/record/record_store.h"
#include "engine/table/dates.h"
#include "engine/table/element_types.h"
#include "engine/table/table_registry.h"
#include "nxcore.h"

// These asserts fix the C-visible layout of TNxDate: 4 bytes, with Year at offset 2.
static_assert(sizeof(TNxDate) == 4);
static_assert(offsetof(TNxDate, Year) == 2);

namespace {

using nx::Code;
using nx::Context;
using nx::Status;
using nx::StatusOr;
using nx::record::LogSnapshot;

// The record buffer of a table: its record length, after |prefix| bytes.
StatusOr<std::span<uint8_t>> Buffer(Context& cx, int16_t table, void* p, size_t prefix = 0) {
  // RecordLength runs first, so an unknown table is reported ahead of a null pointer. The span
  // covers prefix plus record length; for example, a length of 120 with prefix 4 gives 124 bytes.
  NX_ASSIGN_OR_RETURN(uint32_t len, nx::record::RecordLength(cx, table));
  if (p == nullptr) return Status(Code::kInvalidOperand);
  return std::span<uint8_t>(static_cast<uint8_t*>(p), prefix + len);
}

// Where a result-set record (TSAB, 64-bit layout) keeps its kind byte and
// its stamp of the table's state. The stamp:
//   OFFSET SIZE FIELD
//        0    4 highest record number
//        4    4 length of the log number file (32 + 6 x entries)
//        8   12 added, deleted, modified
//       20    1 slot of the table in the context
constexpr size_t kTsabKind = 6;
constexpr size_t kTsabStamp = 64;
// These asserts tie the two byte offsets to the TSAB struct, so a change in its layout fails to
// compile.
static_assert(offsetof(TSAB, Kind) == kTsabKind);
static_assert(offsetof(TSAB, Stamp) == kTsabStamp);

StatusOr<LogSnapshot> StampOf(Context& cx, const struct TSAB* result, int16_t table) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(result);
  const uint8_t* stamp = bytes + kTsabStamp;
  // Only the low three bits of the kind byte are used. Values 0 and 7 mean the record holds no
  // results.
  uint8_t kind = bytes[kTsabKind] & 0x07;
  if (kind == 0 || kind == 7) return Status(Code::kSabNotResults);
  NX_ASSIGN_OR_RETURN(nx::OpenTable * t, nx::table::TableRegistry::Find(cx, table));
  // A stamp taken from a different table slot is refused with kOperandTablesDiffer.
  if (stamp[20] != t->slot) return Status(Code::kOperandTablesDiffer);
  LogSnapshot s;
  s.highest = nx::LoadLe32(stamp);
  uint32_t log_length = nx::LoadLe32(stamp + 4);
  // The log length is converted back into an entry count. A length of 92 gives (92 - 32) / 6 = 10
  // entries, and lengths of 32 or less give 0. The added, deleted and modified counts are not
  // read.
  s.entries = log_length > 32 ? (log_length - 32) / 6 : 0;
  return s;
}

// The snapshot to read with: the stamp's, or none (the current state).
StatusOr<const LogSnapshot*> Snapshot(Context& cx, const struct TSAB* result, int16_t table,
                                      LogSnapshot& storage) {
  // Without a result record the snapshot is null, and reads see the current state.
  if (result == nullptr) return static_cast<const LogSnapshot*>(nullptr);
  // storage belongs to the caller's frame, so the returned pointer stays valid while the caller
  // reads.
  NX_ASSIGN_OR_RETURN(storage, StampOf(cx, result, table));
  return static_cast<const LogSnapshot*>(&storage);
}

// Reinterprets the uint32 as int32 for RunExportValue's return.
int32_t AsValue(uint32_t v) { return static_cast<int32_t>(v); }

// Copies at most length bytes of text, with no terminator, and fills the rest of the field with
// pad. It returns a pointer just past the field. For example, "ab" with length 5 and a space pad
// gives "ab   " and buffer+5. A null text gives a field of pad only.
char* CopyText(char* buffer, const char* text, uint16_t length, char pad) {
  if (buffer == nullptr) return nullptr;
  size_t n = text == nullptr ? 0 : strnlen(text, length);
  if (n > 0) std::memcpy(buffer, text, n);
  std::memset(buffer + n, pad, length - n);
  return buffer + length;
}

}  // namespace

// Returns the new record number; the handle that AddRecord also yields is dropped.
extern "C" NXAPI int32_t NXRECORDADD(int16_t table, void* record) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    NX_ASSIGN_OR_RETURN(auto buf, Buffer(cx, table, record));
    NX_ASSIGN_OR_RETURN(auto r, nx::record::AddRecord(cx, table, buf));
    return AsValue(r.record);
  });
}

// Same as NXRECORDADD, except that the optional handle receives AddRecord's handle.
extern "C" NXAPI int32_t NXHANDLEADD(int16_t table, void* record, uint32_t* handle) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    NX_ASSIGN_OR_RETURN(auto buf, Buffer(cx, table, record));
    NX_ASSIGN_OR_RETURN(auto r, nx::record::AddRecord(cx, table, buf));
    if (handle != nullptr) *handle = r.handle;
    return AsValue(r.record);
  });
}

// Replaces record record_number with the buffer and returns the record number that ModifyRecord
// reports.
extern "C" NXAPI int32_t NXRECORDMODIFY(int16_t table, int32_t record_number, void* record) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    NX_ASSIGN_OR_RETURN(auto buf, Buffer(cx, table, record));
    NX_ASSIGN_OR_RETURN(
        auto r, nx::record::ModifyRecord(cx, table, static_cast<uint32_t>(record_number), buf));
    return AsValue(r.record);
  });
}

extern "C" NXAPI int32_t NXHANDLEMODIFY(int16_t table, int32_t record_number, void* record,
                                        uint32_t* handle) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    NX_ASSIGN_OR_RETURN(auto buf, Buffer(cx, table, record));
    NX_ASSIGN_OR_RETURN(
        auto r, nx::record::ModifyRecord(cx, table, static_cast<uint32_t>(record_number), buf));
    if (handle != nullptr) *handle = r.handle;
    return AsValue(r.record);
  });
}

// record_number is cast to uint32 unchecked, so -1 reaches DeleteRecord as 4294967295.
extern "C" NXAPI int32_t NXRECORDDELETE(int16_t table, int32_t record_number) {
  return nx::RunExport([&](Context& cx) {
    return nx::record::DeleteRecord(cx, table, static_cast<uint32_t>(record_number));
  });
}

extern "C" NXAPI int32_t NXREADRECORD(struct TSAB* result, int16_t table, int32_t record_number,
                                      void* record) {
  return nx::RunExport([&](Context& cx) -> Status {
    NX_ASSIGN_OR_RETURN(auto buf, Buffer(cx, table, record));
    LogSnapshot storage;
    // With a result record, the read uses the table state stamped into it; without one, it uses
    // the current state.
    NX_ASSIGN_OR_RETURN(const LogSnapshot* snap, Snapshot(cx, result, table, storage));
    return nx::record::ReadRecord(cx, table, static_cast<uint32_t>(record_number), snap, buf);
  });
}

extern "C" NXAPI int32_t NXREADRECORDBYHANDLE(int16_t table, uint32_t handle, void* out) {
  return nx::RunExport([&](Context& cx) -> Status {
    // The output holds a 4-byte prefix ahead of the record, so it must span record length plus 4
    // bytes.
    NX_ASSIGN_OR_RETURN(auto buf, Buffer(cx, table, out, 4));
    return nx::record::ReadRecordByHandle(cx, table, handle, buf);
  });
}

extern "C" NXAPI int32_t NXHANDLEFROMRECNO(struct TSAB* result, int16_t table,
                                           int32_t record_number, uint32_t* handle) {
  return nx::RunExport([&](Context& cx) -> Status {
    // handle is required here, unlike the optional handle outputs of the add and modify exports.
    if (handle == nullptr) return Status(Code::kInvalidOperand);
    LogSnapshot storage;
    NX_ASSIGN_OR_RETURN(const LogSnapshot* snap, Snapshot(cx, result, table, storage));
    NX_ASSIGN_OR_RETURN(uint32_t h, nx::record::HandleFromRecno(
                                        cx, table, static_cast<uint32_t>(record_number), snap));
    *handle = h;
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXRECNOFROMHANDLE(int16_t table, uint32_t handle) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    NX_ASSIGN_OR_RETURN(uint32_t r, nx::record::RecnoFromHandle(cx, table, handle));
    return AsValue(r);
  });
}

extern "C" NXAPI int32_t NXRECORDBYUNIQ(struct TSAB* result, int16_t table, int16_t element,
                                        const void* key, uint32_t* out) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (key == nullptr) return Status(Code::kInvalidOperand);
    LogSnapshot storage;
    NX_ASSIGN_OR_RETURN(const LogSnapshot* snap, Snapshot(cx, result, table, storage));
    // The key is always viewed as kMaxKeyWidth bytes, whatever the element's width, so the
    // caller's key must span that many.
    auto value =
        std::span<const uint8_t>(static_cast<const uint8_t*>(key), nx::table::kMaxKeyWidth);
    NX_ASSIGN_OR_RETURN(uint32_t r, nx::record::RecordByUnique(cx, table, element, value, snap));
    if (out != nullptr) *out = r;
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXCONSTRECORDBYUNIQ(int16_t table, int16_t element, const void* key,
                                             int32_t* out) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    NX_ASSIGN_OR_RETURN(uint32_t r, nx::record::ConstRecordByUnique(
                                        cx, table, element, static_cast<const uint8_t*>(key)));
    // The same record number is both stored in the optional out and returned.
    if (out != nullptr) *out = AsValue(r);
    return AsValue(r);
  });
}

extern "C" NXAPI int32_t NXFLUSHTABLE(int16_t table) {
  return nx::RunExport([&](Context& cx) { return nx::record::FlushTable(cx, table); });
}

extern "C" NXAPI int32_t NXNULLRECORD(int16_t table, void* record) {
  return nx::RunExport([&](Context& cx) -> Status {
    NX_ASSIGN_OR_RETURN(auto buf, Buffer(cx, table, record));
    return nx::record::NullRecord(cx, table, buf);
  });
}

extern "C" NXAPI int32_t NXNULLFIELD(int16_t type, uint8_t flags, uint16_t width, void* field) {
  return nx::RunExport([&](Context&) -> Status {
    if (!nx::table::IsValidTypeCode(type)) return Status(Code::kInvalidElementType);
    if (field == nullptr) return Status(Code::kInvalidOperand);
    auto t = static_cast<nx::table::ElementType>(type);
    auto value =
        std::span<uint8_t>(static_cast<uint8_t*>(field), nx::table::EffectiveWidth(t, width));
    // Flag bit 0x80 asks for a NULL value, but only fields no wider than kMaxKeyWidth get the OEM
    // null fill. Wider fields, or a clear bit, get the empty fill.
    if ((flags & 0x80) && value.size() <= nx::table::kMaxKeyWidth) {
      nx::table::FillNull(t, nx::table::kNullCharOem, value);
    } else {
      nx::table::FillEmpty(t, value);
    }
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXISFIELDNULL(int16_t type, uint16_t width, const void* field) {
  return nx::RunExportValue([&](Context&) -> StatusOr<int32_t> {
    if (!nx::table::IsValidTypeCode(type)) return Status(Code::kInvalidElementType);
    if (field == nullptr) return Status(Code::kInvalidOperand);
    auto t = static_cast<nx::table::ElementType>(type);
    auto value = std::span<const uint8_t>(static_cast<const uint8_t*>(field),
                                          nx::table::EffectiveWidth(t, width));
    // Fields wider than kMaxKeyWidth always read as not NULL, which matches NXNULLFIELD filling
    // them as empty.
    if (value.size() > nx::table::kMaxKeyWidth) return 0;
    return nx::table::IsNull(t, nx::table::kNullCharOem, value) ? 1 : 0;
  });
}

extern "C" NXAPI int32_t NXLASTSURROGATE(int16_t table, int32_t* value) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (value == nullptr) return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(int32_t v, nx::record::LastSurrogate(cx, table));
    *value = v;
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXTABLERECORDLEN(int16_t table, int32_t* length) {
  return nx::RunExport([&](Context& cx) -> Status {
    if (length == nullptr) return Status(Code::kInvalidOperand);
    NX_ASSIGN_OR_RETURN(uint32_t n, nx::record::RecordLength(cx, table));
    *length = AsValue(n);
    return Status::Ok();
  });
}

extern "C" NXAPI int32_t NXDATETOWORD(const TNxDate* date) {
  return nx::RunExportValue([&](Context&) -> StatusOr<int32_t> {
    if (date == nullptr) return Status(Code::kInvalidOperand);
    // The date's fields are reordered into the day, month, year order that DateToDayNumber takes.
    return nx::table::DateToDayNumber({date->Day, date->Month, date->Year});
  });
}

extern "C" NXAPI int32_t NXWORDTODATE(uint16_t day_number, TNxDate* date) {
  return nx::RunExport([&](Context&) -> Status {
    if (date == nullptr) return Status(Code::kInvalidOperand);
    // day_number is a uint16, so every value from 0 to 65535 is passed to DayNumberToDate.
    nx::table::CalendarDate d = nx::table::DayNumberToDate(day_number);
    date->Day = d.day;
    date->Month = d.month;
    date->Year = d.year;
    return Status::Ok();
  });
}

extern "C" NXAPI char* NXSTRINGTOARRAY(char* buffer, const char* text, uint16_t length) {
  // Zero-padded copy of text into a fixed field, with the trailing bytes set to 0.
  return nx::RunExportOr<char*>(nullptr,
                                [&](Context&) { return CopyText(buffer, text, length, 0); });
}

extern "C" NXAPI char* NXSTRINGTOCHARS(char* buffer, const char* text, uint16_t length) {
  // Space-padded copy of text into a fixed field.
  return nx::RunExportOr<char*>(nullptr,
                                [&](Context&) { return CopyText(buffer, text, length, ' '); });
}

// The position (from 1) of record r among the members of a record set, in
// record-number order, or of the first reference to it in a record list; 0
// when it is no member. -5 for a null record, -4 without content, -6 for
// other kinds.
extern "C" NXAPI int32_t NXRECORDORDINALNUMBER(struct TSAB* result, int32_t record_number) {
  return nx::RunExportValue([&](Context& cx) -> StatusOr<int32_t> {
    if (result == nullptr) return Status(Code::kInvalidOperand);
    nx::query::ResultRecord rec(result);
    if (!rec.has_content()) return Status(Code::kSabNotResults);
    uint8_t kind = rec.kind();
    if (kind != nx::query::kKindRecordSet && kind != nx::query::kKindRecordList)
      return Status(Code::kInvalidOperandType);
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> content, nx::query::LoadContent(cx, rec));
    uint32_t r = static_cast<uint32_t>(record_number);
    if (kind == nx::query::kKindRecordSet) {
      // In a record set the content is a bitmap: record r is bit r % 8 of byte r / 8. Numbers
      // below 1, past the bitmap or with a clear bit are not members.
      if (record_number < 1 || r / 8 >= content.size() || !(content[r / 8] & (1u << (r % 8))))
        return 0;
      // Members in the whole bytes before r's byte are counted, then the lower bits of that byte
      // are added. For r = 10, that is byte 0's members plus bits 0 and 1 of byte 1, and the
      // position is that sum plus 1.
      uint64_t before = nx::query::CountMembers(content.data(), r / 8);
      for (uint32_t b = 0; b < r % 8; ++b) before += (content[r / 8] >> b) & 1u;
      return static_cast<int32_t>(before + 1);
    }
    // A record list is a run of 4-byte little-endian record numbers. The first match gives
    // position i / 4 + 1, and a trailing part shorter than 4 bytes is skipped.
    for (size_t i = 0; i + 4 <= content.size(); i += 4)
      if (nx::LoadLe32(content.data() + i) == r) return static_cast<int32_t>(i / 4 + 1);
    return 0;
  });
}
