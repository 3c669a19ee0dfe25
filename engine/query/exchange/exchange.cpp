/*
 * Moves records between tables and flat exchange files. Export writes a table's records as
 * fixed-width text lines or as a dBASE file, Import reads either kind of file into a table through
 * the bulk add or the load, OutTo copies one table into another, and ImportTitle builds an empty
 * table from a dBASE header. Field names are paired by MatchNames. FileSupply and TableSupply then
 * convert records batch by batch as the bulk add pulls them, and DenyAll denies every refused
 * record, which SaveDenied can keep in a PROBLEM table. Output is written under a "~" name and
 * renamed only when complete, and each source is checked in full before its target is opened.
 */
#include "engine/query/exchange/exchange.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/env/io_failure.h"
#include "engine/env/progress_meter.h"
#include "engine/io/files.h"
#include "engine/log/file_switch.h"
#include "engine/log/fresh_table.h"
#include "engine/log/new_file.h"
#include "engine/log/table_drop.h"
#include "engine/os/code_page.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/os/sys_error.h"
#include "engine/query/bulk/add_records.h"
#include "engine/query/bulk/load_records.h"
#include "engine/query/exchange/dbase_file.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/index_ops.h"
#include "engine/query/search/log_digest.h"
#include "engine/record/log_view.h"
#include "engine/record/record_image.h"
#include "engine/record/record_store.h"
#include "engine/table/data_files.h"
#include "engine/table/description.h"
#include "engine/table/password_token.h"
#include "engine/table/schema.h"
#include "engine/table/table_generation.h"
#include "engine/table/table_name.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::exchange {
namespace {

using table::ElementType;
using table::FileType;
using table::TableSchema;

// Progress kinds given to ProgressMeter and AddOptions::progress_kind, one per operation.
constexpr int kProgressExport = 6, kProgressImport = 7, kProgressUnload = 8;
// Message codes passed as the last argument of callbacks().Info when an operation ends.
constexpr int32_t kInfoExported = 7, kInfoImported = 8, kInfoImportedDenied = 9,
                  kInfoUnloaded = 10, kInfoProcessed = 11;
// Bytes per transfer unit: it sets the records per break-flag check, the records read per source
// read and the size at which export output is flushed.
constexpr size_t kChunk = 65536;

// RecordIoFailure and BeforeTransfer take the operation as a plain int.
int Op(os::IoOp op) { return static_cast<int>(op); }

// True only for an existing regular file; a failed lookup counts as absent.
bool FileExists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

// A file that is no whole exchange file of its kind: -1 with system code 38.
Status BadFile(Context& cx, std::string_view path) {
  return RecordIoFailure(&cx, os::kSysEndOfFile, Op(os::IoOp::kRead), path);
}

// A table handle used by one operation: the context's own when it has the
// table open (UseOrOpen), otherwise one opened here and closed at the end.
class TableUse {
 public:
  explicit TableUse(Context& cx) : cx_(cx) {}
  // Closes only a handle opened by this object; a borrowed one stays open, and a close error is
  // dropped.
  ~TableUse() { Close().IgnoreError(); }
  TableUse(const TableUse&) = delete;
  TableUse& operator=(const TableUse&) = delete;

  // A handle the context already has is borrowed and never closed here; otherwise the table is
  // opened for reading with no write password.
  Status UseOrOpen(std::string_view name, const char* read_password, uint16_t flags) {
    auto h = table::HandleByName(cx_, name);
    if (h.ok()) {
      handle_ = *h;
      return Status::Ok();
    }
    return Open(name, read_password, nullptr, flags);
  }
  Status Open(std::string_view name, const char* read_password, const char* write_password,
              uint16_t flags) {
    // The kConvertOem bit is cleared before the flags reach OpenTableByName; in this file it only
    // steers code-page conversion.
    NX_ASSIGN_OR_RETURN(handle_, table::OpenTableByName(cx_, name, read_password, write_password,
                                                        static_cast<uint16_t>(flags & ~kConvertOem)));
    opened_ = true;
    return Status::Ok();
  }
  // opened_ is cleared before the close so that a failed close is not retried by the destructor.
  Status Close() {
    if (!opened_) return Status::Ok();
    opened_ = false;
    return table::CloseTable(cx_, handle_);
  }
  int handle() const { return handle_; }
  // Dereferences the registry lookup unchecked, so it may be called only after UseOrOpen or Open
  // succeeded.
  OpenTable& table() const { return **table::TableRegistry::Find(cx_, handle_); }

 private:
  Context& cx_;
  int handle_ = -1;
  bool opened_ = false;
};

// Reads every existing record of an open table in record-number order and
// gives each to |each| (record number, image). Tests the break flag and
// yields once per chunk of records.
template <typename Fn>
Status ForEachRecord(Context& cx, int handle, ProgressMeter* progress, Fn&& each) {
  NX_ASSIGN_OR_RETURN(auto reader, record::RecordBatchReader::Open(cx, handle, nullptr));
  OpenTable& t = **table::TableRegistry::Find(cx, handle);
  // The highest record number is read once, so records added during the walk are not visited.
  const uint32_t highest = record::CurrentSnapshot(t).highest;
  const std::string name = t.name.Full();
  // Records per chunk, at least 1: a 100-byte record gives 65536 / 100 = 655; a zero record length
  // is treated as 1.
  const uint32_t per_chunk =
      std::max<uint32_t>(1, static_cast<uint32_t>(kChunk / std::max<uint32_t>(
                                                               1, t.schema.record_length)));
  std::vector<uint8_t> rec(t.schema.record_length);
  for (uint32_t r = 1; r <= highest; ++r) {
    // At r = 1, 656, 1311, … (for 655 per chunk) the break flag is tested; progress gains a full
    // chunk at each boundary after the first, so the final partial chunk is never added here.
    if ((r - 1) % per_chunk == 0) {
      NX_RETURN_IF_ERROR(io::BeforeTransfer(cx, Op(os::IoOp::kRead), name));
      if (progress != nullptr && r > 1) progress->Add(per_chunk);
    }
    Status s = reader->Read(r, rec, nullptr);
    // Deleted record numbers are skipped without calling |each|.
    if (s.code() == Code::kRecordDeleted) continue;
    NX_RETURN_IF_ERROR(s);
    NX_RETURN_IF_ERROR(each(r, std::span<const uint8_t>(rec)));
  }
  return Status::Ok();
}

// 0 when the handle is not in the registry, which also gives ProgressMeter a zero total.
uint32_t HighestOf(Context& cx, int handle) {
  auto t = table::TableRegistry::Find(cx, handle);
  return t.ok() ? record::CurrentSnapshot(**t).highest : 0;
}

// Only the first 10 characters count, and after cutting both must be equally long: "CUSTOMER_NAME"
// and "CUSTOMER_NA" both become "CUSTOMER_N" and match. Folding maps ASCII a–z only.
bool NameMatches(std::string_view a, std::string_view b, bool fold) {
  a = a.substr(0, 10);
  b = b.substr(0, 10);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (fold) {
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
      if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    }
    if (x != y) return false;
  }
  return true;
}

