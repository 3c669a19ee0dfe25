#pragma once
// The saved form of a compiled statement (SQLGETSTATEMENT, SQLPUTSTATEMENT).
//
//   OFFSET SIZE FIELD
//        0    5 "NRSQL"
//        5    1 version, 1
//        6    4 code length (little-endian)
//       10    4 zero: the code's offset
//       14    4 constant length
//       18      code area, constant area, string area
//
// The image holds no length of the string area. A decoder given the image's
// size takes the rest as the string area; the one given only a pointer finds
// the area's end from the entries that the code and the constants refer to.
// Either way the statement is walked whole before it is accepted: every
// instruction, operand, offset, list and fragment must lie inside its area,
// the code must end with STOP, END, and every string reference must name an
// entry; anything else refuses the image (error 46).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sql/code/statement.h"

namespace nx::sql {

inline constexpr size_t kImageHeaderSize = 18;
inline constexpr size_t kImageOffMagic = 0, kImageOffVersion = 5, kImageOffCodeLength = 6,
                        kImageOffCodeOffset = 10, kImageOffConstLength = 14;
static_assert(kImageOffConstLength + 4 == kImageHeaderSize, "header fields cover 18 bytes");
inline constexpr uint8_t kImageVersion = 1;

size_t ImageSize(const CompiledStatement& st);
std::vector<uint8_t> EncodeImage(const CompiledStatement& st);
// nullopt: the image is refused (error 46).
std::optional<CompiledStatement> DecodeImage(std::span<const uint8_t> image);
std::optional<CompiledStatement> DecodeImageUnsized(const uint8_t* image);

// True when every instruction, offset and reference of the statement lies
// inside its areas (see above).
bool StatementIsSound(const CompiledStatement& st);

}  // namespace nx::sql
