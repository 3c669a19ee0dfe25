#pragma once
// The 10-byte header every table file begins with.
//
//   OFFSET SIZE FIELD
//        0    7 magic: "Norvex" and a zero byte
//        7    1 format version: 1 (5 for file type 7, which is not a table file)
//        8    1 format revision: 2
//        9    1 file type (0 description .NXB, 1 index .NAS, 2 constant part
//               .NDT, 3 log numbers .NDN, 4 log records .NDR, 5 shared lock
//               file .NLK, 6 own lock file)
//
// A header is checked in this order: magic (else kNotANorvexFile, -39),
// version and revision (else kWrongFilesVersion, -53), file type (else
// kFileTypeMismatch, -52). Input shorter than 10 bytes fails the magic check.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/base/status.h"

namespace nx::table {

enum class FileType : uint8_t {
  kDescription = 0,
  kIndex = 1,
  kConstPart = 2,
  kLogNumbers = 3,
  kLogRecords = 4,
  kSharedLock = 5,
  kOwnLock = 6,
  kOther = 7,
};

struct FileHeader {
  static constexpr size_t kSize = 10;
  static constexpr size_t kOffMagic = 0, kOffVersion = 7, kOffRevision = 8, kOffType = 9;
  static_assert(kOffType + 1 == kSize, "fields must cover the header exactly");
  static constexpr uint8_t kMagic[7] = {'N', 'o', 'r', 'v', 'e', 'x', 0};
  static constexpr uint8_t kVersion = 1, kVersionType7 = 5, kRevision = 2;

  uint8_t version = kVersion;
  uint8_t revision = kRevision;
  FileType type = FileType::kDescription;

  static FileHeader For(FileType type) {
    FileHeader h;
    h.type = type;
    h.version = type == FileType::kOther ? kVersionType7 : kVersion;
    return h;
  }
  void EncodeTo(std::span<uint8_t, kSize> out) const;
  // Checks the header of a file that must be of `expected` type (see above).
  static Status Check(std::span<const uint8_t> in, FileType expected);
};

}  // namespace nx::table