// For each target name: the index of its source name, or -1. -81 for two
// source names that are equal (or, for a target matched only with case
// folded, two that both match it).
StatusOr<std::vector<int>> MatchNames(const std::vector<std::string>& targets,
                                      const std::vector<std::string>& sources) {
  // Source names are checked pairwise with case kept, so "NAME" and "name" are not duplicates
  // here.
  for (size_t i = 0; i < sources.size(); ++i)
    for (size_t j = i + 1; j < sources.size(); ++j)
      if (NameMatches(sources[i], sources[j], false))
        return Status(Code::kFieldNameDups, sources[i]);
  std::vector<int> out(targets.size(), -1);
  for (size_t t = 0; t < targets.size(); ++t) {
    for (size_t s = 0; s < sources.size(); ++s) {
      // An exact match takes the first such source and ends the search for this target.
      if (NameMatches(targets[t], sources[s], false)) {
        out[t] = static_cast<int>(s);
        break;
      }
    }
    if (out[t] >= 0) continue;
    // The folded pass runs only when no exact match was found. Sources "NAME" and "name" with
    // target "Name" both match, so -81 is returned naming "name"; a target with no match keeps -1.
    for (size_t s = 0; s < sources.size(); ++s) {
      if (!NameMatches(targets[t], sources[s], true)) continue;
      if (out[t] >= 0) return Status(Code::kFieldNameDups, sources[s]);
      out[t] = static_cast<int>(s);
    }
  }
  return out;
}

std::vector<std::string> FieldNames(const TableSchema& s) {
  std::vector<std::string> out;
  for (const table::FieldInfo& f : s.fields) out.push_back(f.name);
  return out;
}

enum class PageChange { kNone, kToOem, kToAnsi };

// Converts the span in place over its full width; kNone leaves it untouched.
void ChangePage(PageChange change, std::span<uint8_t> text) {
  if (change == PageChange::kToOem) {
    os::AnsiToOemInPlace(reinterpret_cast<char*>(text.data()), text.size());
  } else if (change == PageChange::kToAnsi) {
    os::OemToAnsiInPlace(reinterpret_cast<char*>(text.data()), text.size());
  }
}

// Writes |denied| into a fresh table |name| in the net files directory: a
// copy of |t|'s description with every key kind cleared and NULL allowed in
// every field (a record refused for a NULL is kept as it came). On failure
// its files are deleted.
Status SaveDenied(Context& cx, const OpenTable& t, const std::string& base,
                  const std::vector<std::vector<uint8_t>>& denied) {
  // The copy keeps the crypto, read and write tokens of |t|, so the denied table opens with the
  // same passwords.
  table::DescriptionHeader header = t.schema.MakeHeader();
  header.crypto_token = t.crypto_token;
  header.read_token = t.read_token;
  header.write_token = t.write_token;
  header.key_count = 0;
  std::vector<table::StoredElement> elements = t.schema.ToStored();
  for (table::StoredElement& e : elements) {
    e.key = table::KeyKind::kNone;
    if (e.kind == table::ElementKind::kField) {
      // The incremental flag is cleared, and the NULL flag is set for fields up to kMaxKeyWidth
      // wide; wider fields keep the NULL flag they had.
      e.field_flags = static_cast<uint8_t>(
          (e.field_flags & ~table::StoredElement::kFlagIncremental) |
          (e.width <= table::kMaxKeyWidth ? table::StoredElement::kFlagNullAllowed : 0));
    }
  }
  // The table name is the net files directory joined directly with |base|, with nothing placed
  // between them.
  const std::string name = cx.net_dir() + base;
  NX_ASSIGN_OR_RETURN(int problem, table::CreateTableAsCopy(cx, name, header, elements));
  // The lambda stops at the first failing add and returns that failure; the flush runs only when
  // every add succeeded.
  Status s = [&]() -> Status {
    std::vector<uint8_t> rec;
    for (const std::vector<uint8_t>& image : denied) {
      // The image is copied into |rec| because AddRecord takes a mutable buffer.
      rec = image;
      NX_RETURN_IF_ERROR(record::AddRecord(cx, problem, rec).status());
    }
    return record::FlushTable(cx, problem);
  }();
  // The close runs on every path, and its error is reported only when the adds and the flush
  // succeeded.
  Status closed = table::CloseTable(cx, problem);
  if (s.ok()) s = closed;
  if (!s.ok()) {
    // On any failure each of the five files that exists is deleted, leaving no partial denied
    // table.
    table::TableName tn{cx.net_dir(), base};
    for (FileType type : {FileType::kDescription, FileType::kIndex, FileType::kConstPart,
                          FileType::kLogNumbers, FileType::kLogRecords}) {
      std::string path = tn.PathOf(type);
      if (FileExists(path)) io::DeleteFile(cx, path).IgnoreError();  // the save failed already
    }
  }
  return s;
}

// The error callback of every exchange: a refused record is denied.
int32_t DenyAll(int16_t, void*, void*) { return 2; /* ERROR_DELETE */ }

// Saves the denied records to the denied-records table |base| before the
// add is kept (AddOptions::before_commit): a failed save fails the add.
std::function<Status(const std::vector<std::vector<uint8_t>>&)> SaveBeforeCommit(
    Context& cx, const OpenTable& t, std::string base) {
  // |cx| and |t| are captured by reference and must outlive the add; |base| is copied. An empty
  // batch creates no table.
  return [&cx, &t, base](const std::vector<std::vector<uint8_t>>& denied) -> Status {
    if (denied.empty()) return Status::Ok();
    return SaveDenied(cx, t, base, denied);
  };
}

