/*
 * Builds the key regions of an index file from a constant part's data file. BuildAllIndexes and
 * BuildOneIndex lay out each key's descriptor (directory, values and record-number offsets) and
 * pass the keys to BuildKeys. BuildKeys streams records through RecordStream into one KeySorter
 * per key, which sorts them in chunks into runs held in a VirtualFile. FinishKey then merges the
 * runs with RunReaders until at most 8 remain, and feeds the last merge to a RegionWriter. The
 * IndexBuildResult collects the number of keys done and the bitmap of records a unique key
 * refuses, while the header stays incomplete until MarkIndexComplete.
 */
#include "engine/query/index/index_build.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>

#include "engine/base/byte_order.h"
#include "engine/env/progress_meter.h"
#include "engine/io/files.h"
#include "engine/mem/virtual_file.h"
#include "engine/query/index/index_file.h"
#include "engine/query/index/key_info.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"

namespace nx::query {

namespace {

// Size of a sort chunk, the flush threshold of the region buffers and of merge output, and the
// base size of a data-file read.
constexpr uint32_t kChunkBytes = 65536;
constexpr uint32_t kInputBuffer = 8192;
constexpr size_t kMaxKeysPerPass = 32;

VirtualFileEnv EnvOf(Context& cx) { return {&cx.main_heap(), &cx.spill_store(), &cx.vile()}; }

// Reads the packed records of a constant part in record-number order.
class RecordStream {
 public:
  // Reading starts just after the constant part's header (the initial file_at_) and advances
  // strictly forward.
  RecordStream(Context& cx, const IndexBuildTarget& t) : cx_(cx), t_(t) {}

  // The next record, unpacked and unscrambled, into |stored|.
  Status Next(uint32_t r, std::span<uint8_t> stored) {
    const uint32_t len = t_.schema->stored_length();
    // Refills whenever less than one full stored length remains, so a record of up to
    // stored_length bytes is in memory unless the file has ended.
    if (end_ - pos_ < len && !eof_) NX_RETURN_IF_ERROR(Refill());
    size_t avail = std::min<size_t>(len, end_ - pos_);
    // Each packed record opens with a 3-byte little-endian record number, so fewer than 3 bytes
    // left means the file ended early.
    if (avail < 3) return Status(Code::kDataFileCorrupted);
    scratch_.assign(buf_.begin() + static_cast<long>(pos_),
                    buf_.begin() + static_cast<long>(pos_ + avail));
    // The record number must equal r, which checks that the records come in order with none
    // missing.
    if (LoadLe24(scratch_.data()) != r) return Status(Code::kDataFileCorrupted);
    // Unscrambling works on a copy, so the buffer keeps the bytes as read. UnpackRecord reports
    // how many packed bytes it consumed, and only that much is skipped.
    record::ScrambleRecord(scratch_, t_.token, r, len);
    NX_ASSIGN_OR_RETURN(size_t used, record::UnpackRecord(*t_.schema, scratch_, stored));
    pos_ += used;
    return Status::Ok();
  }

 private:
  Status Refill() {
    // Moves the unread tail to the front before reading more, so a record split across two reads
    // stays contiguous.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos_));
    end_ -= pos_;
    pos_ = 0;
    // One chunk plus a whole stored length, so a full record fits even when the unread tail is
    // near one record long.
    size_t want = kChunkBytes + t_.schema->stored_length();
    buf_.resize(want);
    NX_ASSIGN_OR_RETURN(size_t got, io::ReadAt(cx_, t_.ndt, file_at_,
                                               std::span<uint8_t>(buf_).subspan(end_, want - end_)));
    file_at_ += got;
    end_ += got;
    // A short read means the end of the file was reached, and no further refill is tried.
    if (end_ < want) eof_ = true;
    buf_.resize(end_);
    return Status::Ok();
  }

