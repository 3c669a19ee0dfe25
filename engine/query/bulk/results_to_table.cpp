/*
 * Copies a result's rows into a table. The function checks the source and target, builds the
 * element list (with the record-number column in front where needed) and opens the source with the
 * code-page bits. RowSupply then reads the open source in chunks and turns each row into a record
 * of the target through the row callback, or by a plain copy. AddRecords takes the records as one
 * unit, and the source is closed on every path once it has been opened.
 */
#include "engine/query/bulk/results_to_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/query/results/cursor.h"
#include "engine/query/results/result_ops.h"
#include "engine/query/results/result_record.h"
#include "engine/record/record_image.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// The bound on the row buffer. Prepare refuses a row longer than this, and also a row of length 0.
constexpr size_t kChunk = 65536;

// Closes the source at the end, whatever happens.
class SourceOpen {
 public:
  explicit SourceOpen(void* source) : source_(source) {}
  ~SourceOpen() { CloseResult(source_); }
  SourceOpen(const SourceOpen&) = delete;
  SourceOpen& operator=(const SourceOpen&) = delete;

 private:
  void* source_;
};

// The rows of the open source, one by one through the row callback.
class RowSupply : public RecordSupply {
 public:
  RowSupply(Context& cx, void* source, uint32_t row_length, uint32_t skip,
            const table::TableSchema& target, RowFn row, void* user)
      : cx_(cx), source_(source), row_length_(row_length), skip_(skip), target_(target),
        row_(row), user_(user) {}

  Status Prepare() {
    if (row_length_ == 0 || row_length_ > kChunk) return Status(Code::kNoMemory);
    // Keeps whole rows only. For example, a row length of 100 gives 655 rows in 65,500 bytes.
    rows_.resize(kChunk / row_length_ * row_length_);
    return Status::Ok();
  }

  StatusOr<int64_t> Fill(bool, std::span<uint8_t> buffer, const SupplyState& st) override {
    const uint32_t rl = st.record_length;
    size_t placed = 0;
    // Places records only while one more full record of the target's length fits in the buffer.
    // The unused rest is left for the next call.
    while ((placed + 1) * rl <= buffer.size()) {
      if (at_ >= have_) {
        if (ended_) break;
        NX_ASSIGN_OR_RETURN(int32_t got, ReadResult(cx_, source_, rows_.data(),
                                                     static_cast<uint32_t>(rows_.size())));
        at_ = 0;
        // have_ is compared with the offset at_, which moves by row_length_. A read of 0 or less
        // marks the source ended, so later calls place nothing.
        have_ = got > 0 ? static_cast<size_t>(got) : 0;
        if (have_ == 0) {
          ended_ = true;
          break;
        }
      }
      const uint8_t* row = rows_.data() + at_;
      at_ += row_length_;
      std::span<uint8_t> rec = buffer.subspan(placed * rl, rl);
      // Each record starts from the target's empty values, so fields the callback or the copy
      // leaves alone keep them.
      record::FillNullRecord(target_, rec);
      // Skips the record-number column (4 bytes) when it was put in front or came with a
      // whole-record row.
      const uint8_t* past = row + std::min(skip_, row_length_);
      int8_t answer = 1;
      if (row_ != nullptr) {
        answer = static_cast<int8_t>(row_(past, rec.data(), user_));
      } else {
        size_t n = std::min<size_t>(row_length_ - std::min(skip_, row_length_), rl);
        std::memcpy(rec.data(), past, n);
      }
      // Stopping here fails the whole add, so nothing of the copy is written.
      if (answer == 0) return Status(Code::kIoError);  // the caller's stop: -1
      // A skipped row leaves placed unchanged, so the next row reuses the same record slot.
      if (answer < 0) continue;
      ++placed;
    }
    return static_cast<int64_t>(placed * rl);
  }

 private:
  Context& cx_;
  void* source_;
  uint32_t row_length_;
  uint32_t skip_;
  const table::TableSchema& target_;
  RowFn row_;
  void* user_;
  std::vector<uint8_t> rows_;
  size_t at_ = 0, have_ = 0;
  bool ended_ = false;
};

}  // namespace

