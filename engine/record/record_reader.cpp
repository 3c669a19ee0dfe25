/*
 * Reads a table's stored records into the caller's buffer and unscrambles them. A record comes
 * either as a log image by slot from the log records file, or as a constant-part record found
 * through the index file's address table. ReadLatest asks FindVersion which version the snapshot
 * sees and then reads it by the matching path. ConstPartReader serves scans: it keeps one piece of
 * the address table and one of the data file, so close records are read from memory. Both
 * constant-part paths finish in DecodeConstRecord.
 */
#include "engine/record/record_reader.h"

#include <algorithm>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/record/read_cache.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"

namespace nx::record {

using table::FileType;

Status ReadLogImage(Context& cx, OpenTable& t, uint32_t slot, std::span<uint8_t> stored) {
  if (slot < 1 || slot > t.log.images() || !t.log_present)
    return Status(Code::kInvalidRecordNumber);
  uint32_t len = t.schema.stored_length();
  // Slots count from 1. For example, slot 3 with a stored length of 100 starts 200 bytes past the
  // log record header.
  uint64_t at = table::LogRecordHeader::kSize + static_cast<uint64_t>(slot - 1) * len;
  size_t got = 0;
  if (TableReadCache* cache = ReadCacheOf(t)) {
    NX_ASSIGN_OR_RETURN(got, cache->ReadLog(cx, t, at, stored.first(len)));
  }
  // Without a cache, or short: the file's own read (which reports the failure).
  if (got < len)
    NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t.file(FileType::kLogRecords), at, stored.first(len)));
  // Unscrambling is keyed by the record number taken from the first three bytes before this call.
  ScrambleRecord(stored.first(len), t.crypto_token, LoadLe24(stored.data()), len);
  return Status::Ok();
}

namespace {

// Checks, unscrambles (in place) and unpacks the packed record r read from
// the data file at |offset| (|packed| holds what the file had from there, up
// to the stored length).
Status DecodeConstRecord(OpenTable& t, uint32_t r, uint64_t offset, std::span<uint8_t> packed,
                         std::span<uint8_t> stored) {
  // Fewer than three bytes cannot hold a record number, and an offset inside the file header
  // cannot address a record.
  if (packed.size() < 3 || offset < table::ConstPartHeader::kSize)
    return Status(Code::kRecordNotFound);
  // A stored record number that differs from r means the address does not point at this record.
  if (LoadLe24(packed.data()) != r) return Status(Code::kRecordNotFound);
  ScrambleRecord(packed, t.crypto_token, r, t.schema.stored_length());
  auto used = UnpackRecord(t.schema, packed, stored);
  if (!used.ok()) return Status(Code::kRecordNotFound);
  return Status::Ok();
}

}  // namespace

Status ReadConstRecord(Context& cx, OpenTable& t, uint32_t r, std::span<uint8_t> stored) {
  io::FileId idx = t.file(FileType::kIndex);
  io::FileId ndt = t.file(FileType::kConstPart);
  if (idx < 0 || ndt < 0 || r < 1 || r > t.const_count) return Status(Code::kRecordNotFound);
  uint8_t addr[4];
  auto got = ReadTableFile(cx, t, FileType::kIndex, table::IndexHeaderPrefix::AddressOffset(r), addr);
  if (!got.ok() || *got < 4) return Status(Code::kRecordNotFound);
  uint32_t offset = LoadLe32(addr);
  std::vector<uint8_t> packed(t.schema.stored_length());
  auto n = ReadTableFile(cx, t, FileType::kConstPart, offset, packed);
  if (!n.ok()) return Status(Code::kRecordNotFound);
  // The span is cut to the bytes actually read, which is short at the end of the file.
  return DecodeConstRecord(t, r, offset, std::span<uint8_t>(packed.data(), *n), stored);
}

StatusOr<std::span<const uint8_t>> ConstPartReader::Fetch(Context& cx, io::FileId file, Piece& p,
                                                          uint64_t offset, size_t length,
                                                          bool sequential) {
  if (!p.Holds(offset, length)) {
    p.at = offset;
    // A sequential fetch reads at least a whole piece, so the following records are already held;
    // otherwise it reads exactly the bytes asked for.
    p.bytes.resize(sequential ? std::max(kPiece, length) : length);
    // A piece goes to the file directly; a single record through the cache.
    const FileType type = file == t_.file(FileType::kIndex) ? FileType::kIndex : FileType::kConstPart;
    NX_ASSIGN_OR_RETURN(size_t n, ReadTableFile(cx, t_, type, offset, p.bytes));
    p.bytes.resize(n);
  }
  size_t from = static_cast<size_t>(offset - p.at);
  // After a fresh read, from is 0. The span shrinks when the read came back short.
  return std::span<const uint8_t>(p.bytes).subspan(from, std::min(length, p.bytes.size() - from));
}

Status ConstPartReader::Read(Context& cx, uint32_t r, std::span<uint8_t> stored) {
  io::FileId idx = t_.file(FileType::kIndex);
  io::FileId ndt = t_.file(FileType::kConstPart);
  if (idx < 0 || ndt < 0 || r < 1 || r > t_.const_count) return Status(Code::kRecordNotFound);
  // Close followers of the record before: the next records are wanted too.
  const bool sequential = last_ != 0 && r > last_ && r - last_ <= 16;
  last_ = r;
  auto addr = Fetch(cx, idx, addresses_, table::IndexHeaderPrefix::AddressOffset(r), 4, sequential);
  if (!addr.ok() || addr->size() < 4) return Status(Code::kRecordNotFound);
  const uint32_t offset = LoadLe32(addr->data());
  auto packed = Fetch(cx, ndt, data_, offset, t_.schema.stored_length(), sequential);
  if (!packed.ok()) return Status(Code::kRecordNotFound);
  // The record is copied because DecodeConstRecord unscrambles in place, and the held piece must
  // keep its bytes for later records.
  scratch_.assign(packed->begin(), packed->end());
  return DecodeConstRecord(t_, r, offset, scratch_, stored);
}

StatusOr<Version> ReadLatest(Context& cx, OpenTable& t, uint32_t r, const LogSnapshot& snap,
                             std::span<uint8_t> stored, ConstPartReader* constant) {
  // A deleted version returns -45 without reading anything.
  Version v = FindVersion(t, r, snap);
  switch (v.kind) {
    case Version::kDeleted:
      return Status(Code::kRecordDeleted);
    case Version::kLogImage:
      NX_RETURN_IF_ERROR(ReadLogImage(cx, t, v.slot, stored));
      break;
    case Version::kConstPart:
      NX_RETURN_IF_ERROR(constant != nullptr ? constant->Read(cx, r, stored)
                                             : ReadConstRecord(cx, t, r, stored));
      break;
  }
  return v;
}

}  // namespace nx::record