// Writes |bytes| to an output file in pieces of at most kChunk bytes.
class OutputFile {
 public:
  OutputFile(Context& cx, std::string path) : cx_(cx), path_(std::move(path)) {}
  // An output that was created but not renamed by Keep is deleted, so any early return leaves no
  // partial file at the temporary name.
  ~OutputFile() {
    if (id_ >= 0) io::CloseFile(cx_, id_).IgnoreError();
    if (!kept_ && created_) io::DeleteFile(cx_, path_).IgnoreError();
  }
  // Whatever is found at the temporary name (left by an export that was
  // killed, or a link placed there) is removed, never written through: the
  // file is created exclusively.
  Status Create() {
    (void)os::DeleteFile(path_);
    NX_ASSIGN_OR_RETURN(id_, io::CreateFile(cx_, path_, os::CreateMode::kExclusive));
    created_ = true;
    return Status::Ok();
  }
  Status Append(std::span<const uint8_t> bytes) {
    // Appends at end_ and advances it; the file position of io::WriteAt is not relied on.
    NX_RETURN_IF_ERROR(io::WriteAt(cx_, id_, end_, bytes));
    end_ += bytes.size();
    return Status::Ok();
  }
  // Leaves end_ unchanged; Export uses it to rewrite the dBASE header at offset 0.
  Status WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    return io::WriteAt(cx_, id_, offset, bytes);
  }
  uint64_t end() const { return end_; }
  // Moves the append point, for instance past space kept for a header that is written later.
  void set_end(uint64_t end) { end_ = end; }
  // Flushes, closes and renames the file to |final_path|.
  Status Keep(const std::string& final_path) {
    NX_RETURN_IF_ERROR(io::Flush(cx_, id_));
    Status c = io::CloseFile(cx_, id_);
    // id_ is reset before the close result is checked, so the destructor never closes the file a
    // second time.
    id_ = -1;
    NX_RETURN_IF_ERROR(c);
    // If the rename fails, kept_ stays false and the destructor deletes the temporary file.
    NX_RETURN_IF_ERROR(io::RenameFile(cx_, path_, final_path));
    kept_ = true;
    return Status::Ok();
  }

 private:
  Context& cx_;
  std::string path_;
  io::FileId id_ = -1;
  uint64_t end_ = 0;
  bool created_ = false;
  bool kept_ = false;
};

// A null pointer gives |fallback|; otherwise the first kFormatSize bytes are decoded, and a
// decoding error is returned.
StatusOr<Format> FormatFrom(const uint8_t* format, Format fallback) {
  if (format == nullptr) return fallback;
  return DecodeFormat(std::span<const uint8_t, kFormatSize>(format, kFormatSize));
}

// The date is taken in UTC. tm_year counts years since 1900, and that count is stored as the year
// byte; the month is made 1-based.
void Today(uint8_t& year, uint8_t& month, uint8_t& day) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  year = static_cast<uint8_t>(tm.tm_year);
  month = static_cast<uint8_t>(tm.tm_mon + 1);
  day = static_cast<uint8_t>(tm.tm_mday);
}

// ---- Sources of an import ----------------------------------------------------

struct SourceColumn {
  std::string name;
  uint32_t offset = 0;  // in the source record
  uint32_t width = 0;
};

struct Source {
  std::vector<SourceColumn> columns;
  // Byte offset of the first record: the dBASE header length, and 0 for a text file.
  uint64_t data_start = 0;
  uint32_t record_length = 0;  // a text line with its CR LF
  // Number of record slots in the file, including dBASE records marked deleted.
  uint64_t records = 0;
  // True for a dBASE source, whose records begin with a flag byte and are skipped when it is '*'.
  bool dbase = false;
  // Code page the file declares; a text source keeps kNone.
  DeclaredPage page = DeclaredPage::kNone;
};

StatusOr<uint64_t> SizeOf(Context& cx, io::FileId id) { return io::FileSize(cx, id); }

// The dBASE header of an open file, checked against the file's length.
StatusOr<DbaseHeader> ReadDbaseHeader(Context& cx, io::FileId id, std::string_view path) {
  NX_ASSIGN_OR_RETURN(uint64_t size, SizeOf(cx, id));
  uint8_t first[kDbaseHeaderSize];
  // Reads at most kDbaseHeaderSize bytes; |got| is smaller when the file is shorter.
  NX_ASSIGN_OR_RETURN(size_t got, io::ReadAt(cx, id, 0, first));
  uint32_t hl = DbaseHeader::HeaderLengthOf(std::span<const uint8_t>(first, got));
  // Reads the whole declared header, clipped to the file size and never less than what was already
  // read, so an overlong length reaches Decode as a short header.
  std::vector<uint8_t> header(std::max<size_t>(got, std::min<uint64_t>(hl, size)));
  NX_ASSIGN_OR_RETURN(size_t n, io::ReadAt(cx, id, 0, header));
  header.resize(n);
  auto h = DbaseHeader::Decode(header, size);
  // A decoding failure with kIoError becomes the bad-file status for |path|; any other failure is
  // returned as it came.
  if (!h.ok() && h.code() == Code::kIoError) return BadFile(cx, path);
  return h;
}

// The columns of a text file: the layout table's fields, each as wide as an
// export writes it.
StatusOr<Source> TextSource(Context& cx, const char* layout_table, const Format& f) {
  // The layout table's description file is read directly, without opening the table.
  NX_ASSIGN_OR_RETURN(table::TableName n, table::CanonicalName(layout_table));
  std::string path = n.PathOf(FileType::kDescription);
  auto bytes = os::ReadWholeFile(path);
  if (!bytes.ok())
    return RecordIoFailure(&cx, bytes.status().sys_code(), Op(os::IoOp::kOpen), path);
  NX_ASSIGN_OR_RETURN(table::DescriptionHeader h, table::DescriptionHeader::Decode(*bytes));
  std::vector<table::StoredElement> elements;
  // Each stored element must lie wholly inside the file; a cut-off description gives
  // kDescriptionCorrupted.
  for (size_t i = 0; i < h.element_count; ++i) {
    size_t off = table::DescriptionHeader::kSize + i * table::StoredElement::kSize;
    if (off + table::StoredElement::kSize > bytes->size())
      return Status(Code::kDescriptionCorrupted);
    NX_ASSIGN_OR_RETURN(table::StoredElement e,
                        table::StoredElement::Decode(std::span<const uint8_t>(
                            bytes->data() + off, table::StoredElement::kSize)));
    elements.push_back(std::move(e));
  }
  NX_ASSIGN_OR_RETURN(TableSchema layout, table::SchemaFromDescription(h, elements));
  Source src;
  uint32_t offset = 0;
  for (const table::FieldInfo& fi : layout.fields) {
    // ColumnOf with text set gives the widths Export uses, so an import reads the columns an
    // export writes.
    Column c = ColumnOf(fi.type, fi.width, f, true);
    src.columns.push_back({fi.name, offset, c.width});
    offset += c.width;
  }
  // The 2 is the CR LF. Fields of widths 10 and 8 sit at offsets 0 and 10, giving lines of 20
  // bytes.
  src.record_length = offset + 2;
  return src;
}

