// Repair of a table's constant part (see repair.h).
#include <algorithm>
#include <optional>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/log/file_switch.h"
#include "engine/log/repair.h"
#include "engine/log/repair_common.h"
#include "engine/query/index/index_build.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/record_image.h"
#include "engine/record/record_store.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"
#include "engine/table/table_ops.h"

namespace nx::log {
namespace {

using table::FileType;

constexpr size_t kChunk = 65536;
// How many later records the old record-offset table is asked for when a
// record cannot be read where the previous one ended.
constexpr uint32_t kAddressLookAhead = 64;

using Bytes = std::vector<uint8_t>;

// Reads the packed records of a constant part as found on disk.
class ConstScanner {
 public:
  ConstScanner(const TableFacts& f, FileWindow& ndt, FileWindow* nas)
      : f_(f), ndt_(ndt), nas_(nas), len_(f.schema.stored_length()) {}

  // Decodes record |r| at |at|: |stored| gets it unscrambled; gives the packed
  // length, or nothing when no readable record r lies there.
  std::optional<size_t> DecodeAt(uint64_t at, uint32_t r, Bytes& stored) {
    if (at < table::ConstPartHeader::kSize || at + 3 > ndt_.size()) return std::nullopt;
    if (ndt_.Le24(at) != r) return std::nullopt;
    Bytes packed = ndt_.Slice(at, len_);
    record::ScrambleRecord(packed, f_.header.crypto_token, r, len_);
    stored.assign(len_, 0);
    // Values outside their domains are kept: the record is readable, and
    // verification reports such values (-92) for the owner to correct.
    auto used = record::UnpackRecord(f_.schema, packed, stored);
    if (!used.ok()) return std::nullopt;
    return *used;
  }

  // Record r's offset in the old record-offset table, when the table has one.
  std::optional<uint64_t> OldAddress(uint32_t r) {
    if (nas_ == nullptr) return std::nullopt;
    uint64_t at = table::IndexHeaderPrefix::AddressOffset(r);
    if (at + 4 > nas_->size()) return std::nullopt;
    return nas_->Le32(at);
  }

  uint64_t size() const { return ndt_.size(); }
  uint32_t NumberAt(uint64_t at) { return ndt_.Le24(at); }
  Status error() const {
    if (!ndt_.error().ok()) return ndt_.error();
    return nas_ != nullptr ? nas_->error() : Status::Ok();
  }

 private:
  const TableFacts& f_;
  FileWindow& ndt_;
  FileWindow* nas_;
  uint32_t len_;
};

// Writes the new constant part and the record-offset table of the new index
// file as the survivors are found; the headers last.
class ConstWriter {
 public:
  ConstWriter(const TableFacts& f, NewFile& ndt, NewFile& nas) : f_(f), ndt_(ndt), nas_(nas) {}

  Status Start() {
    uint8_t header[table::kDataHeaderSize] = {};  // written again by Finish
    NX_RETURN_IF_ERROR(ndt_.Append(header));
    return nas_.Append(header);
  }

  // Appends |stored| (unscrambled) as the next record.
  Status Add(Bytes stored) {
    const uint32_t len = f_.schema.stored_length();
    const uint32_t r = ++count_;
    StoreLe24(stored.data(), r);
    Bytes packed = record::PackRecord(f_.schema, stored);
    record::ScrambleRecord(packed, f_.header.crypto_token, r, len);
    uint64_t at = ndt_.size() + out_.size();
    if (at > 0xFFFFFFFFull) return Status(Code::kRecordTooLong);
    uint8_t a[4];
    StoreLe32(a, static_cast<uint32_t>(at));
    addresses_.insert(addresses_.end(), a, a + 4);
    out_.insert(out_.end(), packed.begin(), packed.end());
    return Flush(kChunk);
  }

