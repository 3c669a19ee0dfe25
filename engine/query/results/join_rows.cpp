/*
 * Builds a join's projection into an OpenState and turns the stored references of each row into
 * delivered rows. JoinProjection runs first: it numbers the elements of every table, picks columns
 * from an element list or takes them all, and lays each column out at a running byte offset, which
 * ends as row_length. CutJoinRows later walks the references table by table and sorts each table's
 * references. It reads each distinct record once through ReadJoinedRecord, and CutJoinColumns
 * copies or expands that table's columns into every row that refers to it. The cutting functions
 * read only what JoinProjection stored: columns, join_handles, row_length and recno_form.
 */
#include "engine/query/results/join_rows.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/query/results/result_record.h"
#include "engine/record/record_store.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// A list with more entries than this gives kTooManyFields before any column is added.
constexpr int kMaxListEntries = 4095;
// Largest row length in bytes, checked as columns are added and once more at the end.
constexpr uint64_t kMaxRow = 2000000;

// The bits are tested in this order, so the reference bit wins over the other two. A negative form
// still lays out a 4-byte column (see add below); any other form is the column's width, so
// kRecno24 gives 3 bytes.
int RecnoForm(uint8_t mode) {
  if (mode & open_mode::kRecnoReference) return -4;
  if (mode & open_mode::kRecno24) return 3;
  if (mode & open_mode::kRecnoBoth) return 7;
  return 4;
}

}  // namespace

Status JoinProjection(Context& cx, OpenState& s, const std::vector<int>& handles, uint8_t mode,
                      const uint16_t* list, int count) {
  std::vector<const table::TableSchema*> schemas;
  std::vector<int> base;  // the element number of each table's record-number column
  int next = 0;
  // Each table takes its field count plus one numbers, starting at next. For two tables of 3 and 2
  // fields, base becomes {0, 4} and next ends at 7, so the valid numbers are 0 to 6.
  for (int h : handles) {
    NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, h));
    schemas.push_back(&t->schema);
    base.push_back(next);
    next += static_cast<int>(t->schema.fields.size()) + 1;
  }
  s.join_handles = handles;
  s.recno_form = RecnoForm(mode);
  const bool pairs = (mode & open_mode::kCoderPairs) != 0;
  // at is the running row offset; it is 64-bit so the length checks can see sums beyond 32 bits,
  // and each stored offset is clamped to UINT32_MAX.
  uint64_t at = 0;
  // Appends one column of table pos: local 0 is the record-number column, and local k is field
  // k-1, whose source offset and width come from the schema.
  auto add = [&](int pos, int local) {
    Column c;
    c.table_pos = pos;
    c.element = base[static_cast<size_t>(pos)] + local;
    c.offset = static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX));
    if (local == 0) {
      c.recno = true;
      c.type = 7;
      c.width = s.recno_form < 0 ? 4u : static_cast<uint32_t>(s.recno_form);
    } else {
      const auto& f = schemas[static_cast<size_t>(pos)]->fields[static_cast<size_t>(local - 1)];
      c.type = static_cast<int>(f.type);
      c.source = f.offset;
      c.width = f.width;
      c.text = f.type == table::ElementType::kChar;
      c.ansi_source = schemas[static_cast<size_t>(pos)]->windows_charset;
    }
    at += c.width;
    s.columns.push_back(c);
  };
  if (list != nullptr) {
    if (count <= 0) return Status(Code::kInvalidOperand);
    if (count > kMaxListEntries) return Status(Code::kTooManyFields);
    for (int i = 0; i < count; ++i) {
      // With coder pairs, entry i is list[2i] with its coder in list[2i+1]; without them every
      // entry is an element and no coder applies.
      int n = pairs ? list[2 * i] : list[i];
      int coder = pairs ? list[2 * i + 1] : 0;
      // n comes from a 16-bit unsigned entry, so only the upper bound needs checking.
      if (n >= next) return Status(Code::kInvalidKeyNumber);
      // upper_bound finds the first base above n, and the table before it owns n. With base {0,
      // 4}, n = 5 gives pos 1 and local 1, the second table's first field.
      size_t pos = static_cast<size_t>(std::upper_bound(base.begin(), base.end(), n) - base.begin()) - 1;
      int local = n - base[pos];
      if (coder != 0 && local == 0) return Status(Code::kPhysicalNotCodable);
      if (coder != 0) {
        const ColumnCoding* coding = InstalledColumnCoding();
        if (coding == nullptr) return Status(Code::kInvalidCoderHandle);
        // The column is added at the field's own width and then resized to the expansion: at is
        // rewound by the old width and advanced by the new one, and value_width keeps the source
        // width that expand reads later.
        NX_ASSIGN_OR_RETURN(uint32_t width, coding->expansion_length(cx, coder));
        add(static_cast<int>(pos), local);
        Column& c = s.columns.back();
        at = at - c.width + width;
        c.value_width = c.width;
        c.width = width;
        c.coder = coder;
        c.text = false;  // the expansion is delivered as the coder holds it
      } else {
        add(static_cast<int>(pos), local);
      }
      // Checked per entry, so a long list stops at the first entry that overflows.
      if (at > kMaxRow) return Status(Code::kRecordTooLong);
    }
  } else {
    // Without a list, each table in join order gives its record-number column unless
    // kNoRecnoColumn is set, then all of its fields.
    for (size_t pos = 0; pos < handles.size(); ++pos) {
      if (!(mode & open_mode::kNoRecnoColumn)) add(static_cast<int>(pos), 0);
      for (size_t f = 0; f < schemas[pos]->fields.size(); ++f) {
        add(static_cast<int>(pos), static_cast<int>(f + 1));
        if (at > kMaxRow) return Status(Code::kRecordTooLong);
      }
    }
  }
  // Also covers a table whose only column is its record-number column, which the inner check does
  // not reach.
  if (at > kMaxRow) return Status(Code::kRecordTooLong);
  s.row_length = static_cast<uint32_t>(at);
  return Status::Ok();
}