// Checks that a text file is whole lines ending in CR LF.
Status CheckTextLines(Context& cx, io::FileId id, std::string_view path, Source& src,
                      uint64_t size) {
  // With 20-byte lines a 60-byte file holds 3 records and a 61-byte file is a bad file; an empty
  // file holds 0 records and passes.
  if (size % src.record_length != 0) return BadFile(cx, path);
  src.records = size / src.record_length;
  const uint64_t per_chunk = std::max<uint64_t>(1, kChunk / src.record_length);
  std::vector<uint8_t> buf;
  for (uint64_t first = 0; first < src.records; first += per_chunk) {
    uint64_t count = std::min(per_chunk, src.records - first);
    buf.resize(count * src.record_length);
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, id, first * src.record_length, buf));
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* end = buf.data() + (i + 1) * src.record_length;
      // Only the last two bytes of each line are checked; the column contents are checked only
      // when they are converted.
      if (end[-2] != '\r' || end[-1] != '\n') return BadFile(cx, path);
    }
  }
  return Status::Ok();
}

class SourceFile {
 public:
  explicit SourceFile(Context& cx) : cx_(cx) {}
  ~SourceFile() {
    if (id_ >= 0) io::CloseFile(cx_, id_).IgnoreError();
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  Status Open(std::string_view path) {
    NX_ASSIGN_OR_RETURN(id_, io::OpenFile(cx_, path, os::Access::kReadOnly));
    return Status::Ok();
  }
  io::FileId id() const { return id_; }

 private:
  Context& cx_;
  io::FileId id_ = -1;
};

// A supply of converted records that keeps each batch's refusals: a value
// out of its field's range is the record's refusal (-13, denied by the error
// callback); any other conversion failure ends the operation.
class ConvertingSupply : public query::RecordSupply {
 public:
  // The index counts records of the current batch; any index beyond the batch has no refusal.
  Status Refusal(size_t i) const override {
    return i < refusals_.size() ? refusals_[i] : Status::Ok();
  }
  // Records placed so far.
  uint64_t supplied() const { return supplied_; }

 protected:
  // Must be called at the start of each Fill so that refusal indices line up with the records
  // placed in that batch.
  void BeginBatch() { refusals_.clear(); }
  // Takes in the conversion of the batch's next record: the failure that ends
  // the operation, else ok.
  Status Took(Status conversion) {
    // kKeyDomainFailure marks a value out of its field's range: the record stays in the batch and
    // is counted, while any other failure is returned to stop the fill.
    if (!conversion.ok() && conversion.code() != Code::kKeyDomainFailure) return conversion;
    refusals_.push_back(conversion);
    ++supplied_;
    return Status::Ok();
  }

 private:
  uint64_t supplied_ = 0;
  std::vector<Status> refusals_;
};

// The records of an exchange file converted into target records, batch by
// batch, for the bulk add or the load. A value out of its field's range is
// the record's refusal (-13, denied by the error callback); any other
// conversion failure ends the operation.
class FileSupply : public ConvertingSupply {
 public:
  // Only references are held, so the source, schema, match vector and format must outlive the
  // supply.
  FileSupply(Context& cx, io::FileId id, const Source& src, const TableSchema& s,
             const std::vector<int>& match, const Format& f, PageChange page)
      : cx_(cx), id_(id), src_(src), s_(s), match_(match), f_(f), page_(page) {}

  StatusOr<int64_t> Fill(bool, std::span<uint8_t> buffer,
                         const query::SupplyState& st) override {
    // Slots are sized by the target record length, while source reads are grouped by the source
    // line length.
    const uint32_t rl = st.record_length;
    const uint64_t per_chunk = std::max<uint64_t>(1, kChunk / src_.record_length);
    BeginBatch();
    size_t placed = 0;
    // Records are placed only while one more whole target record fits in |buffer|.
    while ((placed + 1) * rl <= buffer.size()) {
      if (at_ >= have_) {
        // When every source line has been read the loop ends; a Fill that places nothing returns
        // 0.
        if (next_ >= src_.records) break;
        uint64_t count = std::min(per_chunk, src_.records - next_);
        lines_.resize(count * src_.record_length);
        NX_RETURN_IF_ERROR(
            io::ReadExactAt(cx_, id_, src_.data_start + next_ * src_.record_length, lines_));
        next_ += count;
        at_ = 0;
        have_ = count;
      }
      std::span<const uint8_t> line(lines_.data() + at_ * src_.record_length, src_.record_length);
      ++at_;
      // A dBASE record flagged '*' is passed over: it is not placed, has no refusal slot and is
      // not counted in supplied().
      if (src_.dbase && line[0] == '*') continue;
      NX_RETURN_IF_ERROR(Took(Convert(line, buffer.subspan(placed * rl, rl))));
      ++placed;
    }
    // The result is bytes placed, a whole number of target records.
    return static_cast<int64_t>(placed * rl);
  }

 private:
  Status Convert(std::span<const uint8_t> line, std::span<uint8_t> rec) const {
    Status conversion;
    for (size_t i = 0; i < s_.fields.size(); ++i) {
      const table::FieldInfo& fi = s_.fields[i];
      std::span<uint8_t> field = rec.subspan(fi.offset, fi.width);
      // A target field with no source column receives its type's empty value.
      if (match_[i] < 0) {
        table::FillEmpty(fi.type, field);
        continue;
      }
      const SourceColumn& c = src_.columns[static_cast<size_t>(match_[i])];
      Status st = ScanField(fi.type, s_.null_char(), fi.null_allowed,
                            line.subspan(c.offset, c.width), f_, field);
      // Char fields are page-converted even when scanning failed.
      if (fi.type == ElementType::kChar) ChangePage(page_, field);
      // Only the first failing field's status is kept, but every field is still written.
      if (!st.ok() && conversion.ok()) conversion = st;
    }
    return conversion;
  }

  Context& cx_;
  io::FileId id_;
  const Source& src_;
  const TableSchema& s_;
  const std::vector<int>& match_;
  const Format& f_;
  PageChange page_;
  std::vector<uint8_t> lines_;
  uint64_t next_ = 0, at_ = 0, have_ = 0;
};

// The existing records of a source table in record-number order, converted
// into target records by the conversion matrix. Tests the break flag and
// yields once per chunk of source records.
class TableSupply : public ConvertingSupply {
 public:
  TableSupply(Context& cx, int handle, const TableSchema& from, const TableSchema& to,
              const std::vector<int>& match, const Format& f, PageChange page)
      : cx_(cx), handle_(handle), from_(from), to_(to), match_(match), f_(f), page_(page) {}