  Status Finish(int32_t autoinc) {
    NX_RETURN_IF_ERROR(Flush(1));
    uint8_t header[table::kDataHeaderSize];
    table::ConstPartHeader c;
    c.stored_length = static_cast<uint16_t>(f_.schema.stored_length());
    c.record_count = count_;
    c.crypto_token = f_.header.crypto_token;
    c.last_autoinc = autoinc;
    c.EncodeTo(header);
    NX_RETURN_IF_ERROR(ndt_.WriteAt(0, header));

    query::BlockGeometry g = query::GeometryFor(count_);
    query::IndexHeader h;
    h.record_count = count_;
    h.element_count = static_cast<uint16_t>(f_.schema.element_count());
    h.complete = f_.schema.key_count() > 0 ? 0 : 1;
    h.blocks = static_cast<uint16_t>(g.blocks);
    h.block_length = static_cast<uint16_t>(g.block_length);
    h.EncodeTo(header);
    NX_RETURN_IF_ERROR(nas_.WriteAt(0, header));
    Bytes descriptors(query::IndexKeyDescriptor::kSize * f_.schema.element_count(), 0);
    return nas_.WriteAt(query::DescriptorTableOffset(count_), descriptors);
  }

  uint32_t count() const { return count_; }

 private:
  Status Flush(size_t at_least) {
    if (out_.size() >= at_least) {
      NX_RETURN_IF_ERROR(ndt_.Append(out_));
      out_.clear();
    }
    if (addresses_.size() >= at_least) {
      NX_RETURN_IF_ERROR(nas_.Append(addresses_));
      addresses_.clear();
    }
    return Status::Ok();
  }

