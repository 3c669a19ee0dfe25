#include "engine/log/change_list.h"

#include <algorithm>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/io/wait.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/table_files.h"
#include "engine/table/table_registry.h"

namespace nx::log {
namespace {

using table::FileType;
using table::LogEntry;
using table::LogNumberHeader;

constexpr size_t kChunkLimit = 65536;

StatusOr<OpenTable*> WithFreshLog(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  if (!t->log_present) return Status(Code::kNotAllowed);
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, *t));
  return t;
}

}  // namespace

StatusOr<uint32_t> ChangeListLength(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, WithFreshLog(cx, handle));
  return static_cast<uint32_t>(LogEntry::kSize * t->log.entries());
}

StatusOr<uint32_t> ReadChangeList(Context& cx, int handle, uint32_t start, std::span<uint8_t> out,
                                  uint32_t* next) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, WithFreshLog(cx, handle));
  uint64_t length = LogEntry::kSize * static_cast<uint64_t>(t->log.entries());
  uint64_t from = std::min<uint64_t>(start - start % LogEntry::kSize, length);
  uint64_t n = std::min<uint64_t>(out.size() - out.size() % LogEntry::kSize, length - from);
  if (n > 0) {
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t->file(FileType::kLogNumbers),
                                       LogNumberHeader::kSize + from, out.first(n)));
  }
  if (next != nullptr) *next = static_cast<uint32_t>(from + n);
  return static_cast<uint32_t>(n);
}

StatusOr<int32_t> ReadChangeImages(Context& cx, int handle, std::span<const uint8_t> entries,
                                   const ImageSink& sink) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, WithFreshLog(cx, handle));
  uint32_t low = 0, high = 0;
  for (size_t at = 0; at + LogEntry::kSize <= entries.size(); at += LogEntry::kSize) {
    LogEntry e = LogEntry::Decode(entries.subspan(at).first<LogEntry::kSize>());
    if (e.slot == 0) continue;
    low = low == 0 ? e.slot : std::min(low, e.slot);
    high = std::max(high, e.slot);
  }
  if (low == 0) return 0;
  if (high > t->log.images()) return Status(Code::kInvalidRecordNumber);
  size_t stored = t->schema.stored_length();
  size_t per_chunk = std::max<size_t>(1, kChunkLimit / stored);
  std::vector<uint8_t> buf;
  for (uint32_t slot = low; slot <= high;) {
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, high - slot + 1ull));
    buf.resize(count * stored);
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t->file(FileType::kLogRecords),
                                       table::LogRecordHeader::kSize + (slot - 1ull) * stored,
                                       buf));
    int32_t answer = sink(buf);
    if (answer != 0) return answer;
    slot += count;
  }
  return 0;
}

StatusOr<uint32_t> WriteChangeList(Context& cx, int handle, uint32_t expected_end,
                                   std::span<const uint8_t> entries, const ImageSource& source) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  if (!t->may_change() || !t->log_present || t->no_write_password)
    return Status(Code::kNotAllowed);
  io::FileId ndn = t->file(FileType::kLogNumbers);
  io::FileId ndr = t->file(FileType::kLogRecords);
  if (t->network) {
    NX_RETURN_IF_ERROR(io::LockWaiting(cx, ndn, 0, LogNumberHeader::kSize,
                                       os::LockMode::kExclusive));
  }
  StatusOr<uint32_t> result = [&]() -> StatusOr<uint32_t> {
    NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, *t));
    LogNumberHeader h = t->log;
    if (expected_end != h.used_length()) return Status(Code::kNotAllowed);
    size_t count = entries.size() / LogEntry::kSize;
    std::vector<LogEntry> block;
    uint32_t next_slot = h.images() + 1;
    for (size_t i = 0; i < count; ++i) {
      LogEntry e = LogEntry::Decode(entries.subspan(i * LogEntry::kSize).first<LogEntry::kSize>());
      if (e.slot != 0 && e.slot != next_slot++) return Status(Code::kNotAllowed);
      block.push_back(e);
    }
    size_t stored = t->schema.stored_length();
    size_t images = next_slot - 1 - h.images();
    std::vector<uint8_t> data(images * stored);
    for (size_t got = 0; got < data.size();) {
      int32_t n = source(std::span<uint8_t>(data).subspan(got));
      if (n < 0) return Status(static_cast<Code>(std::max<int32_t>(n, -101)));
      if (n == 0) return Status(Code::kLogCorrupted);
      got += std::min<size_t>(static_cast<size_t>(n), data.size() - got);
    }
    LogNumberHeader next = h;
    size_t image = 0;
    for (const LogEntry& e : block) {
      if (e.slot == 0) {
        ++next.deleted;
        continue;
      }
      std::span<uint8_t> rec(data.data() + image++ * stored, stored);
      uint32_t r = LoadLe24(rec.data());
      if (r == 0 || r != e.record) return Status(Code::kLogCorrupted);
      if (r > next.highest) {
        next.highest = r;
        ++next.added;
      } else {
        ++next.modified;
      }
      if (t->schema.autoinc_field >= 0) {
        std::vector<uint8_t> plain(rec.begin(), rec.end());
        record::ScrambleRecord(plain, t->crypto_token, r, static_cast<uint32_t>(stored));
        const table::FieldInfo& f = t->schema.fields[static_cast<size_t>(t->schema.autoinc_field)];
        int32_t v = static_cast<int32_t>(LoadLe32(plain.data() + 3 + f.offset));
        next.last_autoinc = std::max(next.last_autoinc, v);
      }
    }
    if (next.highest > table::kMax24 || next.entries() > 0xFFFFFE) return Status(Code::kLogOverflow);
    NX_RETURN_IF_ERROR(io::WriteAt(cx, ndr, table::LogRecordHeader::kSize + h.images() * stored,
                                   data));
    NX_RETURN_IF_ERROR(io::WriteAt(cx, ndn, h.used_length(), entries.first(count * LogEntry::kSize)));
    uint8_t buf[LogNumberHeader::kSize];
    next.EncodeTo(buf);
    NX_RETURN_IF_ERROR(io::WriteAt(cx, ndn, 0, buf));
    t->log = next;
    return static_cast<uint32_t>(next.used_length());
  }();
  if (t->network) io::UnlockRange(cx, ndn, 0, LogNumberHeader::kSize).IgnoreError();
  return result;
}

}  // namespace nx::log
