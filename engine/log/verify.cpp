/*
 * Verifies a table's files in a fixed order: LoadFiles opens the constant part, index and the two
 * log files and checks their headers, then CheckConstPart walks the constant records and CheckLog
 * walks the log entries, with the offset and unique-key checks optional by flag. Each finding is
 * appended as a line to nxvrfy.log in the table's directory, and the first finding's code becomes
 * the result. CheckConstPart fills the offsets that CheckOffsets compares against. The
 * current-record map is seeded by CheckConstPart, overwritten or erased by CheckLog, and read by
 * CheckUniqueKeys, so the log must be applied after the constant part.
 */
#include "engine/log/verify.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/repair_common.h"
#include "engine/os/file.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/element_types.h"

namespace nx::log {
namespace {

using table::FileType;
using table::LogEntry;
using table::LogNumberHeader;
using Bytes = std::vector<uint8_t>;

// Appends findings to nxvrfy.log and remembers the first one's code.
class Findings {
 public:
  // |go_on| is the continue flag: it decides whether each Add lets the caller keep checking.
  Findings(std::string path, bool go_on) : path_(std::move(path)), go_on_(go_on) {}
  // Gives false when the verification must stop.
  bool Add(Code code, const std::string& line) {
    // The log is opened for appending at its current size and created only when that open fails,
    // so lines from earlier runs are kept.
    auto f = os::File::Open(path_, os::Access::kReadWrite);
    if (!f.ok()) f = os::File::Create(path_, os::CreateMode::kTruncate);
    if (f.ok()) {
      auto size = f->Size();
      std::string text = line + "\n";
      if (size.ok()) {
        f->WriteAt(*size, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                                   text.size()))
            .IgnoreError();  // the finding's code is reported either way
      }
    }
    // Only the first finding's code is kept; later findings are still written but leave the result
    // unchanged.
    if (first_.ok()) first_ = Status(code);
    // Without the continue flag every finding asks the caller to stop, though some callers end
    // their walk after a finding regardless.
    return go_on_;
  }
  // True once a finding has been recorded without the continue flag; VerifyTable then skips the
  // remaining checks.
  bool stopped() const { return !first_.ok() && !go_on_; }
  Status result() const { return first_; }

 private:
  std::string path_;
  bool go_on_;
  Status first_;
};

// The table name always goes to the first conversion, followed by up to four longs that the format
// may leave unused; text beyond 1023 characters is cut off.
std::string Format(const char* fmt, const std::string& name, long a = 0, long b = 0, long c = 0,
                   long d = 0) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, name.c_str(), a, b, c, d);
  return buf;
}

// The files of the table as found, each checked to be usable.
struct Files {
  // Each Files value owns the facts it was loaded from.
  TableFacts facts;
  std::string name;  // directory and name, as the findings show it
  FileWindow ndt, nas, ndn, ndr;
  table::ConstPartHeader const_header;
  LogNumberHeader log_header;
  // Length of one stored record; its first 3 bytes hold the record number as a little-endian
  // 24-bit value, which CheckLog compares against each entry.
  uint32_t stored = 0;
  // The larger of the constant part's and the log's last autoincrement values, the bound every
  // surrogate is checked against.
  int32_t last_autoinc = 0;
};