  const TableFacts& f_;
  NewFile& ndt_;
  NewFile& nas_;
  Bytes out_, addresses_;
  uint32_t count_ = 0;
};

// What a scan found.
struct ScanResult {
  std::vector<uint32_t> renumber;  // old number -> new number, 0 = lost
  uint32_t examined = 0;           // the old record count
  uint32_t lost = 0;
  int32_t max_autoinc = 0;
};

// Reads records 1..count (without a known count: as many as the file holds)
// and hands each readable one to |out|.
StatusOr<ScanResult> Scan(Context& cx, const TableFacts& f, ConstScanner& s, uint32_t count,
                          bool count_known, ConstWriter& out) {
  ScanResult res;
  res.renumber.push_back(0);
  ProgressMeter progress(cx, 10, f.name.base, s.size());
  uint64_t pos = table::ConstPartHeader::kSize;
  uint32_t r = 1;
  Bytes stored;
  auto accept = [&](uint64_t at, size_t used) -> Status {
    NX_RETURN_IF_ERROR(out.Add(stored));
    res.renumber.push_back(out.count());
    if (f.schema.autoinc_field >= 0) {
      uint32_t v = LoadLe32(stored.data() + 3 + f.schema.fields[f.schema.autoinc_field].offset);
      if (v != 0xFFFFFFFFu)
        res.max_autoinc = std::max<int32_t>(res.max_autoinc, static_cast<int32_t>(v));
    }
    progress.Add(used);
    pos = at + used;
    ++r;
    return Status::Ok();
  };
  while (count_known ? r <= count : pos < s.size()) {
    if (auto used = s.DecodeAt(pos, r, stored)) {
      NX_RETURN_IF_ERROR(accept(pos, *used));
      continue;
    }
    if (auto at = s.OldAddress(r)) {
      if (auto used = s.DecodeAt(*at, r, stored)) {
        NX_RETURN_IF_ERROR(accept(*at, *used));
        continue;
      }
    }
    NX_RETURN_IF_ERROR(s.error());
    // Record r is lost: find the next readable record, first through the old
    // record-offset table, then by scanning the bytes after |pos|.
    std::optional<std::pair<uint64_t, uint32_t>> next;
    for (uint32_t m = r + 1; !next && m <= r + kAddressLookAhead && (!count_known || m <= count);
         ++m) {
      auto at = s.OldAddress(m);
      if (at && *at >= pos && s.DecodeAt(*at, m, stored)) next = {{*at, m}};
    }
    // A place found by scanning counts only when the record after it reads
    // too (or it is the last one): stray bytes rarely pass both.
    Bytes probe;
    for (uint64_t p = pos + 1; !next && p + 3 <= s.size(); ++p) {
      uint32_t m = s.NumberAt(p);
      if (m <= r || (count_known && m > count)) continue;
      auto used = s.DecodeAt(p, m, stored);
      if (!used) continue;
      bool last = (count_known && m == count) || p + *used == s.size();
      if (last || s.DecodeAt(p + *used, m + 1, probe)) next = {{p, m}};
    }
    NX_RETURN_IF_ERROR(s.error());
    if (next) s.DecodeAt(next->first, next->second, stored);
    if (!count_known && !next) {
      // Nothing readable follows: the damaged tail held at least one record.
      res.lost += 1;
      res.renumber.push_back(0);
      break;
    }
    uint32_t until = next ? next->second : count + 1;
    for (; r < until; ++r) {
      res.lost += 1;
      res.renumber.push_back(0);
    }
    if (!next) break;
    pos = next->first;
  }
  NX_RETURN_IF_ERROR(s.error());
  res.examined = static_cast<uint32_t>(res.renumber.size() - 1);
  return res;
}

// The log files as found, when both exist and hold what their header counts.
struct FoundLog {
  table::LogNumberHeader header;
  FileWindow numbers;
  FileWindow records;
};

StatusOr<std::optional<FoundLog>> ReadLog(Context& cx, const TableFacts& f) {
  FoundLog log;
  NX_ASSIGN_OR_RETURN(log.numbers, FileWindow::Open(cx, f.name.PathOf(FileType::kLogNumbers)));
  NX_ASSIGN_OR_RETURN(log.records, FileWindow::Open(cx, f.name.PathOf(FileType::kLogRecords)));
  if (!log.numbers.exists() && !log.records.exists()) return std::optional<FoundLog>();
  if (!log.numbers.exists() || !log.records.exists()) return Status(Code::kLogCorrupted);
  auto h = table::LogNumberHeader::Decode(log.numbers.Slice(0, table::kDataHeaderSize));
  auto rh = table::LogRecordHeader::Decode(log.records.Slice(0, table::kDataHeaderSize));
  NX_RETURN_IF_ERROR(log.numbers.error());
  NX_RETURN_IF_ERROR(log.records.error());
  if (!h.ok() || !rh.ok() || rh->stored_length != f.schema.stored_length() ||
      rh->crypto_token != f.header.crypto_token)
    return Status(Code::kLogCorrupted);
  uint64_t len = f.schema.stored_length();
  if (log.numbers.size() < h->used_length() ||
      log.records.size() < table::LogRecordHeader::kSize + len * h->images())
    return Status(Code::kLogCorrupted);
  log.header = *h;
  return std::optional<FoundLog>(std::move(log));
}

// Writes the log renumbered after the constant part's records were
// renumbered (|scan.renumber|): entries of lost records dropped, images moved
// to new slots under their new numbers.
Status WriteRenumberedLog(const TableFacts& f, FoundLog& log, const ScanResult& scan,
                          uint32_t survivors, NewFile& num, NewFile& rec) {
  const uint32_t len = f.schema.stored_length();
  const uint32_t old_count = scan.examined;
  table::LogNumberHeader out = log.header;
  out.added = out.deleted = out.modified = 0;
  uint8_t header[table::kDataHeaderSize] = {};
  NX_RETURN_IF_ERROR(num.Append(header));  // written again below
  table::LogRecordHeader rh;
  rh.stored_length = static_cast<uint16_t>(len);
  rh.crypto_token = f.header.crypto_token;
  rh.EncodeTo(header);
  NX_RETURN_IF_ERROR(rec.Append(header));
  Bytes entries, images;
  uint32_t highest_old = old_count;
  uint32_t slots = 0;
  for (uint32_t i = 0; i < log.header.entries(); ++i) {
    Bytes raw = log.numbers.Slice(table::LogNumberHeader::kSize + table::LogEntry::kSize * i,
                                  table::LogEntry::kSize);
    NX_RETURN_IF_ERROR(log.numbers.error());
    table::LogEntry e =
        table::LogEntry::Decode(std::span<const uint8_t>(raw).first<table::LogEntry::kSize>());
    if (e.record < 1) return Status(Code::kLogCorrupted);
    uint32_t nr =
        e.record <= old_count ? scan.renumber[e.record] : e.record - old_count + survivors;
    if (nr == 0) continue;  // an entry of a lost record
    bool added = e.record > highest_old;
    if (added) highest_old = e.record;
    if (e.slot != 0) {
      if (e.slot > log.header.images()) return Status(Code::kLogCorrupted);
      Bytes image = log.records.Slice(table::LogRecordHeader::kSize + (e.slot - 1ull) * len, len);
      NX_RETURN_IF_ERROR(log.records.error());
      if (image.size() < len || LoadLe24(image.data()) != e.record)
        return Status(Code::kLogCorrupted);
      record::ScrambleRecord(image, f.header.crypto_token, e.record, len);
      StoreLe24(image.data(), nr);
      record::ScrambleRecord(image, f.header.crypto_token, nr, len);
      images.insert(images.end(), image.begin(), image.end());
      e.slot = ++slots;
      (added ? out.added : out.modified) += 1;
    } else {
      if (added) return Status(Code::kLogCorrupted);  // a deletion of a record never added
      out.deleted += 1;
    }
    e.record = nr;
    uint8_t b[table::LogEntry::kSize];
    e.EncodeTo(b);
    entries.insert(entries.end(), b, b + sizeof b);
    if (entries.size() >= kChunk) {
      NX_RETURN_IF_ERROR(num.Append(entries));
      entries.clear();
    }
    if (images.size() >= kChunk) {
      NX_RETURN_IF_ERROR(rec.Append(images));
      images.clear();
    }
  }
  NX_RETURN_IF_ERROR(num.Append(entries));
  NX_RETURN_IF_ERROR(rec.Append(images));
  out.highest = survivors + out.added;
  out.EncodeTo(header);
  return num.WriteAt(0, header);
}

// Deletes the records a rebuilt unique key refuses (after saving them), as the
// index build of an update does.
Status DropDenied(Context& cx, const TableFacts& f, const char* read_password,
                  const char* write_password, const std::vector<uint8_t>& denied) {
  NX_ASSIGN_OR_RETURN(int h,
                      table::OpenTableByName(cx, f.name.Full(), read_password, write_password, 0));
  Status s = query::SaveDeniedRecords(cx, h, denied);
  for (uint32_t r = 1; s.ok() && r < denied.size() * 8; ++r)
    if (denied[r / 8] & (1u << (r % 8))) s = record::DeleteRecord(cx, h, r);
  Status closed = table::CloseTable(cx, h);
  NX_RETURN_IF_ERROR(s);
  return closed;
}

}  // namespace

StatusOr<uint32_t> RepairTable(Context& cx, std::string_view table_name, const char* read_password,
                               const char* write_password) {
  NX_ASSIGN_OR_RETURN(TableFacts f, ReadTableFacts(cx, table_name, read_password, write_password));
  NX_ASSIGN_OR_RETURN(os::File claim, ClaimTable(cx, f.name));
  NX_RETURN_IF_ERROR(RecoverFileSwitch(cx, f.name).status());

  NX_ASSIGN_OR_RETURN(FileWindow ndt, FileWindow::Open(cx, f.name.PathOf(FileType::kConstPart)));
  NX_ASSIGN_OR_RETURN(FileWindow nas, FileWindow::Open(cx, f.name.PathOf(FileType::kIndex)));
  NX_ASSIGN_OR_RETURN(std::optional<FoundLog> log, ReadLog(cx, f));

  // The record count: what the log implies (its header is checked at every
  // open and rewritten at every change), else the data file's header when it
  // is usable, else as many records as the file holds.
  uint32_t count = 0;
  bool count_known = false;
  int32_t autoinc = log ? log->header.last_autoinc : 0;
  auto ch = table::ConstPartHeader::Decode(ndt.Slice(0, table::kDataHeaderSize));
  bool header_usable = ch.ok() && ch->stored_length == f.schema.stored_length() &&
                       ch->crypto_token == f.header.crypto_token &&
                       ch->record_count <= table::kMax24;
  if (log && log->header.highest >= log->header.added) {
    count = log->header.highest - log->header.added;
    count_known = true;
  } else if (header_usable) {
    count = ch->record_count;
    count_known = true;
  }
  if (header_usable) autoinc = std::max(autoinc, ch->last_autoinc);
  FileWindow* old_index = nullptr;
  if (nas.exists() && table::IndexHeaderPrefix::Decode(nas.Slice(0, table::kDataHeaderSize)).ok())
    old_index = &nas;
  NX_RETURN_IF_ERROR(ndt.error());
  NX_RETURN_IF_ERROR(nas.error());

  // Every file the repair may replace; the log files only when it writes
  // them (a file not written is not switched).
  SwitchPlan plan;
  plan.files.push_back({".ND$", ".NDT", ".~DT"});
  plan.files.push_back({".NA$", ".NAS", ".~AS"});
  plan.files.push_back({".$DN", ".NDN", ".~DN"});
  plan.files.push_back({".$DR", ".NDR", ".~DR"});
  FileSwitch sw(cx, f.name, plan);
  NX_RETURN_IF_ERROR(sw.Begin());
  query::IndexBuildResult built;
  ScanResult scan;
  uint32_t survivors = 0;
  Status written = [&]() -> Status {
    NewFile new_ndt(cx, sw.PathOf(".ND$")), new_nas(cx, sw.PathOf(".NA$"));
    NX_RETURN_IF_ERROR(new_ndt.Create());
    NX_RETURN_IF_ERROR(new_nas.Create());
    ConstWriter writer(f, new_ndt, new_nas);
    NX_RETURN_IF_ERROR(writer.Start());
    ConstScanner scanner(f, ndt, old_index);
    NX_ASSIGN_OR_RETURN(scan, Scan(cx, f, scanner, count, count_known, writer));
    survivors = writer.count();
    autoinc = std::max(autoinc, scan.max_autoinc);
    if (log && (scan.lost > 0 || log->header.highest != survivors + log->header.added)) {
      if (log->header.trans_mark != std::array<uint8_t, 6>{}) return Status(Code::kNotAllowed);
      NewFile num(cx, sw.PathOf(".$DN")), rec(cx, sw.PathOf(".$DR"));
      NX_RETURN_IF_ERROR(num.Create());
      NX_RETURN_IF_ERROR(rec.Create());
      NX_RETURN_IF_ERROR(WriteRenumberedLog(f, *log, scan, survivors, num, rec));
      NX_RETURN_IF_ERROR(num.Finish());
      NX_RETURN_IF_ERROR(rec.Finish());
    }
    NX_RETURN_IF_ERROR(writer.Finish(autoinc));
    if (f.schema.key_count() > 0) {
      query::IndexBuildTarget target;
      target.nas = new_nas.id();
      target.ndt = new_ndt.id();
      target.schema = &f.schema;
      target.token = f.header.crypto_token;
      target.n = survivors;
      NX_ASSIGN_OR_RETURN(built, query::BuildAllIndexes(cx, target));
      NX_RETURN_IF_ERROR(query::MarkIndexComplete(cx, new_nas.id(), survivors,
                                                  static_cast<uint16_t>(f.schema.element_count())));
    }
    NX_RETURN_IF_ERROR(new_ndt.Finish());
    return new_nas.Finish();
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

  cx.callbacks().Info(cx, 0, 0, static_cast<int32_t>(survivors), 12);
  if (built.denied_count > 0)
    NX_RETURN_IF_ERROR(DropDenied(cx, f, read_password, write_password, built.denied));
  return scan.lost;
}

}  // namespace nx::log