  Context& cx_;
  const IndexBuildTarget& t_;
  std::vector<uint8_t> buf_, scratch_;
  size_t pos_ = 0, end_ = 0;
  uint64_t file_at_ = table::ConstPartHeader::kSize;
  bool eof_ = false;
};

// A run is a range of entry numbers in a virtual file, starting at first.
struct Run {
  uint32_t first = 0;
  uint32_t count = 0;
};

// Collects one key's entries into sorted runs.
class KeySorter {
 public:
  // An entry is the key bytes followed by a 3-byte record number. For a 13-byte key the entry is
  // 16 bytes, and a chunk holds 65536 / 16 = 4096 entries.
  KeySorter(const KeyInfo& key) : key_(key), entry_(key.length + 3) {
    per_chunk_ = std::max<uint32_t>(1, kChunkBytes / entry_);
  }

  Status Open(Context& cx) {
    NX_ASSIGN_OR_RETURN(runs_file_, VirtualFile::Create(EnvOf(cx), entry_, 0, 2));
    return Status::Ok();
  }

  Status Add(std::span<const uint8_t> stored, uint32_t r) {
    size_t at = chunk_.size();
    chunk_.resize(at + entry_);
    // Key bytes are copied from the unpacked record at the key's offset, and the record number is
    // appended after them.
    std::memcpy(chunk_.data() + at, stored.data() + key_.offset, key_.length);
    StoreLe24(chunk_.data() + at + key_.length, r);
    if (chunk_.size() / entry_ >= per_chunk_) return FlushChunk();
    return Status::Ok();
  }

  Status FlushChunk() {
    uint32_t n = static_cast<uint32_t>(chunk_.size() / entry_);
    if (n == 0) return Status::Ok();
    // Sorts an index array and copies entries once in sorted order, rather than moving the
    // fixed-size entries during the sort.
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return Less(chunk_.data() + static_cast<size_t>(a) * entry_,
                  chunk_.data() + static_cast<size_t>(b) * entry_);
    });
    std::vector<uint8_t> sorted(chunk_.size());
    for (uint32_t i = 0; i < n; ++i)
      std::memcpy(sorted.data() + static_cast<size_t>(i) * entry_,
                  chunk_.data() + static_cast<size_t>(order[i]) * entry_, entry_);
    // The run starts at the file's entry count before the append.
    Run run{runs_file_->count(), n};
    NX_RETURN_IF_ERROR(runs_file_->Append(n, sorted.data()));
    runs_.push_back(run);
    chunk_.clear();
    return Status::Ok();
  }

  // Ties on the key are broken by record number, so the entries in a run follow a total order and
  // equal keys keep record order.
  int Compare(const uint8_t* a, const uint8_t* b) const {
    int c = CompareKeys(key_, {a, key_.length}, {b, key_.length});
    if (c != 0) return c;
    uint32_t ra = LoadLe24(a + key_.length), rb = LoadLe24(b + key_.length);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
  }
  bool Less(const uint8_t* a, const uint8_t* b) const { return Compare(a, b) < 0; }

  const KeyInfo& key_;
  uint32_t entry_;
  uint32_t per_chunk_;
  std::vector<uint8_t> chunk_;
  std::unique_ptr<VirtualFile> runs_file_;
  std::vector<Run> runs_;
};

// A buffered reader of one run.
class RunReader {
 public:
  RunReader(VirtualFile* file, Run run, uint32_t entry)
      : file_(file), next_(run.first), end_(run.first + run.count), entry_(entry) {
    // For 16-byte entries the 8192-byte buffer holds 512 entries.
    per_ = std::max<uint32_t>(1, kInputBuffer / entry);
  }
  // The current entry, or null at the end.
  StatusOr<const uint8_t*> Peek() {
    // The returned pointer points into buf_ and stays valid only until a later Peek refills the
    // buffer.
    if (at_ < have_) return buf_.data() + static_cast<size_t>(at_) * entry_;
    if (next_ >= end_) return static_cast<const uint8_t*>(nullptr);
    have_ = std::min(per_, end_ - next_);
    buf_.resize(static_cast<size_t>(have_) * entry_);
    NX_RETURN_IF_ERROR(file_->Read(next_, have_, buf_.data()));
    next_ += have_;
    at_ = 0;
    return static_cast<const uint8_t*>(buf_.data());
  }
  void Pop() { ++at_; }