// Missing files are allowed here and reported by exists(); a missing index is refused only when
// the schema has keys.
StatusOr<Files> LoadFiles(Context& cx, TableFacts facts) {
  Files f;
  f.facts = std::move(facts);
  const table::TableName& n = f.facts.name;
  const table::TableSchema& s = f.facts.schema;
  f.name = n.Full();
  f.stored = s.stored_length();
  NX_ASSIGN_OR_RETURN(f.ndt, FileWindow::Open(cx, n.PathOf(FileType::kConstPart)));
  NX_ASSIGN_OR_RETURN(f.nas, FileWindow::Open(cx, n.PathOf(FileType::kIndex)));
  NX_ASSIGN_OR_RETURN(f.ndn, FileWindow::Open(cx, n.PathOf(FileType::kLogNumbers)));
  NX_ASSIGN_OR_RETURN(f.ndr, FileWindow::Open(cx, n.PathOf(FileType::kLogRecords)));
  // Read failures of these slices are not checked one by one; each window keeps its error, and the
  // loop below returns the first one.
  const Bytes ndt_head = f.ndt.Slice(0, table::kDataHeaderSize);
  const Bytes nas_head = f.nas.Slice(0, table::kDataHeaderSize);
  const Bytes ndn_head = f.ndn.Slice(0, table::kDataHeaderSize);
  const Bytes ndr_head = f.ndr.Slice(0, table::kDataHeaderSize);
  for (const FileWindow* w : {&f.ndt, &f.nas, &f.ndn, &f.ndr}) NX_RETURN_IF_ERROR(w->error());
  if (f.ndt.exists()) {
    auto h = table::ConstPartHeader::Decode(ndt_head);
    // A header whose stored length or crypto token disagrees with the table facts, or whose count
    // exceeds kMax24, marks the constant part as corrupted.
    if (!h.ok() || h->stored_length != f.stored || h->crypto_token != f.facts.header.crypto_token ||
        h->record_count > table::kMax24)
      return Status(Code::kDataFileCorrupted);
    f.const_header = *h;
  }
  f.last_autoinc = f.const_header.last_autoinc;
  if (f.ndn.exists() || f.ndr.exists()) {
    // The log's number file and record file must both exist or both be absent.
    if (!f.ndn.exists() || !f.ndr.exists()) return Status(Code::kLogCorrupted);
    auto h = LogNumberHeader::Decode(ndn_head);
    auto rh = table::LogRecordHeader::Decode(ndr_head);
    if (!h.ok() || !rh.ok() || rh->stored_length != f.stored ||
        rh->crypto_token != f.facts.header.crypto_token)
      return Status(Code::kLogCorrupted);
    f.log_header = *h;
    // Taking the maximum lets a surrogate that is valid in either part pass the bound.
    f.last_autoinc = std::max(f.last_autoinc, h->last_autoinc);
  }
  if (s.key_count() > 0) {
    if (!f.nas.exists()) return Status(Code::kTableNotIndexed);
    auto h = table::IndexHeaderPrefix::Decode(nas_head);
    const Bytes& b = nas_head;
    // The index must match the schema's element count and be long enough to hold the record-offset
    // table for its own record count plus 4 bytes, and bytes 16 and 17 must be 1 and 0.
    if (!h.ok() || h->element_count != s.element_count() ||
        f.nas.size() < table::IndexHeaderPrefix::AddressOffset(h->record_count) + 4 || b[16] != 1 ||
        b[17] != 0)
      return Status(Code::kTableNotIndexed);
  }
  return f;
}

// A record's autoincrement value, when the table has one and it is not NULL.
std::optional<uint32_t> Surrogate(const table::TableSchema& s, std::span<const uint8_t> record) {
  // A negative field index means the table has no autoincrement field.
  if (s.autoinc_field < 0) return std::nullopt;
  uint32_t v = LoadLe32(record.data() + s.fields[s.autoinc_field].offset);
  if (v == 0xFFFFFFFFu) return std::nullopt;
  return v;
}

// A record's NULLs are canonical when canonising a copy of it changes no byte.
bool NullsCanonical(const table::TableSchema& s, std::span<const uint8_t> record) {
  Bytes copy(record.begin(), record.end());
  record::Canonise(s, copy);
  return std::equal(copy.begin(), copy.end(), record.begin());
}

// The current records (stored form, unscrambled) by record number.
using Current = std::map<uint32_t, Bytes>;

