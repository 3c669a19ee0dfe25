#pragma once
// The record scrambler of tables that have a crypto key. It is an
// obfuscation of the stored bytes, a feature of the file format, and no
// protection: anyone with the engine reads the records back.
//
// Every stored record (3-byte record number, then the record) is scrambled
// after its record number by XOR with a byte stream derived from the crypto
// key token, the record number and the table's stored record length; byte i
// of the record always meets byte i of the stream, so a packed constant-part
// record and any prefix of a record unscramble alike. Scrambling twice gives
// the original bytes back, so the same call serves both ways. The first 3
// bytes are never touched and the length never changes. A zero token (no
// crypto key) leaves the bytes as they are.
//
// Thread rules: pure function.

#include <cstdint>
#include <span>

#include "engine/table/password_token.h"

namespace nx::record {

void ScrambleRecord(std::span<uint8_t> stored_record, const table::PasswordToken& token,
                    uint32_t record_number, uint32_t stored_length);

}  // namespace nx::record