 private:
  VirtualFile* file_;
  uint32_t next_, end_, entry_, per_;
  uint32_t at_ = 0, have_ = 0;
  std::vector<uint8_t> buf_;
};

// Writes a key's region: block directory, values, record numbers.
class RegionWriter {
 public:
  // Three write offsets taken from the descriptor: directory, values and record numbers, each
  // advanced as its buffer is flushed.
  RegionWriter(Context& cx, io::FileId nas, const KeyInfo& key, const IndexKeyDescriptor& d,
               BlockGeometry g)
      : cx_(cx), nas_(nas), key_(key), g_(g) {
    at_[0] = d.directory;
    at_[1] = d.values;
    at_[2] = d.recnos;
  }

  Status Add(const uint8_t* entry, uint32_t index) {
    const uint32_t k = key_.length;
    // Every block_length-th entry (index 0, block_length, 2 x block_length, ...) also goes to the
    // directory, with its record number.
    if (index % g_.block_length == 0) Put(0, entry, k + 3, true);
    Put(1, entry, k, true);
    // Record numbers are written unmasked; values and directory bytes are XORed with the key's
    // mask when it is nonzero.
    Put(2, entry + k, 3, false);
    for (int i = 0; i < 3; ++i)
      if (buf_[i].size() >= kChunkBytes) NX_RETURN_IF_ERROR(Flush(i));
    return Status::Ok();
  }

  Status Finish() {
    for (int i = 0; i < 3; ++i) NX_RETURN_IF_ERROR(Flush(i));
    return Status::Ok();
  }

 private:
  void Put(int i, const uint8_t* p, size_t n, bool masked) {
    size_t at = buf_[i].size();
    buf_[i].insert(buf_[i].end(), p, p + n);
    if (masked && key_.mask != 0)
      for (size_t j = at; j < buf_[i].size(); ++j) buf_[i][j] ^= key_.mask;
  }
  Status Flush(int i) {
    if (buf_[i].empty()) return Status::Ok();
    NX_RETURN_IF_ERROR(io::WriteAt(cx_, nas_, at_[i], buf_[i]));
    at_[i] += buf_[i].size();
    buf_[i].clear();
    return Status::Ok();
  }

  Context& cx_;
  io::FileId nas_;
  const KeyInfo& key_;
  BlockGeometry g_;
  uint64_t at_[3];
  std::vector<uint8_t> buf_[3];
};

// For 20 runs the loop stops at r = 4, since 5 x 5 > 20, giving a fan-in of 5. For 64 or more it
// is 8, and below 9 it is the run count, but at least 2.
uint32_t FanIn(size_t runs) {
  if (runs >= 64) return 8;
  if (runs >= 9) {
    uint32_t r = 1;
    while ((r + 1) * (r + 1) <= runs) ++r;
    return std::clamp<uint32_t>(r + 1, 2, 8);
  }
  return static_cast<uint32_t>(std::max<size_t>(runs, 2));
}

// Progress kinds of the key builds (progress titles 321 + kind).
int ProgressKind(const KeyInfo& key) {
  switch (key.kind) {
    case table::ElementKind::kGroup:
      return 2;
    case table::ElementKind::kSubstring:
      return 3;
    default:
      return 1;
  }
}

// Element numbers from 1 cover the fields first, then the key elements.
const std::string& ElementName(const table::TableSchema& s, int n) {
  size_t i = static_cast<size_t>(n - 1);
  return i < s.fields.size() ? s.fields[i].name : s.key_elements[i - s.fields.size()].name;
}

