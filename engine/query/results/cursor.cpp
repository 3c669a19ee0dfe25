/*
 * Opens a result for row-wise reading and serves the cursor calls on it. OpenResult builds an
 * OpenState and hands it to the record; CloseResult deletes it. For record sets, record lists and
 * joins the state holds a projection of columns; for record sets it also holds a window of the
 * member bitmap. ReadResult turns records or items into rows from the state's position onward and
 * advances that position, while SeekResult moves it by members or by item index. Column
 * descriptions come from the same state, and coded columns go through the ColumnCoding table
 * installed from outside.
 */
#include "engine/query/results/cursor.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/base/byte_order.h"
#include "engine/os/code_page.h"
#include "engine/query/index/key_info.h"
#include "engine/query/results/content.h"
#include "engine/query/results/join_rows.h"
#include "engine/query/results/result_ops.h"
#include "engine/record/record_store.h"
#include "engine/table/table_registry.h"

namespace nx::query {

// For the record-number column the number and the reference are written little-endian by
// recno_form: 3 writes the low 24 bits of the number, -4 the 32-bit reference, and 7 the reference
// then the 24-bit number at offset 4. Any other form writes the 32-bit number.
void CutColumn(const OpenState& s, const Column& c, bool is_recno, uint32_t recno, uint32_t ref,
               const uint8_t* rec, uint8_t* out) {
  if (is_recno) {
    switch (s.recno_form) {
      case 3: StoreLe24(out, recno); break;
      case -4: StoreLe32(out, ref); break;
      case 7: StoreLe32(out, ref); StoreLe24(out + 4, recno); break;
      default: StoreLe32(out, recno); break;
    }
    return;
  }
  std::memcpy(out, rec + c.source, c.width);
  // A join's text_target, set by DeliverJoinTextIn, converts a column only when its own table's
  // code page differs from the target. Without a target the mode bits apply to every text column
  // alike, with ANSI->OEM winning when both bits are set.
  if (c.text && s.text_target >= 0) {
    const bool target_ansi = s.text_target != 0;
    if (c.ansi_source && !target_ansi)
      os::AnsiToOemInPlace(reinterpret_cast<char*>(out), c.width);
    else if (!c.ansi_source && target_ansi)
      os::OemToAnsiInPlace(reinterpret_cast<char*>(out), c.width);
  } else if (c.text) {
    if (s.mode & open_mode::kAnsiToOem)
      os::AnsiToOemInPlace(reinterpret_cast<char*>(out), c.width);
    else if (s.mode & open_mode::kOemToAnsi)
      os::OemToAnsiInPlace(reinterpret_cast<char*>(out), c.width);
  }
}

namespace {

// Limits checked by ProjectionFor, and the byte size of the reference batches ReadResult reads at
// a time.
constexpr int kMaxListEntries = 4095;
constexpr uint32_t kMaxRow = 2000000;
constexpr uint32_t kBatchBytes = 65536;

// Null until InstallColumnCoding is called; until then any coded column fails with
// kInvalidCoderHandle.
const ColumnCoding* g_coding = nullptr;

// Appends the columns of a record set or record list row to s.columns and sets row_length, each
// column's row offset being the running total of the earlier widths. Example: list {0, 2} with no
// record-number bits and field 2 of width 10 gives the record-number column at 0 (4 bytes), then
// the field at 4, for a row length of 14. On error the partly filled state is dropped, because
// OpenResult releases it only on success.
Status ProjectionFor(Context& cx, OpenState& s, uint8_t mode, const uint16_t* list, int count) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, s.table));
  const auto& fields = t->schema.fields;
  // Only one record-number form is taken: the reference bit outranks the 24-bit bit, which in turn
  // outranks the both bit.
  int form = 4;
  if (mode & open_mode::kRecnoReference) form = -4;
  else if (mode & open_mode::kRecno24) form = 3;
  else if (mode & open_mode::kRecnoBoth) form = 7;
  const bool pairs = (mode & open_mode::kCoderPairs) != 0;
  uint64_t at = 0;
  auto add_recno = [&]() {
    Column c;
    c.element = 0;
    c.type = 7;
    // The reference form is 4 bytes wide; the other forms are as wide as their form number (3, 4
    // or 7).
    c.width = form < 0 ? 4u : static_cast<uint32_t>(form);
    c.offset = static_cast<uint32_t>(at);
    at += c.width;
    s.columns.push_back(c);
    s.recno_form = form;
  };
  auto add_field = [&](size_t i) {
    Column c;
    // Element numbers are 1-based field numbers, so 0 stays free for the record-number column.
    c.element = static_cast<int>(i + 1);
    c.type = static_cast<int>(fields[i].type);
    c.source = fields[i].offset;
    c.width = fields[i].width;
    c.offset = static_cast<uint32_t>(at);
    c.text = fields[i].type == table::ElementType::kChar;
    at += c.width;
    s.columns.push_back(c);
  };
  if (list != nullptr) {
    if (count <= 0) return Status(Code::kInvalidOperand);
    if (count > kMaxListEntries) return Status(Code::kTooManyFields);
    for (int i = 0; i < count; ++i) {
      // With kCoderPairs the list holds (element, coder) pairs, so 2 * count entries are read.
      // Elements may repeat, and each repeat gives its own column.
      int n = pairs ? list[2 * i] : list[i];
      int coder = pairs ? list[2 * i + 1] : 0;
      // n comes from a uint16_t and is never negative; n equal to the field count names the last
      // field.
      if (static_cast<size_t>(n) > fields.size()) return Status(Code::kInvalidKeyNumber);
      if (n == 0) {
        if (coder != 0) return Status(Code::kPhysicalNotCodable);
        add_recno();
      } else if (coder != 0) {
        if (g_coding == nullptr) return Status(Code::kInvalidCoderHandle);
        NX_ASSIGN_OR_RETURN(uint32_t width, g_coding->expansion_length(cx, coder));
        add_field(static_cast<size_t>(n - 1));
        Column& c = s.columns.back();
        // The column keeps reading the field's own bytes (value_width) but takes the expansion's
        // width in the row, so the running offset is corrected by the difference.
        at = at - c.width + width;
        c.value_width = c.width;
        c.width = width;
        c.coder = coder;
        c.text = false;  // the expansion is delivered as the coder holds it
      } else {
        add_field(static_cast<size_t>(n - 1));
      }
    }
  } else {
    // Without a list every field is delivered in table order, preceded by the record-number column
    // unless kNoRecnoColumn is set.
    if (!(mode & open_mode::kNoRecnoColumn)) {
      form = 4;
      if (mode & open_mode::kRecnoReference) form = -4;
      else if (mode & open_mode::kRecno24) form = 3;
      else if (mode & open_mode::kRecnoBoth) form = 7;
      add_recno();
    }
    for (size_t i = 0; i < fields.size(); ++i) add_field(i);
  }
  // The total is checked only after all columns are added; at is 64-bit, so the sum cannot wrap
  // before the check.
  if (at > kMaxRow) return Status(Code::kRecordTooLong);
  s.row_length = static_cast<uint32_t>(at);
  return Status::Ok();
}

