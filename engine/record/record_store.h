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

namespace nx::record {

// Many changes of one table written to its modification log as one unit (the
// bulk operations). Begin takes the table's header lock and its log state
// (the snapshot); images are written as they come, beyond the log's counted
// end, and their entries are kept; Commit makes the images durable, writes
// the entries and then the log header, which is the commit point, and
// remembers the entries. A batch that
// is not committed (a failure, or the destructor) cuts both log files back to
// the snapshot's lengths, so nothing of it remains in the table. A process
// that dies before the header is written leaves at most bytes beyond the
// header's counted lengths, which are not part of the log.
//
// Images are stored records (3-byte record number, then the record), plain;
// they are scrambled in place as they are written.
struct LogBatchLock;
class LogBatch {
 public:
  LogBatch(Context& cx, OpenTable& t);
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // Header lock, fresh log header, transaction gate, entries brought up to
  // date. -43 for a table without a log.
  Status Begin();
  const table::LogNumberHeader& snapshot() const { return snap_; }
  // The counters as they will be after Commit (last_autoinc may be set).
  table::LogNumberHeader& next() { return next_; }
  OpenTable& table() { return t_; }

  // Appends |n| images back to back in |stored|: added records (their numbers
  // must follow the highest one) or modified ones. -26 past the 24-bit limits.
  Status AppendAdded(std::span<uint8_t> stored, size_t n);
  Status AppendModified(std::span<uint8_t> stored, size_t n);
  // A deleted-record entry for record r.
  Status AppendDeleted(uint32_t r);

  // Flushes the images, writes and flushes the entries, then writes and
  // flushes the header. The header lock stays until Release (or the
  // destructor), for work that needs it after the change.
  Status Commit();
  // Cuts the log back to the snapshot (also done by the destructor).
  void Rollback();
  void Release();

 private:
  Status AppendImages(std::span<uint8_t> stored, size_t n, bool added);

  Context& cx_;
  OpenTable& t_;
  std::unique_ptr<LogBatchLock> lock_;
  table::LogNumberHeader snap_;
  table::LogNumberHeader next_;
  std::vector<table::LogEntry> entries_;
  bool begun_ = false;
  bool done_ = false;
  bool header_written_ = false;
};

}  // namespace nx::record
