#include "engine/record/record_reader.h"

#include <vector>

#include "engine/base/byte_order.h"
#include "engine/io/files.h"
#include "engine/record/record_image.h"
#include "engine/record/scrambler.h"
#include "engine/table/data_files.h"

namespace nx::record {

using table::FileType;

Status ReadLogImage(Context& cx, OpenTable& t, uint32_t slot, std::span<uint8_t> stored) {
  if (slot < 1 || slot > t.log.images() || !t.log_present)
    return Status(Code::kInvalidRecordNumber);
  uint32_t len = t.schema.stored_length();
  uint64_t at = table::LogRecordHeader::kSize + static_cast<uint64_t>(slot - 1) * len;
  NX_RETURN_IF_ERROR(io::ReadExactAt(cx, t.file(FileType::kLogRecords), at, stored.first(len)));
  ScrambleRecord(stored.first(len), t.crypto_token, LoadLe24(stored.data()), len);
  return Status::Ok();
}

Status ReadConstRecord(Context& cx, OpenTable& t, uint32_t r, std::span<uint8_t> stored) {
  io::FileId idx = t.file(FileType::kIndex);
  io::FileId ndt = t.file(FileType::kConstPart);
  if (idx < 0 || ndt < 0 || r < 1 || r > t.const_count) return Status(Code::kRecordNotFound);
  uint8_t addr[4];
  auto got = io::ReadAt(cx, idx, table::IndexHeaderPrefix::AddressOffset(r), addr);
  if (!got.ok() || *got < 4) return Status(Code::kRecordNotFound);
  uint32_t offset = LoadLe32(addr);
  uint32_t len = t.schema.stored_length();
  std::vector<uint8_t> packed(len);
  auto n = io::ReadAt(cx, ndt, offset, packed);
  if (!n.ok() || *n < 3 || offset < table::ConstPartHeader::kSize)
    return Status(Code::kRecordNotFound);
  packed.resize(*n);
  if (LoadLe24(packed.data()) != r) return Status(Code::kRecordNotFound);
  ScrambleRecord(packed, t.crypto_token, r, len);
  auto used = UnpackRecord(t.schema, packed, stored);
  if (!used.ok()) return Status(Code::kRecordNotFound);
  return Status::Ok();
}

StatusOr<Version> ReadLatest(Context& cx, OpenTable& t, uint32_t r, const LogSnapshot& snap,
                             std::span<uint8_t> stored) {
  Version v = FindVersion(t, r, snap);
  switch (v.kind) {
    case Version::kDeleted:
      return Status(Code::kRecordDeleted);
    case Version::kLogImage:
      NX_RETURN_IF_ERROR(ReadLogImage(cx, t, v.slot, stored));
      break;
    case Version::kConstPart:
      NX_RETURN_IF_ERROR(ReadConstRecord(cx, t, r, stored));
      break;
  }
  return v;
}

}  // namespace nx::record