// Cuts one record into a row.
void CutRow(Context& cx, const OpenState& s, uint32_t recno, uint32_t ref, const uint8_t* rec,
            uint8_t* row) {
  // Coded columns expand value_width source bytes into width row bytes. Every other column goes
  // through CutColumn, with element 0 marking the record-number column.
  for (const Column& c : s.columns) {
    uint8_t* out = row + c.offset;
    if (c.coder != 0) {
      g_coding->expand(cx, c.coder, std::span<const uint8_t>(rec + c.source, c.value_width),
                       std::span<uint8_t>(out, c.width));
      continue;
    }
    CutColumn(s, c, c.element == 0, recno, ref, rec, out);
  }
}

// Copies the stamp's highest record number and its log entries into the snapshot the batch reader
// is opened with.
record::LogSnapshot SnapshotOf(const SabStamp& st) {
  record::LogSnapshot snap;
  snap.highest = st.highest;
  snap.entries = st.entries();
  return snap;
}

}  // namespace

// NextSetBit's negative "none" becomes 0, which can never be a member because record numbers start
// at 1.
uint32_t NextMember(const std::vector<uint8_t>& bm, uint64_t r) {
  const int64_t found = NextSetBit(bm, r);
  return found < 0 ? 0 : static_cast<uint32_t>(found);
}

// A found bit 0 also maps to 0, so record 0 is never reported as a member.
uint32_t PrevMember(const std::vector<uint8_t>& bm, int64_t r) {
  const int64_t found = PrevSetBit(bm, r);
  return found > 0 ? static_cast<uint32_t>(found) : 0;
}