  // Must succeed before the first Fill; it fixes the highest record number and the chunk size for
  // the whole copy.
  Status Open() {
    NX_ASSIGN_OR_RETURN(reader_, record::RecordBatchReader::Open(cx_, handle_, nullptr));
    OpenTable& t = **table::TableRegistry::Find(cx_, handle_);
    highest_ = record::CurrentSnapshot(t).highest;
    name_ = t.name.Full();
    per_chunk_ = std::max<uint32_t>(
        1, static_cast<uint32_t>(kChunk / std::max<uint32_t>(1, from_.record_length)));
    image_.resize(from_.record_length);
    return Status::Ok();
  }

  StatusOr<int64_t> Fill(bool, std::span<uint8_t> buffer,
                         const query::SupplyState& st) override {
    const uint32_t rl = st.record_length;
    BeginBatch();
    size_t placed = 0;
    // Record numbers run from next_ up to the highest number fixed by Open; deleted numbers use up
    // iterations without filling slots.
    while ((placed + 1) * rl <= buffer.size() && next_ <= highest_) {
      uint32_t r = next_++;
      // The break flag is tested when a new chunk of source numbers begins, whether or not those
      // records are deleted.
      if ((r - 1) % per_chunk_ == 0)
        NX_RETURN_IF_ERROR(io::BeforeTransfer(cx_, Op(os::IoOp::kRead), name_));
      Status s = reader_->Read(r, image_, nullptr);
      if (s.code() == Code::kRecordDeleted) continue;
      NX_RETURN_IF_ERROR(s);
      NX_RETURN_IF_ERROR(Took(Convert(buffer.subspan(placed * rl, rl))));
      ++placed;
    }
    return static_cast<int64_t>(placed * rl);
  }
  // Used as the expected record count of the add; it includes deleted record numbers.
  uint32_t highest() const { return highest_; }

 private:
  Status Convert(std::span<uint8_t> rec) const {
    Status conversion;
    std::span<const uint8_t> image(image_);
    for (size_t i = 0; i < to_.fields.size(); ++i) {
      const table::FieldInfo& fi = to_.fields[i];
      std::span<uint8_t> field = rec.subspan(fi.offset, fi.width);
      if (match_[i] < 0) {
        table::FillEmpty(fi.type, field);
        continue;
      }
      const table::FieldInfo& from = from_.fields[static_cast<size_t>(match_[i])];
      Status c = ConvertField(from.type, from_.null_char(), image.subspan(from.offset, from.width),
                              fi.type, to_.null_char(), fi.null_allowed, f_, field);
      // Page conversion applies only to char targets filled from char or array sources.
      if (fi.type == ElementType::kChar &&
          (from.type == ElementType::kChar || from.type == ElementType::kArray))
        ChangePage(page_, field);
      if (!c.ok() && conversion.ok()) conversion = c;
    }
    return conversion;
  }

  Context& cx_;
  int handle_;
  const TableSchema& from_;
  const TableSchema& to_;
  const std::vector<int>& match_;
  const Format& f_;
  PageChange page_;
  std::unique_ptr<record::RecordBatchReader> reader_;
  uint32_t highest_ = 0, next_ = 1, per_chunk_ = 1;
  std::string name_;
  std::vector<uint8_t> image_;
};

// ---- Descriptions made from dBASE headers ----------------------------------------

// The element a dBASE field becomes; false for a type letter that ends the list.
bool ElementOf(const DbaseField& f, table::CallerElement& e) {
  // Starts from a cleared element, so fields left unset, such as a date's width, keep their
  // defaults.
  e = table::CallerElement{};
  e.name = f.name;
  e.kind = 0;
  switch (f.type) {
    case 'C':
      e.type = static_cast<uint8_t>(ElementType::kChar);
      e.width = static_cast<uint16_t>(f.width);
      return true;
    case 'D':
      e.type = static_cast<uint8_t>(ElementType::kDate);
      return true;
    case 'N':
    case 'F':
      // Decimals are tested first: N(12,2) becomes float, N(12,0) double, N(3,0) int, N(6,0) long
      // and N(5,8) double.
      if (f.decimals >= 1 && f.decimals <= 6) {
        e.type = static_cast<uint8_t>(ElementType::kFloat);
      } else if (f.decimals >= 7 || f.width >= 10) {
        e.type = static_cast<uint8_t>(ElementType::kDouble);
      } else if (f.width <= 4) {
        e.type = static_cast<uint8_t>(ElementType::kInt);
      } else {
        e.type = static_cast<uint8_t>(ElementType::kLong);
      }
      return true;
    case 'L':
      // A logical field becomes one character.
      e.type = static_cast<uint8_t>(ElementType::kChar);
      e.width = 1;
      return true;
    case 'M':
      e.type = static_cast<uint8_t>(ElementType::kChar);
      // A memo field becomes a char field of width 8.
      e.width = 8;
      return true;
    default:
      // ImportTitle ends the element list at the first field of any other type letter.
      return false;
  }
}

Status WriteWhole(Context& cx, const std::string& path, std::span<const uint8_t> bytes) {
  log::NewFile f(cx, path);
  NX_RETURN_IF_ERROR(f.Create());
  NX_RETURN_IF_ERROR(f.Append(bytes));
  return f.Finish();
}

// The files of a table without records: description, empty constant part,
// complete empty index, empty log.
Status WriteEmptyTable(Context& cx, const log::FreshTable& fresh, const TableSchema& s,
                       const table::DescriptionHeader& d) {
  // The description is the header followed by one stored element per schema element, placed back
  // to back in ToStored order.
  std::vector<uint8_t> desc(table::DescriptionHeader::kSize +
                            table::StoredElement::kSize * s.element_count());
  d.EncodeTo(std::span<uint8_t, table::DescriptionHeader::kSize>(desc.data(),
                                                                 table::DescriptionHeader::kSize));
  size_t pos = table::DescriptionHeader::kSize;
  for (const table::StoredElement& e : s.ToStored()) {
    e.EncodeTo(std::span<uint8_t, table::StoredElement::kSize>(desc.data() + pos,
                                                               table::StoredElement::kSize));
    pos += table::StoredElement::kSize;
  }
  NX_RETURN_IF_ERROR(WriteWhole(cx, fresh.PathOf(FileType::kDescription), desc));

  // The constant part and index are written first, and then the log.
  NX_RETURN_IF_ERROR(log::WriteEmptyData(cx, fresh, d));
  return log::WriteEmptyLog(cx, fresh, d);
}

}  // namespace