// Checks the constant part; fills |offsets| (record r at offsets[r]) and,
// with |keep_records|, |current| with the records read.
void CheckConstPart(Context& cx, Files& f, Findings& found, std::vector<uint64_t>& offsets,
                    Current& current, bool keep_records) {
  // Slot 0 is a placeholder, so offsets[r] holds the file position of record r.
  offsets.assign(1, 0);
  if (!f.ndt.exists()) return;
  FileWindow& ndt = f.ndt;
  const table::TableSchema& s = f.facts.schema;
  ProgressMeter progress(cx, 13, f.facts.name.base, ndt.size());
  uint64_t pos = table::ConstPartHeader::kSize;
  uint32_t r = 1;
  Bytes stored;
  // Records are packed back to back after the header and must be numbered 1, 2, 3 in order; the
  // first record, at ConstPartHeader::kSize, must carry number 1.
  for (; pos < ndt.size(); ++r) {
    // With fewer than 3 bytes left the number is 0, which never matches r, so the tail is reported
    // as an invalid record number.
    uint32_t number = pos + 3 <= ndt.size() ? ndt.Le24(pos) : 0;
    std::optional<size_t> used;
    if (number == r) {
      Bytes packed = ndt.Slice(pos, f.stored);
      // Unscrambling is keyed by the crypto token and the record number; UnpackRecord gives how
      // many packed bytes the record used, which is the step to the next record.
      record::ScrambleRecord(packed, f.facts.header.crypto_token, r, f.stored);
      stored.assign(f.stored, 0);
      auto u = record::UnpackRecord(s, packed, stored);
      if (u.ok()) used = *u;
    }
    // A read failure ends the walk without a finding; VerifyTable returns the window's error
    // instead.
    if (!ndt.error().ok()) return;
    // After a wrong number or a failed unpack the next record's position is unknown, so the walk
    // ends whatever the continue flag says.
    if (!used) {
      found.Add(Code::kDataFileCorrupted,
                Format("VrfyConst '%s' : invalid recno %ld (off=%08x)", f.name,
                       static_cast<long>(number), static_cast<long>(pos)));
      return;
    }
    offsets.push_back(pos);
    // The checks see the record without its 3-byte number.
    std::span<const uint8_t> record = std::span<const uint8_t>(stored).subspan(3);
    bool go_on = true;
    // The domain check runs only when the NULLs are canonical, so a record yields at most one of
    // these two findings.
    if (!NullsCanonical(s, record)) {
      go_on = found.Add(Code::kConstNullNotCanonical,
                        Format("VrfyConst '%s' : NULL recno %ld (off=%08x)", f.name,
                               static_cast<long>(r), static_cast<long>(pos)));
    } else if (!record::CheckDomains(s, record).ok()) {
      go_on = found.Add(Code::kConstDomain,
                        Format("VrfyConst '%s' : domain (recno %ld, off=%08x)", f.name,
                               static_cast<long>(r), static_cast<long>(pos)));
    }
    auto v = Surrogate(s, record);
    // max with 0 keeps a negative last value from wrapping to a huge bound; with last_autoinc -1
    // the bound is 0 and any non-NULL surrogate is flagged.
    if (go_on && v && *v > static_cast<uint32_t>(std::max(f.last_autoinc, 0))) {
      go_on = found.Add(Code::kConstSurrogate, Format("VrfyConst '%s' : bad surrogate (recno %ld)",
                                                      f.name, static_cast<long>(r)));
    }
    if (!go_on) return;
    // Only records that passed every check, or whose finding allowed going on, enter the current
    // map.
    if (keep_records) current[r] = stored;
    progress.Add(*used);
    pos += *used;
  }
  // r has moved one past the last record read, so r - 1 is the count found, compared against the
  // header's count.
  long actual = static_cast<long>(r - 1);
  if (actual != static_cast<long>(f.const_header.record_count)) {
    found.Add(Code::kDataFileCorrupted,
              Format("VrfyConst '%s' : reccnt != actual cnt (%ld,%ld))", f.name,
                     static_cast<long>(f.const_header.record_count), actual));
  }
}