void RefreshMembers(OpenState& s, std::span<const uint8_t> bitmap, int64_t count) {
  s.members.AssignWhole(bitmap);
  RefreshPositions(s, count);
}

// Next starts at 1, so record 0 is skipped. The position may sit one past the last member, which
// means the end. Example: with members 5 and 9, pos 2 becomes 5 and pos 12 becomes 10.
void RefreshPositions(OpenState& s, int64_t count) {
  if (count <= 0) {
    s.first = s.last = 0;
    s.pos = 0;
    return;
  }
  s.first = s.members.Next(1);
  s.last = s.members.Prev(INT64_MAX);
  s.pos = std::clamp<int64_t>(s.pos, s.first, static_cast<int64_t>(s.last) + 1);
}

StatusOr<std::unique_ptr<OpenState>> CloneOpenState(const OpenState& s) {
  return std::make_unique<OpenState>(s);
}

// Only the pointer is kept, so the table it points to must stay valid for as long as cursors may
// use coded columns.
void InstallColumnCoding(const ColumnCoding* coding) { g_coding = coding; }
const ColumnCoding* InstalledColumnCoding() { return g_coding; }

Status DeliverJoinTextIn(void* record, bool ansi) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  OpenState* s = ResultRecord(record).open();
  if (s == nullptr) return Status(Code::kResultsNotOpened);
  if (s->kind != kKindJoin) return Status(Code::kInvalidOperandType);
  // Only the target is recorded here; CutColumn applies it each time a row is cut.
  s->text_target = ansi ? 1 : 0;
  return Status::Ok();
}

// The state is built in a unique_ptr and given to the record only at the end, so any failed step
// leaves the record unopened.
Status OpenResult(Context& cx, void* record, uint8_t mode, const uint16_t* list, int count) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  if (!r.has_content()) return Status(Code::kSabNotResults);
  if (r.open() != nullptr) return Status(Code::kResultsAlreadyOpened);
  auto s = std::make_unique<OpenState>();
  s->kind = r.kind();
  s->mode = mode;
  s->table = r.table();
  s->stamp = r.stamp();
  // A list names its columns itself, so the no-record-number bit is dropped from the stored mode.
  if (list != nullptr) s->mode = static_cast<uint8_t>(s->mode & ~open_mode::kNoRecnoColumn);
  NX_ASSIGN_OR_RETURN(s->item_length, ItemLength(cx, r));
  if (r.kind() == kKindRecordSet || r.kind() == kKindRecordList) {
    NX_RETURN_IF_ERROR(ProjectionFor(cx, *s, s->mode, list, count));
  } else if (r.kind() == kKindJoin) {
    std::vector<int> handles;
    // At most 64 joined table handles are passed on, and a negative table count passes none.
    for (int i = 0; i < std::clamp(r.join_tables(), 0, 64); ++i) handles.push_back(r.join_table(i));
    NX_RETURN_IF_ERROR(JoinProjection(cx, *s, handles, s->mode, list, count));
  } else {
    // Other kinds deliver their raw items, so a row is one item.
    s->row_length = s->item_length;
  }
  if (r.kind() == kKindRecordSet) {
    const SabContent* c = r.storage() == kStorageMemory ? r.memory() : nullptr;
    if (c != nullptr && c->members) {
      // Where the members lie is known: only their bytes are copied.
      const MemberSummary& m = *c->members;
      // Only the bytes holding members are copied, from the first member's byte (first / 8) up to
      // the bound last / 8 + 1. Example: first 17 and last 40 copy bytes 2 to 5. An empty set
      // passes 0 as the bound.
      s->members.Assign(c->bytes, m.first / 8, m.count == 0 ? 0 : size_t{m.last} / 8 + 1);
      RefreshPositions(*s, r.count());
    } else if (c != nullptr) {
      RefreshMembers(*s, c->bytes, r.count());
    } else {
      // A bitmap kept in a file is loaded whole, once, here.
      NX_ASSIGN_OR_RETURN(std::vector<uint8_t> bm, LoadContent(cx, r));
      RefreshMembers(*s, bm, r.count());
    }
    // Reading starts at the first member.
    s->pos = s->first;
  }
  // From here the record owns the raw state, and CloseResult deletes it.
  r.set_open(s.release());
  return Status::Ok();
}

