#pragma once
// Reading stored records of a table: log images by slot and constant-part
// records by record number, unscrambled. A stored record is the 3-byte record
// number followed by the record (stored length bytes).
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/io/file_table.h"
#include "engine/record/log_view.h"
#include "engine/table/open_table.h"

namespace nx::record {

// Reads log image |slot| (1..images of the table's log; else -44).
Status ReadLogImage(Context& cx, OpenTable& t, uint32_t slot, std::span<uint8_t> stored);

// Reads record r of the constant part through the index file's record address
// table. kRecordNotFound (-47) without an index file, for r outside the
// constant part, or for a record that cannot be read or unpacked.
Status ReadConstRecord(Context& cx, OpenTable& t, uint32_t r, std::span<uint8_t> stored);

// Reads constant-part records for one pass over a table, with as few reads
// as the access allows. While the records asked for follow each other
// closely (a scan), the record address table and the data file are read
// sequentially in pieces of kPiece bytes, so a scan costs one read per piece
// instead of two per record; a record far from the one before is read with
// the two small reads of ReadConstRecord. Outcomes as ReadConstRecord.
//
// The reader keeps no state of the table but bytes it read: use it for one
// pass, while the constant part cannot change (an update replaces it only
// under the table's exclusive open).
class ConstPartReader {
 public:
  static constexpr size_t kPiece = 65536;

  explicit ConstPartReader(OpenTable& t) : t_(t) {}
  Status Read(Context& cx, uint32_t r, std::span<uint8_t> stored);

 private:
  // A piece of a file: |bytes| read from offset |at|.
  struct Piece {
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
    bool Holds(uint64_t offset, size_t length) const {
      return offset >= at && offset + length <= at + bytes.size();
    }
  };
  // Makes |p| hold [offset, offset + length), reading a whole piece when
  // |sequential|; gives the bytes available from offset (short at the end of
  // the file).
  StatusOr<std::span<const uint8_t>> Fetch(Context& cx, io::FileId file, Piece& p,
                                           uint64_t offset, size_t length, bool sequential);

  OpenTable& t_;
  Piece addresses_, data_;
  std::vector<uint8_t> scratch_;  // the record being unscrambled
  uint32_t last_ = 0;  // the record read last, 0 before the first
};

// Reads record r's latest version as of |snap| (-45 when deleted). Gives where
// it was found. With |constant| given, a constant-part version is read
// through it. REQUIRES: SyncLogCache done.
StatusOr<Version> ReadLatest(Context& cx, OpenTable& t, uint32_t r, const LogSnapshot& snap,
                             std::span<uint8_t> stored, ConstPartReader* constant = nullptr);

}  // namespace nx::record