// Checks the log and, with |keep_records|, applies its entries to |current|.
void CheckLog(Context& cx, Files& f, Findings& found, Current& current, bool keep_records) {
  if (!f.ndn.exists()) return;
  FileWindow& ndn = f.ndn;
  FileWindow& ndr = f.ndr;
  const LogNumberHeader& head = f.log_header;
  const table::TableSchema& s = f.facts.schema;
  const size_t stored = f.stored;
  ProgressMeter progress(cx, 14, f.facts.name.base, head.entries());
  // Entries and images the files can actually hold; if the header claims more, later reads would
  // run off the end, so the log check stops here.
  long held_entries = static_cast<long>((ndn.size() - LogNumberHeader::kSize) / LogEntry::kSize);
  long held_images = static_cast<long>((ndr.size() - table::LogRecordHeader::kSize) / stored);
  if (held_entries < static_cast<long>(head.entries()) ||
      held_images < static_cast<long>(head.images())) {
    found.Add(Code::kLogCorrupted,
              Format("VrfyDiff '%s' : broken links N=%ld : R=%ld || N#=%ld : R#=%ld", f.name,
                     static_cast<long>(head.entries()), static_cast<long>(head.images()),
                     held_entries, held_images));
    return;
  }
  // The buffer starts zeroed, so a failed read decodes to an entry of zeros rather than stale
  // bytes.
  auto entry = [&](uint32_t i) {
    uint8_t b[LogEntry::kSize] = {};
    ndn.Read(LogNumberHeader::kSize + LogEntry::kSize * i, b);
    return LogEntry::Decode(b);
  };
  uint32_t image_entries = 0;
  // Each nonzero slot uses one image, so fewer such entries than the header's image count means
  // the number file is short.
  for (uint32_t i = 0; i < head.entries(); ++i) image_entries += entry(i).slot != 0 ? 1 : 0;
  if (image_entries < head.images() &&
      !found.Add(Code::kLogCorrupted, Format("VrfyDiff '%s' : NDN is shorter than NDR", f.name)))
    return;

  // Images must be used in order: the k-th entry with a slot must name slot k. next_slot advances
  // even on a mismatch, so for slots 1, 3, 3 only the second entry is bad and the third still
  // matches.
  uint32_t next_slot = 1;
  for (uint32_t i = 0; i < head.entries(); ++i) {
    progress.Add(1);
    LogEntry e = entry(i);
    // Record numbers outside 1..highest are reported and the entry is skipped.
    if (e.record < 1 || e.record > head.highest) {
      if (!found.Add(Code::kLogCorrupted, Format("VrfyDiff '%s' : too big recno %ld", f.name,
                                                 static_cast<long>(e.record))))
        return;
      continue;
    }
    // Slot 0 marks a deletion, which removes the record from the current map.
    if (e.slot == 0) {
      if (keep_records) current.erase(e.record);
      continue;
    }
    Bytes image;
    if (e.slot == next_slot)
      image = ndr.Slice(table::LogRecordHeader::kSize + (e.slot - 1ull) * stored, stored);
    if (!ndr.error().ok() || !ndn.error().ok()) return;
    ++next_slot;
    // The image's leading 24-bit number must equal the entry's record number; a slot out of order
    // leaves the image empty and fails here too.
    if (image.empty() || LoadLe24(image.data()) != e.record) {
      if (!found.Add(Code::kLogCorrupted,
                     Format("VrfyDiff '%s' : bad differ <%ld:%ld>", f.name,
                            static_cast<long>(i + 1), static_cast<long>(e.slot))))
        return;
      continue;
    }
    record::ScrambleRecord(image, f.facts.header.crypto_token, e.record,
                           static_cast<uint32_t>(stored));
    std::span<const uint8_t> record = std::span<const uint8_t>(image).subspan(3);
    bool go_on = true;
    if (!NullsCanonical(s, record)) {
      go_on = found.Add(Code::kLogNullNotCanonical,
                        Format("VrfyDiff '%s' : NULL %ld", f.name, static_cast<long>(e.record)));
    } else if (!record::CheckDomains(s, record).ok()) {
      go_on = found.Add(Code::kLogDomain,
                        Format("VrfyDiff '%s' : domain %ld", f.name, static_cast<long>(e.record)));
    }
    auto v = Surrogate(s, record);
    if (go_on && v && *v > static_cast<uint32_t>(std::max(f.last_autoinc, 0))) {
      go_on = found.Add(Code::kLogSurrogate, Format("VrfyDiff '%s' : bad surrogate %ld", f.name,
                                                    static_cast<long>(e.record)));
    }
    if (!go_on) return;
    // Later entries replace earlier ones, so the map ends with the newest image of each record.
    if (keep_records) current[e.record] = std::move(image);
  }
}

