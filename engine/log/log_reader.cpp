#include "engine/log/log_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/results/cursor.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/search/sab.h"
#include "engine/record/log_view.h"
#include "engine/record/record_reader.h"
#include "engine/table/table_files.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::log {
namespace {

constexpr uint8_t kTag[4] = {'N', 'X', 'L', 'R'};
constexpr int kMaxListEntries = 4095;

// One entry as the reader gives it: the record, where its row comes from
// (an image slot, or 0 for the constant part) and the change kind.
struct Item {
  uint32_t record = 0;
  uint32_t source_slot = 0;
  uint8_t kind = 0;
};

struct Reader {
  Context* owner = nullptr;
  uint64_t check = 0;
  int handle = -1;
  OpenTable* table = nullptr;  // identity check only; looked up through the handle
  std::vector<Item> items;
  std::vector<query::Column> columns;
  uint32_t row_length = 0;
};

// The process-wide registry. Each reader is used only by its owner thread;
// the mutex guards the map.
struct Registry {
  std::mutex mu;
  std::unordered_map<uint32_t, std::unique_ptr<Reader>> readers;
  uint32_t next_number = 1;
  uint64_t state = 0;

  uint64_t NextCheck() {
    if (state == 0) {
      std::random_device rd;
      state = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ull;
    }
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) | 1;
  }
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // never destroyed: readers may outlive statics
  return *r;
}

// True while |r|'s table is still open under its handle in its context.
bool TableStillOpen(Context& cx, const Reader& r) {
  auto t = table::TableRegistry::Find(cx, r.handle);
  return t.ok() && *t == r.table;
}

// Forgets the readers of |cx| whose tables were closed under them (the
// context was shut down and a new one took its place, or tables were closed
// wholesale): their records can no longer be used.
void ForgetStaleReaders(Context& cx) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mu);
  for (auto it = reg.readers.begin(); it != reg.readers.end();) {
    if (it->second->owner == &cx && !TableStillOpen(cx, *it->second)) {
      it = reg.readers.erase(it);
    } else {
      ++it;
    }
  }
}

// The reader a record names, or -5.
StatusOr<Reader*> FindReader(Context& cx, std::span<const uint8_t, LogReaderRecord::kSize> rec) {
  if (std::memcmp(rec.data() + LogReaderRecord::kOffTag, kTag, sizeof kTag) != 0)
    return Status(Code::kInvalidOperand);
  const uint32_t number = LoadLe32(rec.data() + LogReaderRecord::kOffNumber);
  const uint64_t check = LoadLe64(rec.data() + LogReaderRecord::kOffCheck);
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.readers.find(number);
  if (it == reg.readers.end()) return Status(Code::kInvalidOperand);
  Reader* r = it->second.get();
  if (r->check != check || r->owner != &cx || !TableStillOpen(cx, *r))
    return Status(Code::kInvalidOperand);
  return r;
}

// The projection of the reader's rows: a record list of the table opened
// with the element list, as the result-set layer makes it.
Status MakeProjection(Context& cx, int handle, const uint16_t* list, int count, Reader& r) {
  std::vector<uint16_t> elements;
  if (list != nullptr) {
    if (count <= 0) return Status(Code::kInvalidOperand);
    if (count > kMaxListEntries) return Status(Code::kTooManyFields);
    elements.assign(list, list + count);
    if (std::find(elements.begin(), elements.end(), 0) == elements.end()) {
      elements.insert(elements.begin(), 0);
      if (elements.size() > kMaxListEntries) return Status(Code::kTooManyFields);
    }
  }
  uint8_t sab[query::kSabSize] = {};
  NX_RETURN_IF_ERROR(query::CreateEmpty(cx, nullptr, sab, handle, 0, /*type=*/4));
  Status s = query::OpenResult(cx, sab, /*mode=*/0, list != nullptr ? elements.data() : nullptr,
                               static_cast<int>(elements.size()));
  if (s.ok()) {
    const query::OpenState* st = query::ResultRecord(sab).open();
    r.columns = st->columns;
    r.row_length = st->row_length;
  }
  query::ClearResult(cx, sab);
  return s;
}

// The items of the log's first |entries| entries.
std::vector<Item> ItemsOf(const OpenTable& t, uint32_t entries) {
  std::vector<Item> items;
  items.reserve(entries);
  uint32_t highest_met = t.const_count;
  // For each record changed so far, the slot of its latest image.
  std::unordered_map<uint32_t, uint32_t> latest;
  for (uint32_t i = 0; i < entries; ++i) {
    const table::LogEntry& e = t.log_cache[i];
    Item it;
    it.record = e.record;
    if (e.slot == 0) {
      it.kind = kChangeDeleted;
      auto found = latest.find(e.record);
      it.source_slot = found == latest.end() ? 0 : found->second;
    } else {
      it.kind = e.record > highest_met ? kChangeAdded : kChangeModified;
      it.source_slot = e.slot;
      latest[e.record] = e.slot;
    }
    highest_met = std::max(highest_met, e.record);
    items.push_back(it);
  }
  return items;
}