void CloseResult(void* record) {
  if (record == nullptr) return;
  ResultRecord r(record);
  delete r.open();
  r.set_open(nullptr);
}

StatusOr<int32_t> ReadResult(Context& cx, void* record, void* buffer, uint32_t size) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  OpenState* s = r.open();
  if (s == nullptr) return Status(Code::kResultsNotOpened);
  if (buffer == nullptr) return Status(Code::kInvalidOperand);
  if (!r.has_content()) return Status(Code::kSabNotResults);
  if (s->row_length == 0) return 0;
  // A buffer shorter than one row reads nothing. Rows are also capped at the result's count,
  // whatever the position.
  uint64_t rows = size / s->row_length;
  rows = std::min<uint64_t>(rows, static_cast<uint64_t>(std::max(0, r.count())));
  if (rows == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);

  if (s->kind == kKindRecordSet || s->kind == kKindRecordList) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, s->table));
    const uint32_t rec_len = t->schema.record_length;
    const record::LogSnapshot snap = SnapshotOf(s->stamp);
    // Four extra bytes are needed because a read by handle returns the record number ahead of the
    // record; the number is shifted off below.
    std::vector<uint8_t> rec(rec_len + 4);
    // The table's log is brought up to date once for all the rows of this call.
    std::unique_ptr<record::RecordBatchReader> reader;
    // The batch: (position in the output, record number or reference).
    std::vector<std::pair<uint32_t, uint32_t>> batch;
    // 16,384 entries per batch, that is, 65,536 bytes of 4-byte references.
    const uint64_t per_batch = std::max<uint64_t>(1, kBatchBytes / 4);
    uint64_t placed = 0;
    while (placed < rows) {
      batch.clear();
      if (s->kind == kKindRecordSet) {
        // Walks the members from the position (at least 1) up to last. The position ends one past
        // the last member taken, or at last + 1 when the members run out.
        uint64_t r0 = static_cast<uint64_t>(std::max<int64_t>(s->pos, 1));
        while (batch.size() < per_batch && placed + batch.size() < rows) {
          if (s->last == 0 || r0 > s->last) break;
          uint32_t m = s->members.Next(r0);
          if (m == 0 || m > s->last) {
            r0 = static_cast<uint64_t>(s->last) + 1;
            break;
          }
          batch.emplace_back(static_cast<uint32_t>(placed + batch.size()), m);
          r0 = static_cast<uint64_t>(m) + 1;
        }
        s->pos = static_cast<int64_t>(r0);
      } else {
        // Record list items are 4-byte references read from the content at pos * 4, and take is
        // limited by the items left after pos.
        uint64_t count = static_cast<uint64_t>(std::max(0, r.count()));
        uint64_t take = std::min<uint64_t>({per_batch, rows - placed,
                                            count > static_cast<uint64_t>(s->pos)
                                                ? count - static_cast<uint64_t>(s->pos) : 0});
        std::vector<uint8_t> refs(take * 4);
        NX_RETURN_IF_ERROR(ReadContent(cx, r, static_cast<uint64_t>(s->pos) * 4, refs));
        for (uint64_t i = 0; i < take; ++i)
          batch.emplace_back(static_cast<uint32_t>(placed + i), LoadLe32(refs.data() + 4 * i));
        s->pos += static_cast<int64_t>(take);
        // Read in file order; rows go back in list order.
        std::sort(batch.begin(), batch.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
      }
      // When no members or references are left, placed stays below rows and the bytes placed so
      // far are returned.
      if (batch.empty()) break;
      for (const auto& [at, id] : batch) {
        uint32_t recno = id, ref = id;
        // Entries carrying kDiffMark are read by handle, and the record's number comes from the
        // first four bytes returned.
        if (id & kDiffMark) {
          NX_RETURN_IF_ERROR(record::ReadRecordByHandle(cx, s->table, id, rec));
          recno = LoadLe32(rec.data());
          std::memmove(rec.data(), rec.data() + 4, rec_len);
        } else {
          // The batch reader is opened lazily, once per call, with the result's snapshot.
          if (reader == nullptr) {
            NX_ASSIGN_OR_RETURN(reader, record::RecordBatchReader::Open(cx, s->table, &snap));
          }
          uint32_t handle = 0;
          NX_RETURN_IF_ERROR(reader->Read(id, std::span<uint8_t>(rec.data(), rec_len), &handle));
          // Only the reference forms need the handle the reader gives back.
          if (s->recno_form == -4 || s->recno_form == 7) ref = handle;
        }
        // at keeps each row in its list position even though the batch was sorted by id.
        CutRow(cx, *s, recno, ref, rec.data(), out + static_cast<uint64_t>(at) * s->row_length);
      }
      placed += batch.size();
    }
    return static_cast<int32_t>(placed * s->row_length);
  }

  if (s->kind == kKindJoin) {
    // Rows in batches of at most 65,536 bytes of references.
    const uint64_t count = static_cast<uint64_t>(std::max(0, r.count()));
    // Join items are references of item_length bytes, and a batch takes at least one item even
    // when an item exceeds 65,536 bytes.
    const uint64_t per_batch = std::max<uint64_t>(1, kBatchBytes / s->item_length);
    uint64_t placed = 0;
    std::vector<uint8_t> refs;
    while (placed < rows) {
      // A negative position reads from item 0.
      const uint64_t at = static_cast<uint64_t>(std::max<int64_t>(0, s->pos));
      const uint64_t take = std::min<uint64_t>({per_batch, rows - placed, count > at ? count - at : 0});
      if (take == 0) break;
      refs.resize(take * s->item_length);
      NX_RETURN_IF_ERROR(ReadContent(cx, r, at * s->item_length, refs));
      NX_RETURN_IF_ERROR(CutJoinRows(cx, *s, refs, take, out + placed * s->row_length));
      s->pos = static_cast<int64_t>(at + take);
      placed += take;
    }
    return static_cast<int32_t>(placed * s->row_length);
  }

  // Raw items.
  uint64_t count = static_cast<uint64_t>(std::max(0, r.count()));
  uint64_t at = static_cast<uint64_t>(std::max<int64_t>(0, s->pos));
  // Raw items are copied straight into the buffer, bounded by rows and by the items left after the
  // position.
  uint64_t take = std::min<uint64_t>(rows, count > at ? count - at : 0);
  if (take == 0) return 0;
  std::span<uint8_t> dst(out, take * s->item_length);
  NX_RETURN_IF_ERROR(ReadContent(cx, r, at * s->item_length, dst));
  // Value lists and histograms convert only text keys, and only the first k->length bytes of each
  // item. When the key info cannot be had, the items stay unconverted.
  if ((s->kind == kKindValueList || s->kind == kKindHistogram) &&
      (s->mode & (open_mode::kAnsiToOem | open_mode::kOemToAnsi))) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, s->table));
    auto k = GetKeyInfo(t->schema, t->crypto_token, r.key());
    if (k.ok() && k->is_text()) {
      for (uint64_t i = 0; i < take; ++i) {
        char* v = reinterpret_cast<char*>(dst.data() + i * s->item_length);
        if (s->mode & open_mode::kAnsiToOem) os::AnsiToOemInPlace(v, k->length);
        else os::OemToAnsiInPlace(v, k->length);
      }
    }
  }
  s->pos = static_cast<int64_t>(at + take);
  return static_cast<int32_t>(take * s->item_length);
}