// ---- Export ------------------------------------------------------------------------

Status Export(Context& cx, FileKind kind, std::string_view table_name, const char* read_password,
              uint16_t open_flags, std::string_view file, const uint8_t* format) {
  // Only text and dBASE files are handled; any other kind, or an empty file name, is an invalid
  // operand.
  if (kind != FileKind::kText && kind != FileKind::kDbase) return Status(Code::kInvalidOperand);
  if (file.empty()) return Status(Code::kInvalidOperand);
  const bool text = kind == FileKind::kText;
  // A text export uses the caller's format or the text default; a dBASE export always uses
  // DbaseDefault and ignores |format|.
  Format f;
  if (text) {
    NX_ASSIGN_OR_RETURN(f, FormatFrom(format, TextDefault()));
  } else {
    f = DbaseDefault();
  }
  TableUse use(cx);
  NX_RETURN_IF_ERROR(use.UseOrOpen(table_name, read_password, open_flags));
  OpenTable& t = use.table();
  const TableSchema& s = t.schema;
  // OEM conversion happens only for a Windows-charset table when the caller set kConvertOem.
  const bool to_oem = s.windows_charset && (open_flags & kConvertOem);
  // The field-count limit applies only to dBASE output.
  if (!text && s.fields.size() > static_cast<size_t>(kDbaseMaxFields))
    return Status(Code::kTooManyFields);

  std::vector<Column> columns;
  // Line length is the column widths plus 2 for CR LF in text, or plus 1 flag byte in dBASE:
  // widths 10 and 8 give 20 and 19.
  uint64_t line = text ? 2 : 1;
  for (const table::FieldInfo& fi : s.fields) {
    columns.push_back(ColumnOf(fi.type, fi.width, f, text));
    line += columns.back().width;
  }
  // A dBASE record length must fit in 16 bits.
  if (!text && line > 65535) return Status(Code::kRecordTooLong);

  DbaseHeader h;
  if (!text) {
    Today(h.year, h.month, h.day);
    // Driver 1251 is declared only for a Windows-charset table that is not being converted; every
    // other case declares 866.
    h.language_driver = s.windows_charset && !to_oem ? kLanguageDriver1251 : kLanguageDriver866;
    for (size_t i = 0; i < s.fields.size(); ++i)
      h.fields.push_back({s.fields[i].name, columns[i].dbase_type, columns[i].width,
                          columns[i].decimals, 0});
  }

  const std::string final_path(file);
  OutputFile out(cx, final_path + "~");
  NX_RETURN_IF_ERROR(out.Create());
  std::vector<uint8_t> header_bytes;
  if (!text) {
    header_bytes = h.Encode();
    // Records are written after room kept for the header; the header is rewritten with the real
    // count at the end.
    out.set_end(header_bytes.size());
  }
  ProgressMeter progress(cx, kProgressExport, t.name.base, HighestOf(cx, use.handle()));
  std::vector<uint8_t> buf;
  // Flushing happens once the buffer reaches kChunk, so it can exceed that by at most one line;
  // the reserve keeps it from growing.
  buf.reserve(kChunk + line);
  uint32_t count = 0;
  auto flush = [&]() -> Status {
    if (buf.empty()) return Status::Ok();
    NX_RETURN_IF_ERROR(out.Append(buf));
    buf.clear();
    return Status::Ok();
  };
  NX_RETURN_IF_ERROR(ForEachRecord(
      cx, use.handle(), &progress, [&](uint32_t, std::span<const uint8_t> rec) -> Status {
        size_t start = buf.size();
        buf.resize(start + line);
        uint8_t* p = buf.data() + start;
        // A space flag byte marks the record as not deleted, unlike the '*' that Import skips.
        if (!text) *p++ = ' ';
        for (size_t i = 0; i < s.fields.size(); ++i) {
          const table::FieldInfo& fi = s.fields[i];
          std::span<uint8_t> col(p, columns[i].width);
          PrintField(fi.type, s.null_char(), rec.subspan(fi.offset, fi.width), f, text, col);
          // Conversion covers char fields only, after the column is printed.
          if (fi.type == ElementType::kChar && to_oem) ChangePage(PageChange::kToOem, col);
          p += columns[i].width;
        }
        if (text) {
          *p++ = '\r';
          *p++ = '\n';
        } else {
          // In a dBASE record every byte below 0x20, the flag byte included, becomes a space; text
          // lines keep such bytes, and their CR LF is added outside this loop.
          for (uint8_t* q = buf.data() + start; q < p; ++q)
            if (*q < 0x20) *q = ' ';
        }
        ++count;
        if (buf.size() >= kChunk) return flush();
        return Status::Ok();
      }));
  NX_RETURN_IF_ERROR(flush());
  if (!text) {
    // The end mark follows the last record, and the header is then encoded again with the count of
    // records written.
    const uint8_t end_mark = kDbaseFileEnd;
    NX_RETURN_IF_ERROR(out.Append(std::span<const uint8_t>(&end_mark, 1)));
    h.records = count;
    header_bytes = h.Encode();
    NX_RETURN_IF_ERROR(out.WriteAt(0, header_bytes));
  }
  // The rename makes the file appear at |file| only when complete; before it, any failure leaves
  // nothing at either name.
  NX_RETURN_IF_ERROR(out.Keep(final_path));
  cx.callbacks().Info(cx, 0, 0, static_cast<int32_t>(count), kInfoExported);
  return Status::Ok();
}

// ---- Import ------------------------------------------------------------------------

