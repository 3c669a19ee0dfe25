// Repair of a table's modification log (see repair.h).
#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/io_failure.h"
#include "engine/log/file_switch.h"
#include "engine/log/repair.h"
#include "engine/log/repair_common.h"
#include "engine/os/sys_error.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"

namespace nx::log {
namespace {

using table::FileType;
using Bytes = std::vector<uint8_t>;

// The first |n| bytes of a file (fewer when it is shorter); nullopt when the
// file does not exist.
StatusOr<std::optional<Bytes>> ReadHead(Context& cx, const std::string& path, size_t n) {
  // A missing file gives nullopt rather than an error, so callers can tell a table without that
  // file from one whose file cannot be read.
  if (!FileExists(path)) return std::optional<Bytes>();
  auto f = os::File::Open(path, os::Access::kReadOnly);
  Bytes out(n);
  // A failed open is carried as a failed read, so both failures reach the single RecordIoFailure
  // call below with |path| named.
  os::OsResult<size_t> got = f.ok() ? f->ReadAt(0, out) : os::OsResult<size_t>(f.status());
  if (!got.ok())
    return RecordIoFailure(&cx, got.status().sys_code(), static_cast<int>(os::IoOp::kRead), path);
  // A short file keeps only the bytes it holds; a file shorter than a header then fails in Decode,
  // not here.
  out.resize(*got);
  return std::optional<Bytes>(std::move(out));
}

// The constant part's record count and autoincrement value: from the data
// file's header, else from the index file's record-offset table header.
struct ConstFacts {
  uint32_t count = 0;
  int32_t autoinc = 0;
};

// A missing data file gives a count and autoincrement of 0, so every log entry is then judged
// against an empty constant part.
StatusOr<ConstFacts> ReadConstFacts(Context& cx, const TableFacts& f) {
  std::string path = f.name.PathOf(FileType::kConstPart);
  NX_ASSIGN_OR_RETURN(auto head, ReadHead(cx, path, table::kDataHeaderSize));
  if (!head) return ConstFacts{};
  auto h = table::ConstPartHeader::Decode(*head);
  // The data header counts only when its stored length and token match the description and its
  // count fits in 24 bits, the width of a stored record number.
  if (h.ok() && h->stored_length == f.schema.stored_length() &&
      h->crypto_token == f.header.crypto_token && h->record_count <= table::kMax24)
    return ConstFacts{h->record_count, h->last_autoinc};
  NX_ASSIGN_OR_RETURN(auto idx,
                      ReadHead(cx, f.name.PathOf(FileType::kIndex), table::kDataHeaderSize));
  if (idx) {
    auto p = table::IndexHeaderPrefix::Decode(*idx);
    if (p.ok() && p->record_count <= table::kMax24) return ConstFacts{p->record_count, 0};
  }
  // Every entry's record number is judged against this count, so with neither header usable the
  // repair stops before any file is written.
  return Status(Code::kDataFileCorrupted);
}

// The dropped images and their lines, written to N.KLL, N.SKP and N.FIX.
class DropReport {
 public:
  // The stamp is taken once, so every line of the .fix text carries the same time; the format
  // gives 24 characters for a four-digit year, which %24.24s prints whole.
  DropReport(Context& cx, const table::TableName& n) : cx_(cx), name_(n) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    stamp_ = text;
  }

  // Deletes the files of an earlier repair.
  Status DeleteEarlier() const {
    // Runs before the switch begins, so reports from an earlier run never mix with this run's
    // files.
    for (const char* ext : {".fix", ".kll", ".skp"})
      NX_RETURN_IF_ERROR(DeleteIfPresent(cx_, Path(ext)));
    return Status::Ok();
  }

  Status Add(uint32_t image_number, bool killed, std::span<const uint8_t> image) {
    // Killed and skipped images go to separate files, each created on its first image; a repair
    // that drops no image creates neither.
    std::unique_ptr<NewFile>& sink = killed ? killed_ : skipped_;
    if (!sink) {
      sink = std::make_unique<NewFile>(cx_, Path(killed ? ".kll" : ".skp"));
      NX_RETURN_IF_ERROR(sink->Create());
    }
    NX_RETURN_IF_ERROR(sink->Append(image));
    char line[1024];
    // Each line names the image's old slot number, not a record number; a line longer than 1024
    // bytes is cut short by snprintf.
    std::snprintf(line, sizeof line, "%24.24s : .NDR item# %ld %s (see %s%s%s)\n", stamp_.c_str(),
                  static_cast<long>(image_number), killed ? "killed" : "skipped", name_.dir.c_str(),
                  name_.base.c_str(), killed ? ".kll" : ".skp");
    fix_ += line;
    return Status::Ok();
  }