// Merge passes before the last one for |n| entries of |entry| bytes.
uint32_t MergePasses(uint32_t n, uint32_t entry) {
  // Repeats the loop of FinishKey without doing the work. For n = 100000 and 16-byte entries: 25
  // runs of up to 4096 entries, a fan-in of 6, then 5 runs, so 1 pass.
  uint64_t per_chunk = std::max<uint32_t>(1, kChunkBytes / entry);
  uint64_t runs = (n + per_chunk - 1) / per_chunk;
  uint32_t passes = 0;
  while (runs > 8) {
    uint32_t fan = FanIn(static_cast<size_t>(runs));
    runs = (runs + fan - 1) / fan;
    ++passes;
  }
  return passes;
}

// The entries a key's sort moves: once per merge pass and once in the last
// merge.
uint64_t MergeWork(uint32_t n, uint32_t key_length) {
  return static_cast<uint64_t>(n) * (MergePasses(n, key_length + 3) + 1);
}

// Merges |runs| of |from| into one run; each output entry goes to |emit|.
template <typename Emit>
Status MergeRuns(KeySorter& s, VirtualFile* from, const std::vector<Run>& runs, Emit&& emit) {
  // Linear scan over the readers. The strict Less keeps the lower reader on a tie, and Compare
  // already breaks ties by record number.
  std::vector<RunReader> readers;
  readers.reserve(runs.size());
  for (const Run& r : runs) readers.emplace_back(from, r, s.entry_);
  for (;;) {
    int best = -1;
    const uint8_t* best_p = nullptr;
    for (size_t i = 0; i < readers.size(); ++i) {
      NX_ASSIGN_OR_RETURN(const uint8_t* p, readers[i].Peek());
      if (p == nullptr) continue;
      if (best_p == nullptr || s.Less(p, best_p)) {
        best = static_cast<int>(i);
        best_p = p;
      }
    }
    // Every reader is exhausted.
    if (best < 0) return Status::Ok();
    NX_RETURN_IF_ERROR(emit(best_p));
    // Pop only after the emit, since best_p points into that reader's buffer.
    readers[static_cast<size_t>(best)].Pop();
  }
}

// Merges the sorter's runs down to one and writes the key's region.
Status FinishKey(Context& cx, KeySorter& s, const IndexBuildTarget& t, const IndexKeyDescriptor& d,
                 IndexBuildResult& result, ProgressMeter& meter) {
  // Writes the last partial chunk as a run.
  NX_RETURN_IF_ERROR(s.FlushChunk());
  std::unique_ptr<VirtualFile> from = std::move(s.runs_file_);
  std::vector<Run> runs = s.runs_;
  while (runs.size() > 8) {
    uint32_t fan = FanIn(runs.size());
    // Each pass writes into a fresh virtual file, and the previous one is freed when from is
    // replaced.
    NX_ASSIGN_OR_RETURN(auto to, VirtualFile::Create(EnvOf(cx), s.entry_, 0, fan + 1));
    std::vector<Run> next;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < runs.size(); i += fan) {
      std::vector<Run> group(runs.begin() + static_cast<long>(i),
                             runs.begin() + static_cast<long>(std::min(runs.size(), i + fan)));
      // out is emptied after every group, so to->count() here is the true start of the new run.
      Run merged{to->count(), 0};
      NX_RETURN_IF_ERROR(MergeRuns(s, from.get(), group, [&](const uint8_t* e) -> Status {
        out.insert(out.end(), e, e + s.entry_);
        ++merged.count;
        meter.Add(1);
        if (out.size() >= kChunkBytes) {
          NX_RETURN_IF_ERROR(to->Append(static_cast<uint32_t>(out.size() / s.entry_), out.data()));
          out.clear();
        }
        return Status::Ok();
      }));
      if (!out.empty()) {
        NX_RETURN_IF_ERROR(to->Append(static_cast<uint32_t>(out.size() / s.entry_), out.data()));
        out.clear();
      }
      next.push_back(merged);
    }
    from = std::move(to);
    runs = std::move(next);
  }
  BlockGeometry g = GeometryFor(t.n);
  RegionWriter w(cx, t.nas, s.key_, d, g);
  const KeyInfo& key = s.key_;
  std::vector<uint8_t> prev;
  uint32_t index = 0;
  NX_RETURN_IF_ERROR(MergeRuns(s, from.get(), runs, [&](const uint8_t* e) -> Status {
    if (!prev.empty()) {
      // Entries must not decrease, or the build fails with kIndexesNotSorted.
      int c = CompareKeys(key, {prev.data(), key.length}, {e, key.length});
      if (c > 0) return Status(Code::kIndexesNotSorted);
      // Because ties are sorted by record number, e is the later record of a duplicate pair. For r
      // = 13 that is byte 1, bit 5 (mask 32). Each record is counted only once.
      if (c == 0 && key.unique() && !key.IsNullValue({e, key.length})) {
        uint32_t r = LoadLe24(e + key.length);
        uint8_t& byte = result.denied[r / 8];
        uint8_t bit = static_cast<uint8_t>(1u << (r % 8));
        if (!(byte & bit)) {
          byte |= bit;
          ++result.denied_count;
        }
      }
    }
    prev.assign(e, e + key.length);
    NX_RETURN_IF_ERROR(w.Add(e, index));
    ++index;
    meter.Add(1);
    return Status::Ok();
  }));
  // The last merge must have written exactly one entry per record.
  if (index != t.n) return Status(Code::kIndexesNotSorted);
  return w.Finish();
}