StatusOr<int32_t> Import(Context& cx, FileKind kind, std::string_view table_name,
                         const char* read_password, const char* write_password,
                         uint16_t open_flags, std::string_view file, const char* layout_table,
                         uint8_t* format, bool save_denied, bool load) {
  if (kind != FileKind::kText && kind != FileKind::kDbase) return Status(Code::kInvalidOperand);
  if (file.empty()) return Status(Code::kInvalidOperand);
  const bool text = kind == FileKind::kText;
  // A text import needs a layout table; a null or empty name gives kPathNotFound.
  if (text && (layout_table == nullptr || *layout_table == '\0'))
    return Status(Code::kPathNotFound);
  Format f;
  if (text) {
    NX_ASSIGN_OR_RETURN(f, FormatFrom(format, TextDefault()));
  } else {
    // Only the first four bytes of the caller's buffer are written, and the conversion still uses
    // DbaseDefault.
    if (format != nullptr) {
      format[0] = kDate7, format[1] = 0;  // the dBASE date form
      format[2] = 1, format[3] = 0;
    }
    f = DbaseDefault();
  }

  // The source is checked whole before the target is touched.
  SourceFile in(cx);
  // The source is opened, measured and checked before the target table is opened.
  NX_RETURN_IF_ERROR(in.Open(file));
  NX_ASSIGN_OR_RETURN(uint64_t size, io::FileSize(cx, in.id()));
  Source src;
  if (text) {
    NX_ASSIGN_OR_RETURN(src, TextSource(cx, layout_table, f));
    NX_RETURN_IF_ERROR(CheckTextLines(cx, in.id(), file, src, size));
  } else {
    NX_ASSIGN_OR_RETURN(DbaseHeader h, ReadDbaseHeader(cx, in.id(), file));
    src.dbase = true;
    src.page = h.page();
    src.data_start = h.header_length;
    src.record_length = h.record_length;
    src.records = h.records;
    // dBASE columns take the offsets and widths the header declares.
    for (const DbaseField& df : h.fields) src.columns.push_back({df.name, df.offset, df.width});
  }
  std::vector<std::string> source_names;
  for (const SourceColumn& c : src.columns) source_names.push_back(c.name);

  // Only the 0x0001 and 0x0008 bits of |open_flags| reach the table open; kConvertOem is read only
  // below.
  uint16_t flags = (open_flags & 0x0001) ? 0x0001 : 0;
  flags = static_cast<uint16_t>(flags | (open_flags & 0x0008));
  // Load mode writes the constant part (the indexes are built after); a
  // network table takes the records through its log all the same.
  const bool through_load = load && !(open_flags & 0x0001);
  TableUse use(cx);
  NX_RETURN_IF_ERROR(use.Open(table_name, read_password, write_password, flags));
  OpenTable& t = use.table();
  const TableSchema s = t.schema;  // the load opens the table on its own
  // A table that may not change, or in load mode one whose log has entries, is refused before any
  // record is read.
  if (!t.may_change()) return Status(Code::kNotAllowed);
  if (load && t.log.entries() != 0) return Status(Code::kNotAllowed, "log not empty");
  // Target fields are matched against source column names, so unmatched target fields are filled
  // empty.
  NX_ASSIGN_OR_RETURN(std::vector<int> match, MatchNames(FieldNames(s), source_names));

  PageChange page = PageChange::kNone;
  // A declared OEM page going into a Windows table converts to ANSI, and a declared ANSI page
  // going into a non-Windows table converts to OEM.
  if (src.page == DeclaredPage::kOem && s.windows_charset) page = PageChange::kToAnsi;
  if (src.page == DeclaredPage::kAnsi && !s.windows_charset) page = PageChange::kToOem;
  // An undeclared page is converted to ANSI only for a Windows table when kConvertOem is set.
  if (src.page == DeclaredPage::kNone && s.windows_charset && (open_flags & kConvertOem))
    page = PageChange::kToAnsi;

  FileSupply supply(cx, in.id(), src, s, match, f, page);
  // The denied-records table is PROBLEMi for a load and PROBLEM for an add.
  const std::string problem = load ? "PROBLEMi" : "PROBLEM";
  int32_t denied = 0;
  if (through_load) {
    // The handle is closed before LoadRecords, which opens the table by name itself.
    NX_RETURN_IF_ERROR(use.Close());
    // The count is clipped to the int32 range: 3000000000 records are passed as 2147483647.
    const int32_t count = static_cast<int32_t>(std::min<uint64_t>(src.records, 0x7FFFFFFF));
    NX_ASSIGN_OR_RETURN(denied, query::LoadRecords(cx, table_name, read_password, write_password,
                                                   count, &supply, DenyAll, nullptr, save_denied,
                                                   kProgressImport));
  } else {
    query::AddOptions o;
    o.error = DenyAll;
    o.progress_kind = kProgressImport;
    // The save runs before the add is kept, and |t| stays valid because |use| is still open.
    if (save_denied) o.before_commit = SaveBeforeCommit(cx, t, problem);
    NX_ASSIGN_OR_RETURN(query::AddOutcome out,
                        query::AddRecords(cx, use.handle(), static_cast<int64_t>(src.records),
                                          supply, o));
    denied = static_cast<int32_t>(out.denied);
    NX_RETURN_IF_ERROR(use.Close());
  }
  // supplied() counts refused and accepted records alike, so subtracting the denied gives those
  // added; dBASE records flagged '*' are in neither.
  const int32_t added = static_cast<int32_t>(supply.supplied()) - denied;
  if (denied == 0) {
    cx.callbacks().Info(cx, 0, 0, added, kInfoImported);
  } else {
    // The name shown carries the .NXB suffix; its pointer goes to Info as an integer and stays
    // valid until Info returns.
    std::string shown = problem + ".NXB";
    cx.callbacks().Info(cx, reinterpret_cast<intptr_t>(shown.c_str()), denied, added,
                        kInfoImportedDenied);
  }
  int32_t result = denied;
  if (load) {
    // Load mode builds the indexes afterwards and adds that call's result to the denied count.
    NX_ASSIGN_OR_RETURN(int32_t built, query::BuildIndexes(cx, table_name, read_password,
                                                           write_password, false, true));
    result += built;
  }
  return result;
}

// ---- Copy between tables -------------------------------------------------------------

