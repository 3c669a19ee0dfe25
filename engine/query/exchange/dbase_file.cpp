/*
 * Encodes and decodes the dBASE III header and its field descriptors. Encode derives the header
 * and record lengths from the field list. Decode reads the fixed header, walks the descriptors up
 * to the 0x0D mark, gives each field its offset in the record, and checks the lengths against the
 * fields and the file size. HeaderLengthOf tells a caller how many bytes to read before calling
 * Decode.
 */
#include "engine/query/exchange/dbase_file.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"

namespace nx::exchange {
namespace {

constexpr size_t kOffVersion = 0, kOffDate = 1, kOffRecords = 4, kOffHeaderLength = 8,
                 kOffRecordLength = 10, kOffLanguageDriver = 29;
constexpr size_t kFieldOffName = 0, kFieldOffType = 11, kFieldOffWidth = 16,
                 kFieldOffDecimals = 17;

Status Corrupt(const char* what) { return Status(Code::kIoError, what); }

}  // namespace

// Any language driver byte other than these three, 0 included, declares no code page.
DeclaredPage DbaseHeader::page() const {
  switch (language_driver) {
    case 0x26:
    case 0x65:
      return DeclaredPage::kOem;
    case 0xC9:
      return DeclaredPage::kAnsi;
    default:
      return DeclaredPage::kNone;
  }
}

std::vector<uint8_t> DbaseHeader::Encode() const {
  size_t n = fields.size();
  // 32 header bytes, 32 per field and one end mark: two fields give 97 bytes, which is stored as
  // the header length.
  std::vector<uint8_t> out(kDbaseHeaderSize + kDbaseFieldSize * n + 1, 0);
  uint32_t rl = 1;
  for (const DbaseField& f : fields) rl += f.width;
  out[kOffVersion] = version;
  out[kOffDate] = year;
  out[kOffDate + 1] = month;
  out[kOffDate + 2] = day;
  StoreLe32(out.data() + kOffRecords, records);
  StoreLe16(out.data() + kOffHeaderLength, static_cast<uint16_t>(out.size()));
  StoreLe16(out.data() + kOffRecordLength, static_cast<uint16_t>(rl));
  out[kOffLanguageDriver] = language_driver;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* d = out.data() + kDbaseHeaderSize + kDbaseFieldSize * i;
    const DbaseField& f = fields[i];
    // Names are cut to 10 characters and ASCII lower case is upper-cased; unused name bytes stay
    // zero.
    for (size_t k = 0; k < f.name.size() && k < 10; ++k) {
      char c = f.name[k];
      d[kFieldOffName + k] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    d[kFieldOffType] = static_cast<uint8_t>(f.type);
    if (f.type == 'C') {
      StoreLe16(d + kFieldOffWidth, static_cast<uint16_t>(f.width));
    } else {
      d[kFieldOffWidth] = static_cast<uint8_t>(f.width);
      d[kFieldOffDecimals] = f.decimals;
    }
  }
  out.back() = kDbaseHeaderEnd;
  return out;
}

uint32_t DbaseHeader::HeaderLengthOf(std::span<const uint8_t> first) {
  if (first.size() < kDbaseHeaderSize) return 0;
  return LoadLe16(first.data() + kOffHeaderLength);
}

StatusOr<DbaseHeader> DbaseHeader::Decode(std::span<const uint8_t> header, uint64_t file_length) {
  if (header.size() < kDbaseHeaderSize) return Corrupt("shorter than a dBASE header");
  DbaseHeader h;
  h.version = header[kOffVersion];
  // Only the low three bits are tested, so 0x83 also passes.
  if ((h.version & 0x07) != 3) return Corrupt("not a dBASE III file");
  h.year = header[kOffDate];
  h.month = header[kOffDate + 1];
  h.day = header[kOffDate + 2];
  h.records = LoadLe32(header.data() + kOffRecords);
  h.header_length = LoadLe16(header.data() + kOffHeaderLength);
  h.record_length = LoadLe16(header.data() + kOffRecordLength);
  h.language_driver = header[kOffLanguageDriver];
  // At least one descriptor and the end mark must fit, so the minimum is 65 bytes.
  if (h.header_length < kDbaseHeaderSize + kDbaseFieldSize + 1)
    return Corrupt("header length too short");
  if ((h.header_length - kDbaseHeaderSize - 1) / kDbaseFieldSize > kDbaseMaxFields)
    return Status(Code::kTooManyFields, "dBASE header of too many fields");
  if (header.size() < h.header_length || file_length < h.header_length)
    return Corrupt("file shorter than its header");
  size_t pos = kDbaseHeaderSize;
  uint64_t offset = 0;
  while (true) {
    if (pos >= h.header_length) return Corrupt("field list without its end mark");
    if (header[pos] == kDbaseHeaderEnd) break;
    if (pos + kDbaseFieldSize > h.header_length) return Corrupt("field list cut");
    const uint8_t* d = header.data() + pos;
    DbaseField f;
    size_t len = 0;
    while (len < 11 && d[kFieldOffName + len] != 0) ++len;
    f.name.assign(reinterpret_cast<const char*>(d + kFieldOffName), std::min<size_t>(len, 10));
    f.type = static_cast<char>(d[kFieldOffType]);
    // A C field reads its width from bytes 16-17, up to 65,535; other types read a one-byte width
    // and their decimals.
    if (f.type == 'C') {
      f.width = LoadLe16(d + kFieldOffWidth);
    } else {
      f.width = d[kFieldOffWidth];
      f.decimals = d[kFieldOffDecimals];
    }
    if (f.width == 0) return Corrupt("field of width 0");
    // Offsets start at 1, after the deletion mark: widths 10 and 5 give offsets 1 and 11 and a
    // record length of 16.
    f.offset = static_cast<uint32_t>(1 + offset);
    offset += f.width;
    h.fields.push_back(std::move(f));
    pos += kDbaseFieldSize;
  }
  if (h.fields.empty()) return Corrupt("no fields");
  // The sum is kept in 64 bits, so an oversized total is caught before it is compared with the
  // 16-bit record length.
  if (1 + offset > 65535) return Status(Code::kRecordTooLong, "dBASE record too long");
  if (1 + offset != h.record_length) return Corrupt("record length disagrees with the fields");
  uint64_t body = static_cast<uint64_t>(h.records) * h.record_length;
  // The file is accepted with or without its trailing 0x1A: a 97-byte header with 3 records of 16
  // bytes gives 145 or 146.
  if (file_length != h.header_length + body && file_length != h.header_length + body + 1)
    return Corrupt("file length disagrees with the header");
  return h;
}

}  // namespace nx::exchange