// Extracts and builds the keys |elements| with region descriptors |descs|.
// How many keys share one pass over the data file: up to 32 when reading the
// data file once per key costs more than the shared pass saves, that is
// unless (data file KB) x (keys - 1) < 3.5 x (KB of all keys' entries); else
// each key reads the data file alone.
StatusOr<size_t> KeysPerPass(Context& cx, const IndexBuildTarget& t,
                             const std::vector<KeyInfo>& keys) {
  // With fewer than two keys, sharing a pass has nothing to save.
  if (keys.size() < 2) return size_t{1};
  NX_ASSIGN_OR_RETURN(uint64_t data_bytes, io::FileSize(cx, t.ndt));
  uint64_t entry_bytes = 0;
  for (const KeyInfo& k : keys) entry_bytes += k.length + 3;
  // Both sides doubled and in bytes: 2 x data x (keys - 1) < 7 x N x entries.
  if (2 * data_bytes * (keys.size() - 1) < 7 * static_cast<uint64_t>(t.n) * entry_bytes)
    return size_t{1};
  // Example: a 1,000,000-byte data file, 3 keys with 30 entry bytes in all, and n = 10000. Then
  // 4,000,000 is not below 2,100,000, so keys share passes.
  return kMaxKeysPerPass;
}

Status BuildKeys(Context& cx, const IndexBuildTarget& t, const std::vector<KeyInfo>& keys,
                 const std::vector<IndexKeyDescriptor>& descs, IndexBuildResult& result) {
  NX_ASSIGN_OR_RETURN(size_t per_pass, KeysPerPass(cx, t, keys));
  for (size_t first = 0; first < keys.size(); first += per_pass) {
    size_t last = std::min(keys.size(), first + per_pass);
    std::vector<std::unique_ptr<KeySorter>> sorters;
    for (size_t i = first; i < last; ++i) {
      sorters.push_back(std::make_unique<KeySorter>(keys[i]));
      NX_RETURN_IF_ERROR(sorters.back()->Open(cx));
    }
    // The pass over the data file counts in the first key's progress.
    for (size_t i = first; i < last; ++i) {
      const KeyInfo& key = keys[i];
      // The first key of a group also counts the n records read in the pass.
      uint64_t total = MergeWork(t.n, key.length) + (i == first ? t.n : 0);
      ProgressMeter meter(cx, ProgressKind(key), ElementName(*t.schema, key.number), total);
      if (i == first) {
        RecordStream stream(cx, t);
        std::vector<uint8_t> stored(t.schema->stored_length());
        // Each record is read once and handed to every sorter of the group.
        for (uint32_t r = 1; r <= t.n; ++r) {
          NX_RETURN_IF_ERROR(stream.Next(r, stored));
          for (auto& s : sorters) NX_RETURN_IF_ERROR(s->Add(stored, r));
          meter.Add(1);
        }
      }
      NX_RETURN_IF_ERROR(FinishKey(cx, *sorters[i - first], t, descs[i], result, meter));
      // Frees this key's runs before the next key is merged.
      sorters[i - first].reset();  // its runs are no longer needed
      // The descriptor is written only after its region is complete.
      NX_RETURN_IF_ERROR(WriteDescriptor(cx, t.nas, t.n, key.number, descs[i]));
      ++result.keys;
    }
  }
  return Status::Ok();
}

