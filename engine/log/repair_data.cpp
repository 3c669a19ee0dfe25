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
  ConstScanner(const TableFacts& f, const Bytes& ndt, const Bytes* nas)
      : f_(f), ndt_(ndt), nas_(nas), len_(f.schema.stored_length()) {}

  // Decodes record |r| at |at|: |stored| gets it unscrambled; gives the packed
  // length, or nothing when no readable record r lies there.
  std::optional<size_t> DecodeAt(uint64_t at, uint32_t r, Bytes& stored) const {
    if (at < table::ConstPartHeader::kSize || at + 3 > ndt_.size()) return std::nullopt;
    if (LoadLe24(ndt_.data() + at) != r) return std::nullopt;
    size_t window = static_cast<size_t>(std::min<uint64_t>(len_, ndt_.size() - at));
    Bytes packed(ndt_.begin() + static_cast<long>(at),
                 ndt_.begin() + static_cast<long>(at + window));
    record::ScrambleRecord(packed, f_.header.crypto_token, r, len_);
    stored.assign(len_, 0);
    auto used = record::UnpackRecord(f_.schema, packed, stored);
    if (!used.ok()) return std::nullopt;
    if (!record::CheckDomains(f_.schema, std::span<const uint8_t>(stored).subspan(3)).ok())
      return std::nullopt;
    return *used;
  }

  // Record r's offset in the old record-offset table, when the table has one.
  std::optional<uint64_t> OldAddress(uint32_t r) const {
    if (nas_ == nullptr) return std::nullopt;
    uint64_t at = table::IndexHeaderPrefix::AddressOffset(r);
    if (at + 4 > nas_->size()) return std::nullopt;
    return LoadLe32(nas_->data() + at);
  }

  uint64_t size() const { return ndt_.size(); }
  uint32_t NumberAt(uint64_t at) const { return LoadLe24(ndt_.data() + at); }

 private:
  const TableFacts& f_;
  const Bytes& ndt_;
  const Bytes* nas_;
  uint32_t len_;
};

// The survivors of a scan: stored records (unscrambled) by old number.
struct ScanResult {
  std::vector<Bytes> records;
  std::vector<uint32_t> renumber;  // old number -> new number, 0 = lost
  uint32_t examined = 0;           // the old record count
  uint32_t lost = 0;
  int32_t max_autoinc = 0;
};

// Reads records 1..count (count 0: as many as the file holds).
ScanResult Scan(Context& cx, const TableFacts& f, const ConstScanner& s, uint32_t count,
                bool count_known) {
  ScanResult out;
  out.renumber.push_back(0);
  Progress progress(cx, 10, f.name.base, s.size());
  uint64_t pos = table::ConstPartHeader::kSize;
  uint32_t r = 1;
  Bytes stored;
  auto accept = [&](uint64_t at, size_t used) {
    out.records.push_back(stored);
    out.renumber.push_back(static_cast<uint32_t>(out.records.size()));
    if (f.schema.autoinc_field >= 0) {
      uint32_t v = LoadLe32(stored.data() + 3 + f.schema.fields[f.schema.autoinc_field].offset);
      if (v != 0xFFFFFFFFu) out.max_autoinc = std::max<int32_t>(out.max_autoinc, static_cast<int32_t>(v));
    }
    progress.Step(used);
    pos = at + used;
    ++r;
  };
  while (count_known ? r <= count : pos < s.size()) {
    if (auto used = s.DecodeAt(pos, r, stored)) {
      accept(pos, *used);
      continue;
    }
    if (auto at = s.OldAddress(r)) {
      if (auto used = s.DecodeAt(*at, r, stored)) {
        accept(*at, *used);
        continue;
      }
    }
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
    if (next) s.DecodeAt(next->first, next->second, stored);
    uint32_t until = next ? next->second : (count_known ? count + 1 : r + 1);
    if (!count_known && !next) {
      // Nothing readable follows: the damaged tail holds at least one record.
      out.lost += 1;
      out.renumber.push_back(0);
      break;
    }
    for (; r < until; ++r) {
      out.lost += 1;
      out.renumber.push_back(0);
    }
    if (!next) break;
    pos = next->first;
  }
  out.examined = static_cast<uint32_t>(out.renumber.size() - 1);
  return out;
}