// The buffer gets 4 spare bytes because a read by handle leaves a 4-byte record number ahead of
// the image. That number is loaded and the image is moved down before the buffer is cut to the
// record length.
Status ReadJoinedRecord(Context& cx, int handle, uint32_t ref, std::vector<uint8_t>& record,
                        uint32_t& recno) {
  NX_ASSIGN_OR_RETURN(uint32_t len, record::RecordLength(cx, handle));
  record.assign(len + 4, 0);
  if (ref == 0) {
    recno = 0;
    NX_RETURN_IF_ERROR(record::NullRecord(cx, handle, std::span<uint8_t>(record.data(), len)));
  } else if (ref & kDiffMark) {
    NX_RETURN_IF_ERROR(record::ReadRecordByHandle(cx, handle, ref, record));
    recno = LoadLe32(record.data());
    std::memmove(record.data(), record.data() + 4, len);
  } else {
    recno = ref;
    NX_RETURN_IF_ERROR(
        record::ReadRecord(cx, handle, ref, nullptr, std::span<uint8_t>(record.data(), len)));
  }
  record.resize(len);
  return Status::Ok();
}

// Columns of other tables are skipped. A coded column expands value_width source bytes into width
// row bytes; any other column goes through CutColumn with the row's record number and reference.
void CutJoinColumns(Context& cx, const OpenState& s, int pos, uint32_t recno, uint32_t ref,
                    const uint8_t* record, uint8_t* row) {
  for (const Column& c : s.columns) {
    if (c.table_pos != pos) continue;
    if (c.coder != 0) {
      // The coder is gone since the open: the expansion is blank.
      if (const ColumnCoding* coding = InstalledColumnCoding(); coding != nullptr)
        coding->expand(cx, c.coder, std::span<const uint8_t>(record + c.source, c.value_width),
                       std::span<uint8_t>(row + c.offset, c.width));
      else
        std::memset(row + c.offset, ' ', c.width);
      continue;
    }
    CutColumn(s, c, c.recno, recno, ref, record, row + c.offset);
  }
}

// refs is row-major: row i's reference for table pos sits at byte (i*tables+pos)*4. used marks
// tables that have any column, and fields marks those needing record bytes beyond the record
// number.
Status CutJoinRows(Context& cx, const OpenState& s, std::span<const uint8_t> refs, uint64_t n,
                   uint8_t* out) {
  const size_t tables = s.join_handles.size();
  std::vector<bool> used(tables, false), fields(tables, false);
  for (const Column& c : s.columns) {
    used[static_cast<size_t>(c.table_pos)] = true;
    if (!c.recno) fields[static_cast<size_t>(c.table_pos)] = true;
  }
  std::vector<std::pair<uint32_t, uint64_t>> batch;  // (reference, row)
  std::vector<uint8_t> record;
  for (size_t pos = 0; pos < tables; ++pos) {
    if (!used[pos]) continue;
    batch.clear();
    for (uint64_t i = 0; i < n; ++i) batch.emplace_back(LoadLe32(refs.data() + (i * tables + pos) * 4), i);
    // The data file is read forward; a record referred to by several rows is read once.
    std::sort(batch.begin(), batch.end());
    uint32_t recno = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      const uint32_t ref = batch[i].first;
      // Sorting puts equal references next to each other, so the record and recno from the
      // previous iteration still apply.
      if (i > 0 && ref == batch[i - 1].first) {
        // The same record as the row before.
      } else if (fields[pos]) {
        // Tables with only record-number columns need no record bytes: a plain reference is the
        // number itself, and a log-marked one is resolved through RecnoFromHandle.
        NX_RETURN_IF_ERROR(ReadJoinedRecord(cx, s.join_handles[pos], ref, record, recno));
      } else if (ref & kDiffMark) {
        // Only the record-number column: no record needs reading.
        NX_ASSIGN_OR_RETURN(recno, record::RecnoFromHandle(cx, s.join_handles[pos], ref));
      } else {
        recno = ref;
      }
      // batch[i].second is the original row index, so each row is written in its own place even
      // though references are visited in sorted order.
      CutJoinColumns(cx, s, static_cast<int>(pos), recno, batch[i].first, record.data(),
                     out + batch[i].second * s.row_length);
    }
  }
  return Status::Ok();
}

}  // namespace nx::query