StatusOr<int32_t> OutTo(Context& cx, std::string_view source, const char* source_password,
                        uint16_t open_flags, std::string_view target, const char* target_read,
                        const char* target_write, const uint8_t* format, bool save_denied,
                        int assign_mode) {
  // The format defaults to the text default and is used for field conversions.
  NX_ASSIGN_OR_RETURN(Format f, FormatFrom(format, TextDefault()));
  TableUse src(cx);
  NX_RETURN_IF_ERROR(src.UseOrOpen(source, source_password, open_flags));
  // An empty source returns 0 without opening the target or calling Info.
  if (HighestOf(cx, src.handle()) == 0) return 0;
  TableUse dst(cx);
  // The target is opened with the same flags as the source, with kConvertOem cleared by Open.
  NX_RETURN_IF_ERROR(dst.Open(target, target_read, target_write, open_flags));
  OpenTable& st = src.table();
  OpenTable& tt = dst.table();
  if (!tt.may_change()) return Status(Code::kNotAllowed);
  const TableSchema& ss = st.schema;
  const TableSchema& ts = tt.schema;
  NX_ASSIGN_OR_RETURN(std::vector<int> match, MatchNames(FieldNames(ts), FieldNames(ss)));
  PageChange page = PageChange::kNone;
  // Page conversion follows from the two tables' charsets alone; equal charsets convert nothing.
  if (ss.windows_charset && !ts.windows_charset) page = PageChange::kToOem;
  if (ts.windows_charset && !ss.windows_charset) page = PageChange::kToAnsi;

  TableSupply supply(cx, src.handle(), ss, ts, match, f, page);
  NX_RETURN_IF_ERROR(supply.Open());
  query::AddOptions o;
  o.error = DenyAll;
  // Any non-zero |assign_mode| sets fresh_values.
  o.fresh_values = assign_mode != 0;
  o.progress_kind = kProgressUnload;
  o.progress_name = st.name.base;
  if (save_denied) o.before_commit = SaveBeforeCommit(cx, tt, "PROBLEM");
  NX_ASSIGN_OR_RETURN(query::AddOutcome out,
                      query::AddRecords(cx, dst.handle(), supply.highest(), supply, o));
  const int32_t denied = static_cast<int32_t>(out.denied);
  const uint64_t count = supply.supplied();
  // The target is closed before the source; a close error is returned and skips the Info call.
  NX_RETURN_IF_ERROR(dst.Close());
  NX_RETURN_IF_ERROR(src.Close());
  if (denied == 0) {
    cx.callbacks().Info(cx, 0, 0, static_cast<int32_t>(count), kInfoUnloaded);
  } else {
    // A static literal, so the pointer passed to Info never dangles.
    static const char kShown[] = "PROBLEM.NXB";
    cx.callbacks().Info(cx, reinterpret_cast<intptr_t>(kShown), denied,
                        static_cast<int32_t>(count), kInfoProcessed);
  }
  return denied;
}

// ---- Description from a dBASE header -------------------------------------------------

Status ImportTitle(Context& cx, std::string_view file, std::string_view table_name,
                   const char* crypto_key, const char* read_password,
                   const char* write_password, bool windows_charset) {
  std::string path(file);
  if (path.empty()) return Status(Code::kInvalidOperand);
  // Only a dot in the last path component counts: "data" and "dir.v1/data" get ".DBF" appended,
  // "data.dbf" is accepted in any case and "data.txt" is refused.
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    path += ".DBF";
  } else if (!os::EqualsIgnoreCase(path.substr(dot), ".DBF")) {
    return Status(Code::kNotANorvexFile);
  }

  // The file is checked whole and the description made before anything of
  // an existing table is touched.
  std::vector<table::CallerElement> elements;
  {
    // The source is closed at the end of this block, before any table file is written.
    SourceFile in(cx);
    NX_RETURN_IF_ERROR(in.Open(path));
    NX_ASSIGN_OR_RETURN(DbaseHeader h, ReadDbaseHeader(cx, in.id(), path));
    for (const DbaseField& df : h.fields) {
      table::CallerElement e;
      // Elements stop at the first unknown type letter, and later fields are dropped.
      if (!ElementOf(df, e)) break;
      elements.push_back(std::move(e));
    }
  }
  NX_ASSIGN_OR_RETURN(TableSchema schema, table::SchemaFromRequest(elements, windows_charset));
  table::DescriptionHeader d = schema.MakeHeader();
  // The new description's tokens come from the given key and passwords.
  d.crypto_token = table::MakeToken(crypto_key);
  d.read_token = table::MakeToken(read_password);
  d.write_token = table::MakeToken(write_password);

  NX_ASSIGN_OR_RETURN(table::TableName n, table::CanonicalName(table_name));
  // The table may not be open in any slot of this context.
  for (OpenTable* open : cx.table_slots())
    if (open != nullptr && table::SameTable(open->name, n))
      return Status(Code::kTableAlreadyOpened);
  const std::string desc = n.PathOf(FileType::kDescription);
  os::File gate;
  // An existing table is replaced only while its destructive gate is held, a sharing violation
  // giving kTableShared; |gate| keeps it until the function returns.
  if (FileExists(desc)) {
    auto g = os::AcquireDestructiveGate(desc);
    if (!g.ok()) {
      if (g.status().sys_code() == os::kSysSharingViolation) return Status(Code::kTableShared);
      return RecordIoFailure(&cx, g.status().sys_code(), Op(os::IoOp::kOpen), desc);
    }
    gate = std::move(*g);
    // A pending file switch is recovered first, so the tokens below are read from the current
    // description.
    if (log::FileSwitchPending(n)) NX_RETURN_IF_ERROR(log::RecoverFileSwitch(cx, n).status());
    auto bytes = os::ReadWholeFile(desc);
    if (!bytes.ok())
      return RecordIoFailure(&cx, bytes.status().sys_code(), Op(os::IoOp::kRead), desc);
    // The replaced table's read and write tokens must equal those made from the given passwords; a
    // description shorter than its header skips this check.
    if (bytes->size() >= table::DescriptionHeader::kSize) {
      table::PasswordToken read_token{}, write_token{};
      std::copy_n(bytes->begin() + table::DescriptionHeader::kOffReadToken, 8,
                  read_token.begin());
      std::copy_n(bytes->begin() + table::DescriptionHeader::kOffWriteToken, 8,
                  write_token.begin());
      if (table::MakeToken(read_password) != read_token ||
          table::MakeToken(write_password) != write_token)
        return Status(Code::kAccessDenied);
    }
    // Raising the generation and forgetting digests happen before the new files are installed.
    table::RaiseTableGeneration(n);
    query::ForgetDigests(cx, n);
  }
  log::FreshTable fresh(cx, n,
                        {FileType::kDescription, FileType::kIndex, FileType::kConstPart,
                         FileType::kLogNumbers, FileType::kLogRecords});
  // The five table files are staged by |fresh| and take effect only at Install.
  NX_RETURN_IF_ERROR(fresh.Begin());
  NX_RETURN_IF_ERROR(WriteEmptyTable(cx, fresh, schema, d));
  NX_RETURN_IF_ERROR(fresh.Install());
  // Lock files of the replaced table are leftovers: its share lock is held here.
  std::string lock = n.PathOf(FileType::kSharedLock);
  // A leftover shared-lock file is deleted if present, and a failure to delete it is ignored.
  if (FileExists(lock)) io::DeleteFile(cx, lock).IgnoreError();  // a leftover only
  return Status::Ok();
}

}  // namespace nx::exchange