// Returns and stores the new position. The low two bits of mode pick the base. kSeekLowBase forces
// the lowest position, and kSeekToHighest lets a record set reach the stamp's highest record
// number instead of its last member.
StatusOr<int32_t> SeekResult(Context&, void* record, int32_t offset, int mode) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  OpenState* s = r.open();
  if (s == nullptr) return Status(Code::kResultsNotOpened);
  const int base_mode = mode & 3;
  if (base_mode == kSeekRec && s->kind != kKindRecordSet) return Status(Code::kInvalidOperandType);
  if (r.count() <= 0) return 0;
  const int64_t k = offset;

  if (s->kind == kKindRecordSet) {
    const bool to_highest = (mode & kSeekToHighest) != 0;
    const int64_t low = s->first;
    const int64_t high = to_highest ? static_cast<int64_t>(s->stamp.highest) : s->last;
    const int64_t start = std::clamp<int64_t>(s->pos, low, high);
    int64_t base = base_mode == kSeekSet ? low : base_mode == kSeekEnd ? high : start;
    if (mode & kSeekLowBase) base = low;
    // kSeekRec moves to the first member at or after the clamped offset, or to high when no member
    // lies in range.
    if (base_mode == kSeekRec && !(mode & kSeekLowBase)) {
      int64_t want = std::clamp<int64_t>(k, low, high);
      uint32_t m = s->members.Next(static_cast<uint64_t>(want));
      int64_t p = (m == 0 || m > high) ? high : m;
      s->pos = p;
      return static_cast<int32_t>(p);
    }
    if (k == 0) {
      s->pos = base;
      return static_cast<int32_t>(base);
    }
    // Steps count the members visited, starting with the base itself when it is a member. Example:
    // with members 5 and 9 and kSeekCur at 5, offset 1 takes two steps, Next(5) = 5 then Next(6) =
    // 9, so the position becomes 9. From 6, which is no member, one step is taken and also reaches
    // 9.
    int64_t steps = to_highest ? (k < 0 ? -k : k) : (k < 0 ? -k : k) + 1;
    if (!to_highest && base_mode == kSeekCur && !s->members.Test(static_cast<uint64_t>(base)))
      --steps;
    int64_t p = base;
    if (steps <= 0) {
      s->pos = p;
      return static_cast<int32_t>(p);
    }
    if (k > 0) {
      uint64_t cur = static_cast<uint64_t>(base);
      // Running past the last member in range ends at high.
      for (int64_t i = 0; i < steps; ++i) {
        uint32_t m = s->members.Next(cur);
        if (m == 0 || m > high) {
          p = high;
          break;
        }
        p = m;
        cur = static_cast<uint64_t>(m) + 1;
      }
    } else {
      int64_t cur = base;
      // Backward steps mirror the forward ones and stop at low.
      for (int64_t i = 0; i < steps; ++i) {
        uint32_t m = s->members.Prev(cur);
        if (m == 0 || m < low) {
          p = low;
          break;
        }
        p = m;
        cur = static_cast<int64_t>(m) - 1;
      }
    }
    s->pos = p;
    return static_cast<int32_t>(p);
  }

  // Other kinds clamp the index to 0 .. count - 1. Example: with count 10, position 3, kSeekCur
  // and offset -5, the position becomes 0.
  const int64_t high = static_cast<int64_t>(r.count()) - 1;
  const int64_t start = std::clamp<int64_t>(s->pos, 0, high);
  int64_t base = base_mode == kSeekSet ? 0 : base_mode == kSeekEnd ? high : start;
  if (mode & kSeekLowBase) base = 0;
  int64_t p = std::clamp<int64_t>(base + k, 0, high);
  s->pos = p;
  return static_cast<int32_t>(p);
}