StatusOr<int32_t> ResultsToTable(Context& cx, void* source, int target, RowFn row, ErrorFn error,
                                 void* user, const uint16_t* list, int count, int check_mode,
                                 int assign_mode, void* stamp, bool coded) {
  // The stamp is cleared first, so every early return leaves it empty.
  if (stamp != nullptr) ResultRecord(stamp).Zero();
  if (source == nullptr) return Status(Code::kInvalidOperandType);
  ResultRecord r(source);
  if (!r.has_content()) return Status(Code::kInvalidOperandType);
  const uint8_t kind = r.kind();
  const bool record_based = kind == kKindRecordSet || kind == kKindRecordList;
  if (coded) {
    if (list == nullptr || count <= 0) return Status(Code::kInvalidOperand);
    if (!record_based && kind != kKindJoin) return Status(Code::kInvalidOperandType);
  }
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, target));
  if (t->read_only) return Status(Code::kNotAllowed);
  // An empty source is never opened. Only the stamp is taken, and the result is 0.
  if (r.count() <= 0) {
    NX_RETURN_IF_ERROR(StampPhoto(cx, target, stamp));
    return 0;
  }

  // The element list, with the record-number column in front where the
  // engine puts it.
  const int width = coded ? 2 : 1;
  std::vector<uint16_t> prepared;
  uint32_t skip = 0;
  if (record_based) {
    if (list == nullptr) {
      skip = 4;
    } else if (count > 0) {
      bool has_zero = false;
      // A list that already names element 0 is kept as given, with skip 0.
      for (int i = 0; i < count; ++i) has_zero = has_zero || list[i * width] == 0;
      prepared.assign(list, list + static_cast<size_t>(count) * width);
      if (!has_zero) {
        // Puts width zeros in front. For example, the coded pairs {1,c},{2,0} become
        // {0,0},{1,c},{2,0}, so the count is 3.
        prepared.insert(prepared.begin(), static_cast<size_t>(width), 0);
        skip = 4;
      }
    }
  } else if (list != nullptr && count > 0) {
    prepared.assign(list, list + static_cast<size_t>(count) * width);
  }
  const uint16_t* open_list = list == nullptr ? nullptr : prepared.data();
  // Without a list, the caller's count is passed through unchanged.
  const int open_count = list == nullptr ? count : static_cast<int>(prepared.size()) / width;

  uint8_t mode = open_mode::kPerColumnHint;
  if (coded) mode |= open_mode::kCoderPairs;
  const bool target_ansi = t->schema.windows_charset;
  // A join's columns come from tables that may keep different code pages:
  // each text column is converted from its own table's code page (below).
  if (kind != kKindJoin && kind != kKindGroupTable) {
    NX_ASSIGN_OR_RETURN(OpenTable * src, table::TableRegistry::Find(cx, r.table()));
    const bool source_ansi = src->schema.windows_charset;
    if (source_ansi && !target_ansi) mode |= open_mode::kAnsiToOem;
    if (!source_ansi && target_ansi) mode |= open_mode::kOemToAnsi;
  }
  NX_RETURN_IF_ERROR(OpenResult(cx, source, mode, open_list, open_count));
  SourceOpen opened(source);
  // Join text is converted toward the target's code page after the open, since its columns come
  // from different tables.
  if (kind == kKindJoin) NX_RETURN_IF_ERROR(DeliverJoinTextIn(source, target_ansi));
  NX_ASSIGN_OR_RETURN(int32_t row_length, RowLength(source));

  RowSupply supply(cx, source, static_cast<uint32_t>(row_length), skip, t->schema, row, user);
  NX_RETURN_IF_ERROR(supply.Prepare());
  AddOptions o;
  o.check_domains = check_mode != 0;
  o.error = error;
  o.user = user;
  // Check mode 2 turns any denied record into a failure of the whole copy. Denied records are
  // always saved.
  o.deny_fails = check_mode == 2;
  o.fresh_values = assign_mode != 0;
  o.save_denied = true;
  o.progress_kind = kProgressOutToTable;
  NX_ASSIGN_OR_RETURN(AddOutcome out, AddRecords(cx, target, r.count(), supply, o));
  NX_RETURN_IF_ERROR(StampPhoto(cx, target, stamp));
  // On success the result is the number of denied records.
  return static_cast<int32_t>(out.denied);
}

}  // namespace nx::query
