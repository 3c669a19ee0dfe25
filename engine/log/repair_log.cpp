// Repair of a table's modification log (see repair.h).
#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/log/file_switch.h"
#include "engine/log/repair.h"
#include "engine/log/repair_common.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/os/sys_error.h"
#include "engine/table/data_files.h"

namespace nx::log {
namespace {

using table::FileType;
using Bytes = std::vector<uint8_t>;

// The first |n| bytes of a file (fewer when it is shorter); nullopt when the
// file does not exist.
StatusOr<std::optional<Bytes>> ReadHead(Context& cx, const std::string& path, size_t n) {
  if (!FileExists(path)) return std::optional<Bytes>();
  auto f = os::File::Open(path, os::Access::kReadOnly);
  Bytes out(n);
  os::OsResult<size_t> got = f.ok() ? f->ReadAt(0, out) : os::OsResult<size_t>(f.status());
  if (!got.ok())
    return RecordIoFailure(&cx, got.status().sys_code(), static_cast<int>(os::IoOp::kRead), path);
  out.resize(*got);
  return std::optional<Bytes>(std::move(out));
}

// The constant part's record count and autoincrement value: from the data
// file's header, else from the index file's record-offset table header.
struct ConstFacts {
  uint32_t count = 0;
  int32_t autoinc = 0;
};

StatusOr<ConstFacts> ReadConstFacts(Context& cx, const TableFacts& f) {
  std::string path = f.name.PathOf(FileType::kConstPart);
  NX_ASSIGN_OR_RETURN(auto head, ReadHead(cx, path, table::kDataHeaderSize));
  if (!head) return ConstFacts{};
  auto h = table::ConstPartHeader::Decode(*head);
  if (h.ok() && h->stored_length == f.schema.stored_length() &&
      h->crypto_token == f.header.crypto_token && h->record_count <= table::kMax24)
    return ConstFacts{h->record_count, h->last_autoinc};
  NX_ASSIGN_OR_RETURN(auto idx,
                      ReadHead(cx, f.name.PathOf(FileType::kIndex), table::kDataHeaderSize));
  if (idx) {
    auto p = table::IndexHeaderPrefix::Decode(*idx);
    if (p.ok() && p->record_count <= table::kMax24) return ConstFacts{p->record_count, 0};
  }
  return Status(Code::kDataFileCorrupted);
}

// The dropped images and their lines, written to N.KLL, N.SKP and N.FIX.
class DropReport {
 public:
  DropReport(const table::TableName& n) : name_(n) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    stamp_ = text;
  }

  void Add(uint32_t image_number, bool killed, std::span<const uint8_t> image) {
    Bytes& sink = killed ? killed_ : skipped_;
    sink.insert(sink.end(), image.begin(), image.end());
    char line[1024];
    std::snprintf(line, sizeof line, "%24.24s : .NDR item# %ld %s (see %s%s%s)\n", stamp_.c_str(),
                  static_cast<long>(image_number), killed ? "killed" : "skipped",
                  name_.dir.c_str(), name_.base.c_str(), killed ? ".kll" : ".skp");
    fix_ += line;
  }

  // Deletes the files of an earlier repair.
  Status DeleteEarlier(Context& cx) const {
    for (const char* ext : {".fix", ".kll", ".skp"})
      NX_RETURN_IF_ERROR(DeleteIfPresent(cx, name_.dir + name_.base + ext));
    return Status::Ok();
  }

  Status Write(Context& cx) const {
    auto put = [&](const char* ext, std::span<const uint8_t> bytes) -> Status {
      if (bytes.empty()) return Status::Ok();
      NewFile f(cx, name_.dir + name_.base + ext);
      NX_RETURN_IF_ERROR(f.Create());
      NX_RETURN_IF_ERROR(f.Append(bytes));
      return f.Finish();
    };
    NX_RETURN_IF_ERROR(put(".kll", killed_));
    NX_RETURN_IF_ERROR(put(".skp", skipped_));
    return put(".fix", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fix_.data()),
                                                 fix_.size()));
  }

 private:
  table::TableName name_;
  std::string stamp_;
  Bytes killed_, skipped_;
  std::string fix_;
};

// The log as it is rebuilt.
struct Rebuilt {
  table::LogNumberHeader header;
  Bytes entries;
  Bytes images;
  uint32_t slots = 0;