StatusOr<std::vector<KeyInfo>> KeysOf(const IndexBuildTarget& t) {
  std::vector<KeyInfo> keys;
  for (size_t n = 1; n <= t.schema->element_count(); ++n) {
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(*t.schema, t.token, static_cast<int>(n)));
    if (!k.has_index()) continue;
    // The key is refused as soon as it is seen, before any region is laid out.
    if (k.length > kMaxKeyLength) return Status(Code::kKeyElementTooLong);
    keys.push_back(std::move(k));
  }
  return keys;
}

}  // namespace

// Writes the same geometry as the build, with the complete flag set, and flushes so the flag
// reaches the file.
Status MarkIndexComplete(Context& cx, io::FileId nas, uint32_t n, uint16_t element_count) {
  BlockGeometry g = GeometryFor(n);
  IndexHeader h;
  h.record_count = n;
  h.element_count = element_count;
  h.complete = 1;
  h.blocks = static_cast<uint16_t>(g.blocks);
  h.block_length = static_cast<uint16_t>(g.block_length);
  NX_RETURN_IF_ERROR(WriteIndexHeader(cx, nas, h));
  return io::Flush(cx, nas);
}

StatusOr<IndexBuildResult> BuildAllIndexes(Context& cx, const IndexBuildTarget& t) {
  const uint16_t e = static_cast<uint16_t>(t.schema->element_count());
  BlockGeometry g = GeometryFor(t.n);
  IndexHeader h;
  h.record_count = t.n;
  h.element_count = e;
  h.complete = 0;
  h.blocks = static_cast<uint16_t>(g.blocks);
  h.block_length = static_cast<uint16_t>(g.block_length);
  // The header is marked incomplete before the file is cut and rewritten.
  NX_RETURN_IF_ERROR(WriteIndexHeader(cx, t.nas, h));
  NX_RETURN_IF_ERROR(io::Truncate(cx, t.nas, DescriptorTableOffset(t.n)));

  NX_ASSIGN_OR_RETURN(std::vector<KeyInfo> keys, KeysOf(t));
  std::vector<IndexKeyDescriptor> descs;
  // Regions start right after the descriptor table, which has one slot for each of the e elements.
  uint64_t at = DescriptorTableOffset(t.n) + IndexKeyDescriptor::kSize * static_cast<uint64_t>(e);
  for (const KeyInfo& k : keys) {
    IndexKeyDescriptor d;
    d.directory = static_cast<uint32_t>(at);
    // A region is a directory of blocks x (length + 3) bytes, then n x length bytes of values,
    // then the record numbers. With 16 blocks and a 10-byte key, values start 208 bytes after the
    // directory.
    d.values = static_cast<uint32_t>(at + static_cast<uint64_t>(g.blocks) * (k.length + 3));
    d.recnos = static_cast<uint32_t>(d.values + static_cast<uint64_t>(t.n) * k.length);
    if (t.n == 0) d.values = d.recnos = d.directory;  // an empty constant part: empty regions
    at = t.n == 0 ? at : at + RegionSize(t.n, g, k.length);
    // Descriptor offsets are 32-bit, so every region must end below 4 GiB.
    if (at > 0xFFFFFFFFull) return Status(Code::kAssociatorDamaged);
    descs.push_back(d);
  }
  // Every descriptor, zero for the elements that are no keys.
  std::vector<uint8_t> table(IndexKeyDescriptor::kSize * static_cast<size_t>(e), 0);
  // Each key's descriptor goes to the slot of its element number minus 1.
  for (size_t i = 0; i < keys.size(); ++i)
    descs[i].EncodeTo(std::span<uint8_t, IndexKeyDescriptor::kSize>(
        table.data() + IndexKeyDescriptor::kSize * static_cast<size_t>(keys[i].number - 1),
        IndexKeyDescriptor::kSize));
  NX_RETURN_IF_ERROR(io::WriteAt(cx, t.nas, DescriptorTableOffset(t.n), table));
  // With no records no region is written, so the file ends right after the descriptor table.
  if (t.n == 0 && at > DescriptorTableOffset(t.n)) NX_RETURN_IF_ERROR(io::Truncate(cx, t.nas, at));

  IndexBuildResult result;
  // n / 8 + 1 bytes, so the bit of record n fits. For n = 16 that is 3 bytes, and bit 16 falls in
  // byte 2.
  result.denied.assign(t.n / 8 + 1, 0);
  if (t.n > 0) NX_RETURN_IF_ERROR(BuildKeys(cx, t, keys, descs, result));
  else result.keys = static_cast<int>(keys.size());
  return result;
}

