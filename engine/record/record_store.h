#pragma once
// Record operations of an open table: adding, modifying and deleting records
// through the modification log, and reading them back by record number or
// record handle.
//
// Record handle: bit 24 (kLogImageMark) set names log image n (the low 24
// bits); clear, it is a record number naming the constant-part version.
//
// Every change takes the table's header lock (network tables), re-reads the
// log header (the snapshot), appends the image and then the 6-byte entry, and
// writes the log header last; a change that fails leaves the log files and
// header as they were in the snapshot.
//
// `record` buffers hold the table's record length; NXREADRECORDBYHANDLE's
// buffer holds 4 more bytes in front.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/record/log_view.h"
#include "engine/record/record_reader.h"

namespace nx::record {

inline constexpr uint32_t kLogImageMark = 0x1000000;

struct AddResult {
  uint32_t record = 0;  // the new record number
  uint32_t handle = 0;  // the new image's handle
};

// Codes: -7, -43, -58 (held elsewhere; lock layer), -26, -13, -25, -82, -1.
StatusOr<AddResult> AddRecord(Context& cx, int table, std::span<uint8_t> record);

// Gives the image's slot and handle. Codes: -7, -43, -44, -45, -26, -13, -25, -1.
StatusOr<AddResult> ModifyRecord(Context& cx, int table, uint32_t r, std::span<uint8_t> record);

// Once its log entry and header are written the deletion succeeds, even when
// clearing the record's hold marks afterwards fails (reported through the
// I/O error callback). Codes: -7, -43, -44, -45, -26, -1.
Status DeleteRecord(Context& cx, int table, uint32_t r);

// Reads record r's latest version (as of |snap| when given). Codes: -7, -43,
// -44, -45, -47, -1.
Status ReadRecord(Context& cx, int table, uint32_t r, const LogSnapshot* snap,
                  std::span<uint8_t> record);

// Reads many records of one table as of one state (a result's rows): the
// table is looked up and its log brought up to date once, at Open, and
// constant-part records that follow each other closely are read in large
// pieces (ConstPartReader). Codes of Read as ReadRecord's. Use it within one
// export call: it keeps the table's address.
class RecordBatchReader {
 public:
  // Codes: -7, -43, -1.
  static StatusOr<std::unique_ptr<RecordBatchReader>> Open(Context& cx, int table,
                                                           const LogSnapshot* snap);
  // Reads record r's latest version into |record|; |handle| gets its handle
  // (the image's, or r for a constant-part version).
  Status Read(uint32_t r, std::span<uint8_t> record, uint32_t* handle);

 private:
  RecordBatchReader(Context& cx, OpenTable& t, LogSnapshot view)
      : cx_(cx), t_(t), view_(view), constant_(t), stored_(t.schema.stored_length()) {}
  Context& cx_;
  OpenTable& t_;
  LogSnapshot view_;
  ConstPartReader constant_;
  std::vector<uint8_t> stored_;
};

// |out| gets the 32-bit record number, then the record. Codes: -7, -43, -44, -47.
Status ReadRecordByHandle(Context& cx, int table, uint32_t handle, std::span<uint8_t> out);

StatusOr<uint32_t> HandleFromRecno(Context& cx, int table, uint32_t r, const LogSnapshot* snap);
StatusOr<uint32_t> RecnoFromHandle(Context& cx, int table, uint32_t handle);

// The record with that value of unique element n: its record number, or its
// handle when its latest version is in the log; 0 when none. -36 for an
// element that is not a key, -61 for a key wider than 384 bytes.
StatusOr<uint32_t> RecordByUnique(Context& cx, int table, int n, std::span<const uint8_t> key,
                                  const LogSnapshot* snap);
// The record of the constant part with that key value, 0 when none (or no index).
StatusOr<uint32_t> ConstRecordByUnique(Context& cx, int table, int n, const uint8_t* key);

Status FlushTable(Context& cx, int table);
Status NullRecord(Context& cx, int table, std::span<uint8_t> record);
StatusOr<int32_t> LastSurrogate(Context& cx, int table);
StatusOr<uint32_t> RecordLength(Context& cx, int table);

}  // namespace nx::record