// The log files as found, when both exist and are whole.
struct FoundLog {
  table::LogNumberHeader header;
  Bytes numbers;
  Bytes records;
};

StatusOr<std::optional<FoundLog>> ReadLog(Context& cx, const TableFacts& f) {
  std::string num_path = f.name.PathOf(FileType::kLogNumbers);
  std::string rec_path = f.name.PathOf(FileType::kLogRecords);
  NX_ASSIGN_OR_RETURN(auto num, ReadIfExists(cx, num_path));
  NX_ASSIGN_OR_RETURN(auto rec, ReadIfExists(cx, rec_path));
  if (!num && !rec) return std::optional<FoundLog>();
  if (!num || !rec) return Status(Code::kLogCorrupted);
  auto h = table::LogNumberHeader::Decode(*num);
  auto rh = table::LogRecordHeader::Decode(*rec);
  if (!h.ok() || !rh.ok() || rh->stored_length != f.schema.stored_length() ||
      rh->crypto_token != f.header.crypto_token)
    return Status(Code::kLogCorrupted);
  uint64_t len = f.schema.stored_length();
  if (num->size() < h->used_length() ||
      rec->size() < table::LogRecordHeader::kSize + len * h->images())
    return Status(Code::kLogCorrupted);
  FoundLog out;
  out.header = *h;
  out.numbers = std::move(*num);
  out.records = std::move(*rec);
  return std::optional<FoundLog>(std::move(out));
}

// The log renumbered after the constant part's records |scan.renumber| were
// renumbered: entries of lost records dropped, images moved to new slots.
struct NewLog {
  table::LogNumberHeader header;
  Bytes entries;
  Bytes images;
};

StatusOr<NewLog> RenumberLog(const TableFacts& f, const FoundLog& log, const ScanResult& scan) {
  const uint32_t len = f.schema.stored_length();
  const uint32_t old_count = scan.examined;
  const uint32_t new_count = static_cast<uint32_t>(scan.records.size());
  NewLog out;
  out.header = log.header;
  out.header.added = out.header.deleted = out.header.modified = 0;
  uint32_t highest_old = old_count;
  uint32_t slots = 0;
  for (uint32_t i = 0; i < log.header.entries(); ++i) {
    table::LogEntry e = table::LogEntry::Decode(
        std::span<const uint8_t>(log.numbers)
            .subspan(table::LogNumberHeader::kSize + table::LogEntry::kSize * i)
            .first<table::LogEntry::kSize>());
    if (e.record < 1) return Status(Code::kLogCorrupted);
    uint32_t nr = e.record <= old_count ? scan.renumber[e.record] : e.record - old_count + new_count;
    if (nr == 0) continue;  // an entry of a lost record
    bool added = e.record > highest_old;
    if (added) highest_old = e.record;
    if (e.slot != 0) {
      if (e.slot > log.header.images()) return Status(Code::kLogCorrupted);
      uint64_t at = table::LogRecordHeader::kSize + static_cast<uint64_t>(e.slot - 1) * len;
      Bytes image(log.records.begin() + static_cast<long>(at),
                  log.records.begin() + static_cast<long>(at + len));
      if (LoadLe24(image.data()) != e.record) return Status(Code::kLogCorrupted);
      record::ScrambleRecord(image, f.header.crypto_token, e.record, len);
      StoreLe24(image.data(), nr);
      record::ScrambleRecord(image, f.header.crypto_token, nr, len);
      out.images.insert(out.images.end(), image.begin(), image.end());
      e.slot = ++slots;
      (added ? out.header.added : out.header.modified) += 1;
    } else {
      if (added) return Status(Code::kLogCorrupted);  // a deletion of a record never added
      out.header.deleted += 1;
    }
    e.record = nr;
    uint8_t b[table::LogEntry::kSize];
    e.EncodeTo(b);
    out.entries.insert(out.entries.end(), b, b + sizeof b);
  }
  out.header.highest = new_count + out.header.added;
  return out;
}