// Cuts the stored record (3-byte number, then the record) into a row.
void CutRow(const Reader& r, uint32_t recno, const uint8_t* rec, uint8_t* row) {
  for (const query::Column& c : r.columns) {
    if (c.element == 0) {
      StoreLe32(row + c.offset, recno);
    } else {
      std::memcpy(row + c.offset, rec + c.source, c.width);
    }
  }
}

}  // namespace

Status OpenLogReader(Context& cx, std::string_view name, const char* read_password,
                     const char* write_password, const uint16_t* list, int count,
                     std::span<uint8_t, LogReaderRecord::kSize> record) {
  ForgetStaleReaders(cx);
  NX_ASSIGN_OR_RETURN(int h, table::OpenTableByName(cx, name, read_password, write_password,
                                                    open_flags::kNetwork));
  auto reader = std::make_unique<Reader>();
  Status s = [&]() -> Status {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    if (t->const_only || t->read_only || t->no_write_password || !t->log_present)
      return Status(Code::kNotAllowed);
    NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
    NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, *t));
    NX_RETURN_IF_ERROR(record::SyncLogCache(cx, *t));
    NX_RETURN_IF_ERROR(MakeProjection(cx, h, list, count, *reader));
    reader->items = ItemsOf(*t, std::min<uint32_t>(t->log.entries(),
                                                   static_cast<uint32_t>(t->log_cache.size())));
    reader->owner = &cx;
    reader->handle = h;
    reader->table = t;
    return Status::Ok();
  }();
  if (!s.ok()) {
    table::CloseTable(cx, h).IgnoreError();  // the open's failure is the result
    return s;
  }

  const uint32_t item_length = reader->row_length + 1;
  const uint32_t entries = static_cast<uint32_t>(reader->items.size());
  Registry& reg = TheRegistry();
  uint32_t number = 0;
  uint64_t check = 0;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    do {
      number = reg.next_number++;
    } while (number == 0 || reg.readers.count(number) != 0);
    check = reg.NextCheck();
    reader->check = check;
    reg.readers.emplace(number, std::move(reader));
  }
  std::fill(record.begin(), record.end(), 0);
  StoreLe32(record.data() + LogReaderRecord::kOffItemLength, item_length);
  StoreLe32(record.data() + LogReaderRecord::kOffEntries, entries);
  std::memcpy(record.data() + LogReaderRecord::kOffTag, kTag, sizeof kTag);
  StoreLe32(record.data() + LogReaderRecord::kOffNumber, number);
  StoreLe64(record.data() + LogReaderRecord::kOffCheck, check);
  return Status::Ok();
}

StatusOr<int32_t> ReadLog(Context& cx, std::span<uint8_t, LogReaderRecord::kSize> record,
                          int64_t start, std::span<uint8_t> out) {
  NX_ASSIGN_OR_RETURN(Reader * r, FindReader(cx, record));
  if (start < 0) return Status(Code::kInvalidOperand);
  const uint64_t item_length = r->row_length + 1ull;
  const uint64_t total = r->items.size();
  if (static_cast<uint64_t>(start) >= total) return 0;
  const uint64_t fit = std::min<uint64_t>(out.size() / item_length, INT32_MAX / item_length);
  const uint64_t n = std::min<uint64_t>(fit, total - static_cast<uint64_t>(start));
  if (n == 0) return 0;

  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, r->handle));
  NX_RETURN_IF_ERROR(table::EnsureFiles(cx, *t));
  NX_RETURN_IF_ERROR(table::RefreshLogHeader(cx, *t));
  if (t->log.entries() < total) return Status(Code::kObsoleteOperand);
  std::vector<uint8_t> stored(t->schema.stored_length());
  for (uint64_t i = 0; i < n; ++i) {
    const Item& it = r->items[static_cast<size_t>(start) + i];
    if (it.source_slot != 0) {
      NX_RETURN_IF_ERROR(record::ReadLogImage(cx, *t, it.source_slot, stored));
      if (LoadLe24(stored.data()) != it.record) return Status(Code::kLogCorrupted);
    } else {
      NX_RETURN_IF_ERROR(record::ReadConstRecord(cx, *t, it.record, stored));
    }
    uint8_t* item = out.data() + i * item_length;
    item[0] = it.kind;
    CutRow(*r, it.record, stored.data() + 3, item + 1);
  }
  return static_cast<int32_t>(n * item_length);
}

Status CloseLogReader(Context& cx, std::span<uint8_t, LogReaderRecord::kSize> record) {
  NX_ASSIGN_OR_RETURN(Reader * r, FindReader(cx, record));
  const int handle = r->handle;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.readers.erase(LoadLe32(record.data() + LogReaderRecord::kOffNumber));
  }
  std::fill(record.begin() + LogReaderRecord::kOffTag, record.end(), 0);
  return table::CloseTable(cx, handle);
}

}  // namespace nx::log