  void Entry(uint32_t r, uint32_t slot) {
    table::LogEntry e;
    e.record = r;
    e.slot = slot;
    uint8_t b[table::LogEntry::kSize];
    e.EncodeTo(b);
    entries.insert(entries.end(), b, b + sizeof b);
  }
  uint32_t Image(std::span<const uint8_t> image) {
    images.insert(images.end(), image.begin(), image.end());
    return ++slots;
  }
};

}  // namespace

StatusOr<uint32_t> RepairTableLog(Context& cx, std::string_view table_name,
                                  const char* read_password, const char* write_password,
                                  int32_t limit) {
  NX_ASSIGN_OR_RETURN(TableFacts f, ReadTableFacts(cx, table_name, read_password, write_password));
  NX_ASSIGN_OR_RETURN(os::File claim, ClaimTable(cx, f.name));
  NX_RETURN_IF_ERROR(RecoverFileSwitch(cx, f.name).status());
  NX_ASSIGN_OR_RETURN(ConstFacts cf, ReadConstFacts(cx, f));
  NX_ASSIGN_OR_RETURN(auto num, ReadIfExists(cx, f.name.PathOf(FileType::kLogNumbers)));
  NX_ASSIGN_OR_RETURN(auto rec, ReadIfExists(cx, f.name.PathOf(FileType::kLogRecords)));
  if (!num && !rec) return 0u;  // no log: nothing to repair
  const Bytes numbers = num ? std::move(*num) : Bytes();
  const Bytes records = rec ? std::move(*rec) : Bytes();
  const uint32_t len = f.schema.stored_length();
  const table::PasswordToken& token = f.header.crypto_token;

  auto old_header = table::LogNumberHeader::Decode(numbers);
  const bool owned = old_header.ok() && old_header->trans_mark != std::array<uint8_t, 6>{};
  auto held = [](size_t size, size_t unit) -> uint64_t {
    return size > table::kDataHeaderSize ? (size - table::kDataHeaderSize) / unit : 0;
  };
  const uint64_t held_entries = held(numbers.size(), table::LogEntry::kSize);
  const uint64_t whole_images = held(records.size(), len);
  const bool partial = records.size() > table::kDataHeaderSize &&
                       (records.size() - table::kDataHeaderSize) % len != 0;
  const uint64_t held_images = whole_images + (partial ? 1 : 0);

  // What is examined.
  uint64_t entries = held_entries;
  uint64_t image_limit = held_images;
  if (owned) {
    entries = std::min<uint64_t>(entries, old_header->entries());
    image_limit = std::min<uint64_t>(image_limit, old_header->images());
  } else if (limit < 0) {
    entries = std::min<uint64_t>(entries, static_cast<uint64_t>(-static_cast<int64_t>(limit)));
  } else if (limit > 0) {
    image_limit = std::min<uint64_t>(image_limit, static_cast<uint64_t>(limit));
  }

  auto image_at = [&](uint64_t slot) {
    uint64_t at = table::kDataHeaderSize + (slot - 1) * len;
    uint64_t end = std::min<uint64_t>(records.size(), at + len);
    return std::span<const uint8_t>(records).subspan(at, end - at);
  };

  DropReport report(f.name);
  Rebuilt out;
  out.header.last_autoinc = std::max(cf.autoinc, old_header.ok() ? old_header->last_autoinc : 0);
  if (owned) out.header.trans_mark = old_header->trans_mark;
  uint32_t highest = cf.count;
  std::vector<bool> gone(static_cast<size_t>(cf.count) + 1, false);
  std::vector<bool> used(held_images + 1, false);
  uint32_t dropped = 0;
  {
    Progress progress(cx, 11, f.name.base, entries);
    for (uint64_t i = 0; i < entries; ++i) {
      progress.Step(1);
      table::LogEntry e = table::LogEntry::Decode(
          std::span<const uint8_t>(numbers)
              .subspan(table::kDataHeaderSize + table::LogEntry::kSize * i)
              .first<table::LogEntry::kSize>());
      const uint32_t r = e.record;
      const bool exists = r >= 1 && r <= highest && !gone[r];
      const bool next_new = r == highest + 1 && r <= table::kMax24;
      if (e.slot == 0) {
        if (!exists) {
          ++dropped;
          continue;
        }
        gone[r] = true;
        out.Entry(r, 0);
        ++out.header.deleted;
        continue;
      }
      if (e.slot > held_images || used[e.slot]) {  // no image of its own
        ++dropped;
        continue;
      }
      used[e.slot] = true;
      std::span<const uint8_t> raw = image_at(e.slot);
      if (e.slot > image_limit) {
        ++dropped;
        report.Add(e.slot, /*killed=*/false, raw);
        continue;
      }
      bool killed = raw.size() < len || LoadLe24(raw.data()) != r;
      Bytes image(raw.begin(), raw.end());
      if (!killed) {
        record::ScrambleRecord(image, token, r, len);
        killed = !record::CheckDomains(f.schema, std::span<const uint8_t>(image).subspan(3)).ok();
      }
      if (killed) {
        ++dropped;
        report.Add(e.slot, /*killed=*/true, raw);
        // An image of the next new record (by its entry or by its own number)
        // keeps that number: the record is added empty and deleted at once.
        if (next_new || (raw.size() >= 3 && LoadLe24(raw.data()) == highest + 1 &&
                         highest < table::kMax24)) {
          const uint32_t nr = highest + 1;
          Bytes empty(len);
          StoreLe24(empty.data(), nr);
          record::FillNullRecord(f.schema, std::span<uint8_t>(empty).subspan(3));
          record::ScrambleRecord(empty, token, nr, len);
          out.Entry(nr, out.Image(empty));
          out.Entry(nr, 0);
          ++out.header.added;
          ++out.header.deleted;
          highest = nr;
          gone.push_back(true);
        }
        continue;
      }
      if (!exists && !next_new) {
        ++dropped;
        report.Add(e.slot, /*killed=*/false, raw);
        continue;
      }
      if (f.schema.autoinc_field >= 0) {
        uint32_t v = LoadLe32(image.data() + 3 + f.schema.fields[f.schema.autoinc_field].offset);
        if (v != 0xFFFFFFFFu)
          out.header.last_autoinc = std::max(out.header.last_autoinc, static_cast<int32_t>(v));
      }
      out.Entry(r, out.Image(raw));
      if (next_new) {
        ++out.header.added;
        highest = r;
        gone.push_back(false);
      } else {
        ++out.header.modified;
      }
    }
  }
  if (!owned) {
    // Entries the limit left out are dropped; images no entry took are skipped.
    dropped += static_cast<uint32_t>(held_entries - entries);
    for (uint64_t s = 1; s <= held_images; ++s)
      if (!used[s]) report.Add(static_cast<uint32_t>(s), /*killed=*/false, image_at(s));
  }
  out.header.highest = highest;

  NX_RETURN_IF_ERROR(report.DeleteEarlier(cx));
  SwitchPlan plan;
  plan.files.push_back({".$DN", ".NDN", ".~DN"});
  plan.files.push_back({".$DR", ".NDR", ".~DR"});
  FileSwitch sw(cx, f.name, plan);
  NX_RETURN_IF_ERROR(sw.Begin());
  Status written = [&]() -> Status {
    NX_RETURN_IF_ERROR(report.Write(cx));
    NewFile new_num(cx, sw.PathOf(".$DN")), new_rec(cx, sw.PathOf(".$DR"));
    NX_RETURN_IF_ERROR(new_num.Create());
    NX_RETURN_IF_ERROR(new_rec.Create());
    uint8_t header[table::kDataHeaderSize];
    out.header.EncodeTo(header);
    NX_RETURN_IF_ERROR(new_num.Append(header));
    NX_RETURN_IF_ERROR(new_num.Append(out.entries));
    table::LogRecordHeader rh;
    rh.stored_length = static_cast<uint16_t>(len);
    rh.crypto_token = token;
    rh.EncodeTo(header);
    NX_RETURN_IF_ERROR(new_rec.Append(header));
    NX_RETURN_IF_ERROR(new_rec.Append(out.images));
    NX_RETURN_IF_ERROR(new_num.Finish());
    return new_rec.Finish();
  }();
  if (!written.ok()) {
    sw.Abandon().IgnoreError();  // the repair's own failure is the result
    return written;
  }
  NX_RETURN_IF_ERROR(sw.Commit());
  query::RaiseTableGeneration(f.name);
  query::ForgetDigests(cx, f.name);
  NX_RETURN_IF_ERROR(sw.Complete());
  claim.Close().IgnoreError();  // the repaired table is in place
  return dropped;
}

}  // namespace nx::log
