/*
 * Writes and checks the 10-byte file header. Check tests the size and magic first, then version
 * and revision, then type, so the earliest fault decides the code. Type 7 expects version 5, since
 * the expected values come from For.
 */
#include "engine/table/file_header.h"

#include <cstring>

namespace nx::table {

void FileHeader::EncodeTo(std::span<uint8_t, kSize> out) const {
  std::memcpy(out.data() + kOffMagic, kMagic, sizeof kMagic);
  out[kOffVersion] = version;
  out[kOffRevision] = revision;
  out[kOffType] = static_cast<uint8_t>(type);
}

Status FileHeader::Check(std::span<const uint8_t> in, FileType expected) {
  if (in.size() < kSize || std::memcmp(in.data() + kOffMagic, kMagic, sizeof kMagic) != 0)
    return Status(Code::kNotANorvexFile);
  FileHeader want = For(expected);
  if (in[kOffVersion] != want.version || in[kOffRevision] != want.revision)
    return Status(Code::kWrongFilesVersion);
  if (in[kOffType] != static_cast<uint8_t>(expected)) return Status(Code::kFileTypeMismatch);
  return Status::Ok();
}

}  // namespace nx::table