Status WriteConstPart(const TableFacts& f, const ScanResult& scan, int32_t autoinc,
                      NewFile& ndt, NewFile& nas) {
  const uint32_t len = f.schema.stored_length();
  const uint32_t n = static_cast<uint32_t>(scan.records.size());
  uint8_t header[table::kDataHeaderSize] = {};
  NX_RETURN_IF_ERROR(ndt.Append(header));  // written again below, once complete
  NX_RETURN_IF_ERROR(nas.Append(header));
  Bytes out, addresses;
  for (uint32_t i = 0; i < n; ++i) {
    Bytes stored = scan.records[i];
    StoreLe24(stored.data(), i + 1);
    Bytes packed = record::PackRecord(f.schema, stored);
    record::ScrambleRecord(packed, f.header.crypto_token, i + 1, len);
    uint64_t at = ndt.size() + out.size();
    if (at > 0xFFFFFFFFull) return Status(Code::kRecordTooLong);
    uint8_t a[4];
    StoreLe32(a, static_cast<uint32_t>(at));
    addresses.insert(addresses.end(), a, a + 4);
    out.insert(out.end(), packed.begin(), packed.end());
    if (out.size() >= kChunk) {
      NX_RETURN_IF_ERROR(ndt.Append(out));
      out.clear();
    }
    if (addresses.size() >= kChunk) {
      NX_RETURN_IF_ERROR(nas.Append(addresses));
      addresses.clear();
    }
  }
  NX_RETURN_IF_ERROR(ndt.Append(out));
  NX_RETURN_IF_ERROR(nas.Append(addresses));

  table::ConstPartHeader c;
  c.stored_length = static_cast<uint16_t>(len);
  c.record_count = n;
  c.crypto_token = f.header.crypto_token;
  c.last_autoinc = autoinc;
  c.EncodeTo(header);
  NX_RETURN_IF_ERROR(ndt.WriteAt(0, header));

  query::BlockGeometry g = query::GeometryFor(n);
  query::IndexHeader h;
  h.record_count = n;
  h.element_count = static_cast<uint16_t>(f.schema.element_count());
  h.complete = f.schema.key_count() > 0 ? 0 : 1;
  h.blocks = static_cast<uint16_t>(g.blocks);
  h.block_length = static_cast<uint16_t>(g.block_length);
  h.EncodeTo(header);
  NX_RETURN_IF_ERROR(nas.WriteAt(0, header));
  Bytes descriptors(query::IndexKeyDescriptor::kSize * f.schema.element_count(), 0);
  return nas.WriteAt(query::DescriptorTableOffset(n), descriptors);
}

Status WriteLog(const NewLog& log, const TableFacts& f, NewFile& num, NewFile& rec) {
  uint8_t header[table::kDataHeaderSize];
  log.header.EncodeTo(header);
  NX_RETURN_IF_ERROR(num.Append(header));
  NX_RETURN_IF_ERROR(num.Append(log.entries));
  table::LogRecordHeader rh;
  rh.stored_length = static_cast<uint16_t>(f.schema.stored_length());
  rh.crypto_token = f.header.crypto_token;
  rh.EncodeTo(header);
  NX_RETURN_IF_ERROR(rec.Append(header));
  return rec.Append(log.images);
}

