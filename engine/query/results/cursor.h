#pragma once
// The open state of a result (NXOPENRESULTS .. NXCLOSERESULTS) and the
// cursor operations on it: opening with a projection, reading rows, seeking,
// and the column descriptions of the rows.
//
// Rows of record sets and record lists: the projection's columns in list
// order (without a list: the record-number column, unless mode bit 1 leaves
// it out, then every field in table order). The record-number column takes
// 4 bytes (record number, or with mode bit 4 the record reference), 3 bytes
// (bit 8: 24-bit record number) or 7 bytes (bit 16: reference then 24-bit
// number). Text columns are converted ANSI->OEM (bit 64) or OEM->ANSI (bit
// 128). Rows of the other kinds are their raw items.
//
// Positions: a record set's position is a record number (the next read
// starts at the first member at or after it); any other kind's is an item
// index.
//
// Outcomes: -3 closed, -4 no content, -8 already open, -5 bad list count or
// buffer, -64 more than 4,095 list entries, -20 an element above the field
// count, -79 the record-number column with a coder, -63 a row longer than
// 2,000,000 bytes, -73 a coder handle (coded columns are not available).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/query/results/result_record.h"
#include "engine/query/search/member_bits.h"
#include "engine/table/element_types.h"

namespace nx::query {

namespace open_mode {
inline constexpr uint8_t kPerColumnHint = 1;
inline constexpr uint8_t kNoRecnoColumn = 2;
inline constexpr uint8_t kRecnoReference = 4;
inline constexpr uint8_t kRecno24 = 8;
inline constexpr uint8_t kRecnoBoth = 16;
inline constexpr uint8_t kCoderPairs = 32;
inline constexpr uint8_t kAnsiToOem = 64;
inline constexpr uint8_t kOemToAnsi = 128;
}  // namespace open_mode

enum SeekMode : int { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2, kSeekRec = 3 };
inline constexpr int kSeekLowBase = 4, kSeekToHighest = 128;

// Translation of coded columns (open mode 32): the coder module installs it
// when it loads its first coder, so the cursor translates without depending
// on that module. Without it every coder handle gives -73.
struct ColumnCoding {
  // The expansion length of coder |handle|, or -73 for an unknown handle.
  StatusOr<uint32_t> (*expansion_length)(Context& cx, int handle);
  // Writes the expansion of |value| into |out| (blanks when it is no code of
  // the coder, or the coder is gone).
  void (*expand)(Context& cx, int handle, std::span<const uint8_t> value, std::span<uint8_t> out);
};
void InstallColumnCoding(const ColumnCoding* coding);
// The installed translation, or null before the first coder is loaded.
const ColumnCoding* InstalledColumnCoding();

struct Column {
  int element = 0;         // 0: the record-number column
  int type = 0;            // element type; 7 for the record-number column
  uint32_t source = 0;     // offset in the record (fields)
  uint32_t width = 0;      // bytes in the row
  uint32_t offset = 0;     // offset in the row
  bool text = false;       // a char field: code-page conversion applies
  int table_pos = 0;       // joins: the position of the column's table
  bool ansi_source = false;  // joins: the column's table keeps its text in the ANSI code page
  bool recno = false;      // joins: the column is its table's record-number column
  int coder = 0;           // coder handle translating the column, 0 for none
  uint32_t value_width = 0;  // coded columns: the field's own width
};

struct OpenState {
  uint8_t kind = 0;
  uint8_t mode = 0;
  int table = -1;
  uint32_t row_length = 0;
  uint32_t item_length = 0;
  SabStamp stamp;
  // Record sets: members (a window of the bitmap that holds every member:
  // opening copies only the bytes from the first member to the last) and
  // positions (record numbers, 0 when empty).
  MemberWindow members;
  uint32_t first = 0, last = 0;
  // Record sets: a record number; other kinds: an item index.
  int64_t pos = 0;
  // Projection of record sets and record lists.
  std::vector<Column> columns;
  int recno_form = 0;  // 0 none, 4 number, 3 24-bit, -4 reference, 7 both
  // Joins: the joined tables' handles, in join order.
  std::vector<int> join_handles;
  // Joins: the code page every text column is delivered in (0 OEM, 1 ANSI),
  // each converted from its own table's code page; -1 when the open mode's
  // bits decide for all columns alike.
  int8_t text_target = -1;
};

StatusOr<std::unique_ptr<OpenState>> CloneOpenState(const OpenState& s);

// Writes one column of a row at out: the record number in the open state's
// form when is_recno, else the field's bytes from rec, converted between code
// pages as the open state asks. Coded columns are the caller's.
void CutColumn(const OpenState& s, const Column& c, bool is_recno, uint32_t recno, uint32_t ref,
               const uint8_t* rec, uint8_t* out);

// NXOPENRESULTS.
Status OpenResult(Context& cx, void* record, uint8_t mode, const uint16_t* list, int count);
// An open join delivers each text column in the ANSI (or OEM) code page,
// converted from the code page of the table the column comes from, whatever
// the open mode's conversion bits say. -3 when the result is not open, -6
// for a result that is no join.
Status DeliverJoinTextIn(void* record, bool ansi);
// NXCLOSERESULTS (null accepted).
void CloseResult(void* record);
// NXREADRESULTS: bytes placed, 0 at the end or for a buffer shorter than a row.
StatusOr<int32_t> ReadResult(Context& cx, void* record, void* buffer, uint32_t size);
// NXSEEKRESULTS: the new position (record number or item index).
StatusOr<int32_t> SeekResult(Context& cx, void* record, int32_t offset, int mode);
// NXRESULTSITEMLEN / NXRESULTSITEMCNT / NXRESULTSITEMPARM (OPEL: 14 bytes per column).
StatusOr<int32_t> RowLength(void* record);
StatusOr<int32_t> ColumnCount(void* record);
Status ColumnParams(void* record, uint8_t* opel);

// Gives an open record set the members of |bitmap| (|count| of them) and
// widens or narrows its positions to them.
void RefreshMembers(OpenState& s, std::span<const uint8_t> bitmap, int64_t count);
// Widens or narrows an open record set's positions after its members were
// changed in place (|count| members now).
void RefreshPositions(OpenState& s, int64_t count);

// The next member at or after r, or 0; the previous member at or before r, or 0.
uint32_t NextMember(const std::vector<uint8_t>& bm, uint64_t r);
uint32_t PrevMember(const std::vector<uint8_t>& bm, int64_t r);

}  // namespace nx::query