  Status Finish() {
    for (std::unique_ptr<NewFile>* f : {&killed_, &skipped_})
      if (*f) NX_RETURN_IF_ERROR((*f)->Finish());
    // The .fix text is written only when an image was reported; entries dropped without an image
    // (deletions, entries with no image of their own) appear in no file.
    if (fix_.empty()) return Status::Ok();
    NewFile fix(cx_, Path(".fix"));
    NX_RETURN_IF_ERROR(fix.Create());
    NX_RETURN_IF_ERROR(fix.Append(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fix_.data()), fix_.size())));
    return fix.Finish();
  }

 private:
  std::string Path(const char* ext) const { return name_.dir + name_.base + ext; }

  Context& cx_;
  table::TableName name_;
  std::string stamp_;
  std::unique_ptr<NewFile> killed_, skipped_;
  std::string fix_;
};

// The log as it is rebuilt, written to the new files as it grows.
class Rebuilt {
 public:
  Rebuilt(NewFile& num, NewFile& rec) : num_(num), rec_(rec) {}
  // Public so the caller keeps the counts, highest, last_autoinc and trans_mark as it goes; Finish
  // writes it as it then stands.
  table::LogNumberHeader header;

  // The number header is not known until every entry is counted, so zeros hold its place; the
  // record header is known now and written at once.
  Status Start(const table::LogRecordHeader& rh) {
    uint8_t b[table::kDataHeaderSize] = {};
    NX_RETURN_IF_ERROR(num_.Append(b));  // written again by Finish
    rh.EncodeTo(b);
    return rec_.Append(b);
  }
  Status Entry(uint32_t r, uint32_t slot) {
    table::LogEntry e;
    e.record = r;
    e.slot = slot;
    uint8_t b[table::LogEntry::kSize];
    e.EncodeTo(b);
    entries_.insert(entries_.end(), b, b + sizeof b);
    return Flush(65536);
  }
  // Appends an image; gives its new slot.
  StatusOr<uint32_t> Image(std::span<const uint8_t> image) {
    images_.insert(images_.end(), image.begin(), image.end());
    NX_RETURN_IF_ERROR(Flush(65536));
    return ++slots_;
  }
  // Flush(1) writes any remainder before the header, so the header's counts are written only after
  // the entries they describe.
  Status Finish() {
    NX_RETURN_IF_ERROR(Flush(1));
    uint8_t b[table::kDataHeaderSize];
    header.EncodeTo(b);
    NX_RETURN_IF_ERROR(num_.WriteAt(0, b));
    NX_RETURN_IF_ERROR(num_.Finish());
    return rec_.Finish();
  }

 private:
  Status Flush(size_t at_least) {
    if (entries_.size() >= at_least) {
      NX_RETURN_IF_ERROR(num_.Append(entries_));
      entries_.clear();
    }
    if (images_.size() >= at_least) {
      NX_RETURN_IF_ERROR(rec_.Append(images_));
      images_.clear();
    }
    return Status::Ok();
  }

  NewFile& num_;
  NewFile& rec_;
  Bytes entries_, images_;
  uint32_t slots_ = 0;
};

}  // namespace