// Deletes the records a rebuilt unique key refuses (after saving them), as the
// index build of an update does.
Status DropDenied(Context& cx, const TableFacts& f, const char* read_password,
                  const char* write_password, const std::vector<uint8_t>& denied) {
  NX_ASSIGN_OR_RETURN(int h, table::OpenTableByName(cx, f.name.Full(), read_password,
                                                    write_password, 0));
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

  NX_ASSIGN_OR_RETURN(auto ndt, ReadIfExists(cx, f.name.PathOf(FileType::kConstPart)));
  NX_ASSIGN_OR_RETURN(auto nas, ReadIfExists(cx, f.name.PathOf(FileType::kIndex)));
  NX_ASSIGN_OR_RETURN(std::optional<FoundLog> log, ReadLog(cx, f));
  Bytes data = ndt ? std::move(*ndt) : Bytes();

  // The record count: what the log implies (its header is checked at every
  // open and rewritten at every change), else the data file's header when it
  // is usable, else as many records as the file holds.
  uint32_t count = 0;
  bool count_known = false;
  int32_t autoinc = log ? log->header.last_autoinc : 0;
  auto ch = table::ConstPartHeader::Decode(data);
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
  const Bytes* old_index = nullptr;
  if (nas && table::IndexHeaderPrefix::Decode(*nas).ok()) old_index = &*nas;

  ConstScanner scanner(f, data, old_index);
  ScanResult scan = Scan(cx, f, scanner, count, count_known);
  autoinc = std::max(autoinc, scan.max_autoinc);
  const uint32_t survivors = static_cast<uint32_t>(scan.records.size());

  std::optional<NewLog> new_log;
  if (log && (scan.lost > 0 || log->header.highest != survivors + log->header.added)) {
    if (log->header.trans_mark != std::array<uint8_t, 6>{}) return Status(Code::kNotAllowed);
    NX_ASSIGN_OR_RETURN(new_log, RenumberLog(f, *log, scan));
  }

  SwitchPlan plan;
  plan.files.push_back({".ND$", ".NDT", ".~DT"});
  plan.files.push_back({".NA$", ".NAS", ".~AS"});
  if (new_log) {
    plan.files.push_back({".$DN", ".NDN", ".~DN"});
    plan.files.push_back({".$DR", ".NDR", ".~DR"});
  }
  FileSwitch sw(cx, f.name, plan);
  NX_RETURN_IF_ERROR(sw.Begin());
  query::IndexBuildResult built;
  Status written = [&]() -> Status {
    NewFile new_ndt(cx, sw.PathOf(".ND$")), new_nas(cx, sw.PathOf(".NA$"));
    NX_RETURN_IF_ERROR(new_ndt.Create());
    NX_RETURN_IF_ERROR(new_nas.Create());
    NX_RETURN_IF_ERROR(WriteConstPart(f, scan, autoinc, new_ndt, new_nas));
    if (f.schema.key_count() > 0) {
      query::IndexBuildTarget target;
      target.nas = new_nas.id();
      target.ndt = new_ndt.id();
      target.schema = &f.schema;
      target.token = f.header.crypto_token;
      target.n = survivors;
      NX_ASSIGN_OR_RETURN(built, query::BuildAllIndexes(cx, target));
      NX_RETURN_IF_ERROR(query::MarkIndexComplete(
          cx, new_nas.id(), survivors, static_cast<uint16_t>(f.schema.element_count())));
    }
    NX_RETURN_IF_ERROR(new_ndt.Finish());
    NX_RETURN_IF_ERROR(new_nas.Finish());
    if (new_log) {
      NewFile num(cx, sw.PathOf(".$DN")), rec(cx, sw.PathOf(".$DR"));
      NX_RETURN_IF_ERROR(num.Create());
      NX_RETURN_IF_ERROR(rec.Create());
      NX_RETURN_IF_ERROR(WriteLog(*new_log, f, num, rec));
      NX_RETURN_IF_ERROR(num.Finish());
      NX_RETURN_IF_ERROR(rec.Finish());
    }
    return Status::Ok();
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