StatusOr<BuildSpace> EstimateBuildSpace(const table::TableSchema& schema, uint32_t n,
                                        int only_element) {
  BuildSpace space;
  BlockGeometry g = GeometryFor(n);
  for (size_t e = 1; e <= schema.element_count(); ++e) {
    if (only_element > 0 && static_cast<int>(e) != only_element) continue;
    NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(schema, table::PasswordToken{}, static_cast<int>(e)));
    if (!k.has_index()) continue;
    // Each indexed key adds a descriptor and its full region, and the largest entry sets the merge
    // buffer size.
    space.work_bytes += IndexKeyDescriptor::kSize + RegionSize(n, g, k.length);
    space.largest_entry = std::max(space.largest_entry, k.length + 3);
  }
  return space;
}

StatusOr<IndexBuildResult> BuildOneIndex(Context& cx, const IndexBuildTarget& t, int element) {
  NX_ASSIGN_OR_RETURN(KeyInfo k, GetKeyInfo(*t.schema, t.token, element));
  if (!k.has_index()) return Status(Code::kInvalidKeyNumber);
  if (k.length > kMaxKeyLength) return Status(Code::kKeyElementTooLong);
  BlockGeometry g = GeometryFor(t.n);
  NX_ASSIGN_OR_RETURN(uint64_t end, io::FileSize(cx, t.nas));
  // The new region goes at the end of the file, but never before the end of the descriptor table.
  end = std::max<uint64_t>(end, DescriptorTableOffset(t.n) +
                                    IndexKeyDescriptor::kSize * t.schema->element_count());
  IndexKeyDescriptor d;
  d.directory = static_cast<uint32_t>(end);
  d.values = static_cast<uint32_t>(end + static_cast<uint64_t>(g.blocks) * (k.length + 3));
  d.recnos = static_cast<uint32_t>(d.values + static_cast<uint64_t>(t.n) * k.length);
  if (t.n == 0) d.values = d.recnos = d.directory;
  IndexBuildResult result;
  result.denied.assign(t.n / 8 + 1, 0);
  if (t.n > 0) {
    NX_RETURN_IF_ERROR(BuildKeys(cx, t, {k}, {d}, result));
  } else {
    // BuildKeys is not called for an empty part, so the descriptor is written here.
    NX_RETURN_IF_ERROR(WriteDescriptor(cx, t.nas, t.n, element, d));
    result.keys = 1;
  }
  return result;
}

}  // namespace nx::query