// Gives the number of dropped log entries. With a transaction mark the old header's counts bound
// what is read; otherwise a negative |limit| caps the entries examined at -limit, a positive one
// caps the images kept, and 0 examines all.
StatusOr<uint32_t> RepairTableLog(Context& cx, std::string_view table_name,
                                  const char* read_password, const char* write_password,
                                  int32_t limit) {
  NX_ASSIGN_OR_RETURN(TableFacts f, ReadTableFacts(cx, table_name, read_password, write_password));
  NX_ASSIGN_OR_RETURN(os::File claim, ClaimTable(cx, f.name));
  NX_RETURN_IF_ERROR(RecoverFileSwitch(cx, f.name).status());
  NX_ASSIGN_OR_RETURN(ConstFacts cf, ReadConstFacts(cx, f));
  NX_ASSIGN_OR_RETURN(FileWindow numbers,
                      FileWindow::Open(cx, f.name.PathOf(FileType::kLogNumbers)));
  NX_ASSIGN_OR_RETURN(FileWindow records,
                      FileWindow::Open(cx, f.name.PathOf(FileType::kLogRecords)));
  // With only one log file present, the missing one reads as an empty window of size 0.
  if (!numbers.exists() && !records.exists()) return 0u;  // no log: nothing to repair
  const uint32_t len = f.schema.stored_length();
  const table::PasswordToken& token = f.header.crypto_token;

  auto old_header = table::LogNumberHeader::Decode(numbers.Slice(0, table::kDataHeaderSize));
  NX_RETURN_IF_ERROR(numbers.error());
  // A decodable header with a non-zero transaction mark: its counts bound the examination, the
  // mark is carried into the new header, and leftover entries and images are neither counted nor
  // reported.
  const bool owned = old_header.ok() && old_header->trans_mark != std::array<uint8_t, 6>{};
  auto held = [](uint64_t size, uint64_t unit) -> uint64_t {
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
    // Negated in 64 bits, so the lowest int32_t value does not overflow.
    entries = std::min<uint64_t>(entries, static_cast<uint64_t>(-static_cast<int64_t>(limit)));
  } else if (limit > 0) {
    image_limit = std::min<uint64_t>(image_limit, static_cast<uint64_t>(limit));
  }
  auto image_at = [&](uint64_t slot) {
    return records.Slice(table::kDataHeaderSize + (slot - 1) * len, len);
  };

  DropReport report(cx, f.name);
  NX_RETURN_IF_ERROR(report.DeleteEarlier());
  SwitchPlan plan;
  plan.files.push_back({".$DN", ".NDN", ".~DN"});
  plan.files.push_back({".$DR", ".NDR", ".~DR"});
  FileSwitch sw(cx, f.name, plan);
  NX_RETURN_IF_ERROR(sw.Begin());
  uint32_t dropped = 0;
  Status written = [&]() -> Status {
    NewFile new_num(cx, sw.PathOf(".$DN")), new_rec(cx, sw.PathOf(".$DR"));
    NX_RETURN_IF_ERROR(new_num.Create());
    NX_RETURN_IF_ERROR(new_rec.Create());
    Rebuilt out(new_num, new_rec);
    table::LogRecordHeader rh;
    rh.stored_length = static_cast<uint16_t>(len);
    rh.crypto_token = token;
    NX_RETURN_IF_ERROR(out.Start(rh));
    out.header.last_autoinc = std::max(cf.autoinc, old_header.ok() ? old_header->last_autoinc : 0);
    if (owned) out.header.trans_mark = old_header->trans_mark;
    // Record numbers run from 1 to |highest|; |gone| is indexed by record number and grows by one
    // for each record the log adds.
    uint32_t highest = cf.count;
    std::vector<bool> gone(static_cast<size_t>(cf.count) + 1, false);
    std::vector<bool> used(held_images + 1, false);
    ProgressMeter progress(cx, 11, f.name.base, entries);
    for (uint64_t i = 0; i < entries; ++i) {
      progress.Add(1);
      Bytes raw_entry = numbers.Slice(table::kDataHeaderSize + table::LogEntry::kSize * i,
                                      table::LogEntry::kSize);
      NX_RETURN_IF_ERROR(numbers.error());
      table::LogEntry e = table::LogEntry::Decode(
          std::span<const uint8_t>(raw_entry).first<table::LogEntry::kSize>());
      const uint32_t r = e.record;
      // For example, with a count of 100, entries for 1..100 not yet deleted exist, and only 101
      // may be added next.
      const bool exists = r >= 1 && r <= highest && !gone[r];
      const bool next_new = r == highest + 1 && r <= table::kMax24;
      // Deleting a record that is out of range or already deleted is dropped without a report, as
      // there is no image to save.
      if (e.slot == 0) {
        if (!exists) {
          ++dropped;
          continue;
        }
        gone[r] = true;
        NX_RETURN_IF_ERROR(out.Entry(r, 0));
        ++out.header.deleted;
        continue;
      }
      // A slot beyond the file or already taken by an earlier entry drops the entry; that image is
      // not reported again.
      if (e.slot > held_images || used[e.slot]) {  // no image of its own
        ++dropped;
        continue;
      }
      used[e.slot] = true;
      const Bytes raw = image_at(e.slot);
      NX_RETURN_IF_ERROR(records.error());
      // Marked used above, so an image over the limit is reported here once and not again by the
      // loop over unused slots.
      if (e.slot > image_limit) {
        ++dropped;
        NX_RETURN_IF_ERROR(report.Add(e.slot, /*killed=*/false, raw));
        continue;
      }
      // Killed when short, when its stored number differs from the entry's, or when its
      // unscrambled fields fail the domain checks; |raw| stays scrambled and is what gets reported
      // or kept.
      bool killed = raw.size() < len || LoadLe24(raw.data()) != r;
      Bytes image = raw;
      if (!killed) {
        record::ScrambleRecord(image, token, r, len);
        killed = !record::CheckDomains(f.schema, std::span<const uint8_t>(image).subspan(3)).ok();
      }
      if (killed) {
        ++dropped;
        NX_RETURN_IF_ERROR(report.Add(e.slot, /*killed=*/true, raw));
        // An image of the next new record (by its entry or by its own number)
        // keeps that number: the record is added empty and deleted at once.
        if (next_new ||
            (raw.size() >= 3 && LoadLe24(raw.data()) == highest + 1 && highest < table::kMax24)) {
          // For example, with |highest| 100 and a killed image of record 101, an empty record 101
          // is added and deleted, so a later entry for 102 is still the next new record.
          const uint32_t nr = highest + 1;
          Bytes empty(len);
          StoreLe24(empty.data(), nr);
          record::FillNullRecord(f.schema, std::span<uint8_t>(empty).subspan(3));
          record::ScrambleRecord(empty, token, nr, len);
          NX_ASSIGN_OR_RETURN(uint32_t slot, out.Image(empty));
          NX_RETURN_IF_ERROR(out.Entry(nr, slot));
          NX_RETURN_IF_ERROR(out.Entry(nr, 0));
          ++out.header.added;
          ++out.header.deleted;
          highest = nr;
          gone.push_back(true);
        }
        continue;
      }
      // A sound image of a record that neither exists nor comes next is saved as skipped.
      if (!exists && !next_new) {
        ++dropped;
        NX_RETURN_IF_ERROR(report.Add(e.slot, /*killed=*/false, raw));
        continue;
      }
      // Read from the unscrambled copy; the value 0xFFFFFFFF is left out of the maximum.
      if (f.schema.autoinc_field >= 0) {
        uint32_t v = LoadLe32(image.data() + 3 + f.schema.fields[f.schema.autoinc_field].offset);
        if (v != 0xFFFFFFFFu)
          out.header.last_autoinc = std::max(out.header.last_autoinc, static_cast<int32_t>(v));
      }
      // The record keeps its number, so the scrambled bytes are copied unchanged.
      NX_ASSIGN_OR_RETURN(uint32_t slot, out.Image(raw));
      NX_RETURN_IF_ERROR(out.Entry(r, slot));
      if (next_new) {
        ++out.header.added;
        highest = r;
        gone.push_back(false);
      } else {
        ++out.header.modified;
      }
    }
    if (!owned) {
      // Entries the limit left out are dropped; images no entry took are skipped.
      dropped += static_cast<uint32_t>(held_entries - entries);
      for (uint64_t s = 1; s <= held_images; ++s) {
        if (used[s]) continue;
        NX_RETURN_IF_ERROR(report.Add(static_cast<uint32_t>(s), /*killed=*/false, image_at(s)));
        NX_RETURN_IF_ERROR(records.error());
      }
    }
    // The constant part's count plus each record this log added.
    out.header.highest = highest;
    // A failure writing the report abandons the switch like any other failure inside this lambda.
    NX_RETURN_IF_ERROR(report.Finish());
    return out.Finish();
  }();
  // Abandon's own status is ignored so the caller sees the failure that stopped the repair.
  if (!written.ok()) {
    sw.Abandon().IgnoreError();  // the repair's own failure is the result
    return written;
  }
  // After the commit, the table generation is raised and this table's log digests are forgotten
  // before the switch is completed.
  NX_RETURN_IF_ERROR(sw.Commit());
  query::RaiseTableGeneration(f.name);
  query::ForgetDigests(cx, f.name);
  NX_RETURN_IF_ERROR(sw.Complete());
  // Releases the exclusive share lock taken by ClaimTable.
  claim.Close().IgnoreError();  // the repaired table is in place
  return dropped;
}

}  // namespace nx::log
