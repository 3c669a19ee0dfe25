/*
 * Encodes and decodes the 48-byte description header field by field at the offsets in the header
 * layout. Encoding writes the generic file header into bytes 0..9 and every field after it,
 * including zeros for the 5 reserved bytes. Decoding checks the generic file header, then the
 * length, then copies the fields. It does not check that the reserved bytes are zero, nor that the
 * charset byte is one of the two named constants.
 */
#include "engine/table/description.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"

namespace nx::table {

void DescriptionHeader::EncodeTo(std::span<uint8_t, kSize> out) const {
  FileHeader::For(FileType::kDescription).EncodeTo(out.first<FileHeader::kSize>());
  StoreLe16(out.data() + kOffElementCount, element_count);
  StoreLe16(out.data() + kOffFieldCount, field_count);
  StoreLe16(out.data() + kOffKeyCount, key_count);
  StoreLe16(out.data() + kOffRecordLength, record_length);
  std::copy(crypto_token.begin(), crypto_token.end(), out.data() + kOffCryptoToken);
  std::copy(read_token.begin(), read_token.end(), out.data() + kOffReadToken);
  std::copy(write_token.begin(), write_token.end(), out.data() + kOffWriteToken);
  out[kOffCharset] = charset;
  // The caller's buffer is not cleared beforehand, so the reserved bytes must be zeroed here.
  std::memset(out.data() + kOffReserved, 0, 5);
}

StatusOr<DescriptionHeader> DescriptionHeader::Decode(std::span<const uint8_t> in) {
  NX_RETURN_IF_ERROR(FileHeader::Check(in, FileType::kDescription));
  if (in.size() < kSize) return Status(Code::kDescriptionCorrupted);
  DescriptionHeader h;
  h.element_count = LoadLe16(in.data() + kOffElementCount);
  h.field_count = LoadLe16(in.data() + kOffFieldCount);
  h.key_count = LoadLe16(in.data() + kOffKeyCount);
  h.record_length = LoadLe16(in.data() + kOffRecordLength);
  std::copy_n(in.data() + kOffCryptoToken, 8, h.crypto_token.begin());
  std::copy_n(in.data() + kOffReadToken, 8, h.read_token.begin());
  std::copy_n(in.data() + kOffWriteToken, 8, h.write_token.begin());
  // The charset byte is kept raw, so a value other than 0xA0 or 0 passes through unchanged.
  h.charset = in[kOffCharset];
  return h;
}

}  // namespace nx::table
