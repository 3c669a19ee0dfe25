/*
 * Encodes and decodes the 32-byte headers of the log number, log record, constant part and index
 * files, and the 6-byte log entry, each field at its fixed little-endian offset. Each header
 * encoder first goes through WriteFileHeader, which zeroes all 32 bytes and writes the generic
 * file header, so bytes no field covers come out zero. Each header decoder first goes through
 * CheckHeader, and only then reads fields. The index file has a decoder only, and the log entry
 * carries no file header.
 */
#include "engine/table/data_files.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"

namespace nx::table {
namespace {

// The generic header check runs first, so its own errors win; short_code is returned only for a
// valid file header followed by fewer than 32 bytes.
Status CheckHeader(std::span<const uint8_t> in, FileType type, Code short_code) {
  NX_RETURN_IF_ERROR(FileHeader::Check(in, type));
  if (in.size() < kDataHeaderSize) return Status(short_code);
  return Status::Ok();
}

void WriteFileHeader(std::span<uint8_t, kDataHeaderSize> out, FileType type) {
  // Zeroing the whole header leaves the reserved bytes, such as 20..31 of the log record header,
  // zero, because no encoder writes them.
  std::memset(out.data(), 0, out.size());
  FileHeader::For(type).EncodeTo(out.first<FileHeader::kSize>());
}

}  // namespace

void LogNumberHeader::EncodeTo(std::span<uint8_t, kSize> out) const {
  WriteFileHeader(out, FileType::kLogNumbers);
  // The signed value is stored as its two's complement bits and Decode reads it back with
  // LoadLeI32, so -1 is stored as FF FF FF FF and comes back as -1.
  StoreLe32(out.data() + kOffAutoinc, static_cast<uint32_t>(last_autoinc));
  StoreLe24(out.data() + kOffHighest, highest);
  StoreLe24(out.data() + kOffAdded, added);
  StoreLe24(out.data() + kOffDeleted, deleted);
  StoreLe24(out.data() + kOffModified, modified);
  std::copy(trans_mark.begin(), trans_mark.end(), out.data() + kOffTransMark);
}

StatusOr<LogNumberHeader> LogNumberHeader::Decode(std::span<const uint8_t> in) {
  NX_RETURN_IF_ERROR(CheckHeader(in, FileType::kLogNumbers, Code::kLogCorrupted));
  LogNumberHeader h;
  h.last_autoinc = LoadLeI32(in.data() + kOffAutoinc);
  h.highest = LoadLe24(in.data() + kOffHighest);
  h.added = LoadLe24(in.data() + kOffAdded);
  h.deleted = LoadLe24(in.data() + kOffDeleted);
  h.modified = LoadLe24(in.data() + kOffModified);
  // The transaction mark is copied as 6 raw bytes; a mark of all zeros is kept as it is.
  std::copy_n(in.data() + kOffTransMark, 6, h.trans_mark.begin());
  return h;
}

void LogRecordHeader::EncodeTo(std::span<uint8_t, kSize> out) const {
  WriteFileHeader(out, FileType::kLogRecords);
  StoreLe16(out.data() + kOffStoredLength, stored_length);
  std::copy(crypto_token.begin(), crypto_token.end(), out.data() + kOffCryptoToken);
}

StatusOr<LogRecordHeader> LogRecordHeader::Decode(std::span<const uint8_t> in) {
  NX_RETURN_IF_ERROR(CheckHeader(in, FileType::kLogRecords, Code::kLogCorrupted));
  LogRecordHeader h;
  h.stored_length = LoadLe16(in.data() + kOffStoredLength);
  std::copy_n(in.data() + kOffCryptoToken, 8, h.crypto_token.begin());
  return h;
}

void ConstPartHeader::EncodeTo(std::span<uint8_t, kSize> out) const {
  WriteFileHeader(out, FileType::kConstPart);
  StoreLe16(out.data() + kOffStoredLength, stored_length);
  StoreLe32(out.data() + kOffRecordCount, record_count);
  std::copy(crypto_token.begin(), crypto_token.end(), out.data() + kOffCryptoToken);
  StoreLe32(out.data() + kOffAutoinc, static_cast<uint32_t>(last_autoinc));
}

StatusOr<ConstPartHeader> ConstPartHeader::Decode(std::span<const uint8_t> in) {
  NX_RETURN_IF_ERROR(CheckHeader(in, FileType::kConstPart, Code::kDataFileCorrupted));
  ConstPartHeader h;
  h.stored_length = LoadLe16(in.data() + kOffStoredLength);
  h.record_count = LoadLe32(in.data() + kOffRecordCount);
  std::copy_n(in.data() + kOffCryptoToken, 8, h.crypto_token.begin());
  h.last_autoinc = LoadLeI32(in.data() + kOffAutoinc);
  return h;
}

// Only the record count and element count are read; bytes 16..31 belong to the indexes and are
// left alone.
StatusOr<IndexHeaderPrefix> IndexHeaderPrefix::Decode(std::span<const uint8_t> in) {
  NX_RETURN_IF_ERROR(CheckHeader(in, FileType::kIndex, Code::kAssociatorDamaged));
  IndexHeaderPrefix h;
  h.record_count = LoadLe32(in.data() + kOffRecordCount);
  h.element_count = LoadLe16(in.data() + kOffElementCount);
  return h;
}

// A log entry has no file header; a slot of 0 is written as is and marks a deletion.
void LogEntry::EncodeTo(std::span<uint8_t, kSize> out) const {
  StoreLe24(out.data() + kOffRecord, record);
  StoreLe24(out.data() + kOffSlot, slot);
}

// The fixed-size span makes the caller supply exactly 6 bytes, so no length check is needed here.
LogEntry LogEntry::Decode(std::span<const uint8_t, kSize> in) {
  return LogEntry{LoadLe24(in.data() + kOffRecord), LoadLe24(in.data() + kOffSlot)};
}

}  // namespace nx::table
