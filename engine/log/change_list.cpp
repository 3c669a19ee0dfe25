#include "engine/log/change_list.h"

#include <algorithm>
#include <vector>

#include "engine/io/files.h"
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

}  // namespace nx::log