// Flag 1: every record the record-offset table names lies where it says.
void CheckOffsets(Context& cx, Files& f, Findings& found, const std::vector<uint64_t>& offsets) {
  // Offsets can only be compared when both the index and the constant part exist.
  if (!f.nas.exists() || !f.ndt.exists()) return;
  FileWindow& nas = f.nas;
  FileWindow& ndt = f.ndt;
  uint32_t n = f.const_header.record_count;
  ProgressMeter progress(cx, 15, f.facts.name.base, n);
  for (uint32_t r = 1; r <= n; ++r) {
    progress.Add(1);
    // Position in the index of record r's 4-byte file offset.
    uint64_t at = table::IndexHeaderPrefix::AddressOffset(r);
    if (at + 4 > nas.size()) {
      // The record-offset table ends before the count the data file's header
      // gives (a damaged header may claim millions): one finding names the
      // first record without an address, and the rest have none either.
      found.Add(Code::kAssociatorDamaged,
                Format("VrfyConst '%s' : invalid recno %ld (off=%08x)", f.name,
                       static_cast<long>(r), 0L));
      return;
    }
    const uint32_t offset = nas.Le32(at);
    // Records the walk reached are compared with the position it found; records beyond where the
    // walk stopped are checked directly: the offset must lie past the header and the data there
    // must carry number r.
    const bool good = r < offsets.size()
                          ? offsets[r] == offset
                          : offset >= table::ConstPartHeader::kSize && offset + 3 <= ndt.size() &&
                                ndt.Le24(offset) == r;
    if (!good && !found.Add(Code::kAssociatorDamaged,
                            Format("VrfyConst '%s' : invalid recno %ld (off=%08x)", f.name,
                                   static_cast<long>(r), static_cast<long>(offset))))
      return;
  }
}

// Flag 2: no two current records share a value of a unique key.
void CheckUniqueKeys(Context& cx, const Files& f, Findings& found, const Current& current) {
  const table::TableSchema& s = f.facts.schema;
  ProgressMeter progress(cx, 15, f.facts.name.base, s.element_count());
  for (size_t n = 1; n <= s.element_count(); ++n) {
    progress.Add(1);
    // Element numbers 1 through the field count are fields, and higher numbers are key elements.
    bool is_field = n <= s.fields.size();
    table::KeyKind kind =
        is_field ? s.fields[n - 1].key : s.key_elements[n - 1 - s.fields.size()].key;
    if (kind != table::KeyKind::kUnique && kind != table::KeyKind::kAutoincrement) continue;
    std::vector<std::pair<Bytes, uint32_t>> values;
    for (const auto& [r, stored] : current) {
      std::span<const uint8_t> record = std::span<const uint8_t>(stored).subspan(3);
      std::span<const uint8_t> v = record::KeyValue(s, n, record);
      if (is_field) {
        const table::FieldInfo& fi = s.fields[n - 1];
        // NULL values of nullable fields are left out, so several NULLs never count as a doublet.
        if (fi.null_allowed && table::IsNull(fi.type, fi.null_char, v)) continue;
      }
      values.emplace_back(Bytes(v.begin(), v.end()), r);
    }
    // Sorting the (value, record) pairs puts equal values next to each other in record order, so
    // each finding names the later record; three equal values give two findings.
    std::sort(values.begin(), values.end());
    for (size_t i = 1; i < values.size(); ++i) {
      if (values[i].first != values[i - 1].first) continue;
      if (!found.Add(Code::kUniqueKeyDoublet,
                     Format("VrfyKey '%s' : doublet %ld (recno %ld)", f.name, static_cast<long>(n),
                            static_cast<long>(values[i].second))))
        return;
    }
  }
}

}  // namespace

Status VerifyTable(Context& cx, std::string_view table_name, const char* read_password,
                   const char* write_password, uint32_t flags) {
  NX_ASSIGN_OR_RETURN(TableFacts facts,
                      ReadTableFacts(cx, table_name, read_password, write_password));
  std::string log_path = facts.name.dir + "nxvrfy.log";
  NX_ASSIGN_OR_RETURN(Files f, LoadFiles(cx, std::move(facts)));
  // The continue flag's bit is converted to a bool for go_on.
  Findings found(log_path, flags & kVerifyContinue);
  std::vector<uint64_t> offsets;
  Current current;
  // The current records are kept only for the unique-key check.
  const bool keep = flags & kVerifyUniqueKeys;
  // The constant part is always checked; each later check runs only while no stopping finding has
  // been made.
  CheckConstPart(cx, f, found, offsets, current, keep);
  if (!found.stopped()) CheckLog(cx, f, found, current, keep);
  if (!found.stopped() && (flags & kVerifyOffsets)) CheckOffsets(cx, f, found, offsets);
  if (!found.stopped() && (flags & kVerifyUniqueKeys)) CheckUniqueKeys(cx, f, found, current);
  // A file that could not be read is the result, ahead of any finding.
  for (const FileWindow* w : {&f.ndt, &f.nas, &f.ndn, &f.ndr}) NX_RETURN_IF_ERROR(w->error());
  // OK when nothing was found; otherwise the first finding's code.
  return found.result();
}

}  // namespace nx::log