StatusOr<int32_t> RowLength(void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  OpenState* s = ResultRecord(record).open();
  if (s == nullptr) return Status(Code::kResultsNotOpened);
  return static_cast<int32_t>(s->row_length);
}

namespace {

// Column descriptions exist only for the projected kinds.
StatusOr<OpenState*> ProjectedState(void* record) {
  if (record == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord r(record);
  OpenState* s = r.open();
  if (s == nullptr) return Status(Code::kResultsNotOpened);
  if (!r.has_content()) return Status(Code::kSabNotResults);
  if (r.kind() != kKindRecordSet && r.kind() != kKindRecordList && r.kind() != kKindJoin)
    return Status(Code::kInvalidOperandType);
  return s;
}

}  // namespace

StatusOr<int32_t> ColumnCount(void* record) {
  NX_ASSIGN_OR_RETURN(OpenState * s, ProjectedState(record));
  return static_cast<int32_t>(s->columns.size());
}

// opel must hold 14 bytes per column. Entries go out in row-offset order, with ties keeping
// projection order, each holding type, element, width, row offset and coder, little-endian.
Status ColumnParams(void* record, uint8_t* opel) {
  NX_ASSIGN_OR_RETURN(OpenState * s, ProjectedState(record));
  if (opel == nullptr) return Status(Code::kInvalidOperand);
  std::vector<const Column*> sorted;
  for (const Column& c : s->columns) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Column* a, const Column* b) { return a->offset < b->offset; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    uint8_t* e = opel + 14 * i;
    StoreLe16(e, static_cast<uint16_t>(sorted[i]->type));
    StoreLe16(e + 2, static_cast<uint16_t>(sorted[i]->element));
    StoreLe32(e + 4, sorted[i]->width);
    StoreLe32(e + 8, sorted[i]->offset);
    StoreLe16(e + 12, static_cast<uint16_t>(sorted[i]->coder));
  }
  return Status::Ok();
}

}  // namespace nx::query
