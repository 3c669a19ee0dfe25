#pragma once
// Packets of the remote transport. Every message on a socket, and every message
// file of a session on the directory channel, travels as packets:
//
//   OFFSET  SIZE  FIELD
//        0     4  message number (the same for all packets of a message)
//        4     4  packet number (counted up by one per packet)
//        8     4  length = 12 + payload bytes
//       12     n  payload (at most 1,008 bytes)
//   12 + n     4  CRC of bytes 0 .. 11 + n, most significant byte first
//
// Integers little-endian except the CRC. A full packet is exactly 1,024 bytes
// (length 1,020); a message ends with its first packet whose length is below
// 1,020, so a message whose size is a multiple of 1,008 ends with an empty
// packet (length 12). Numbers start at 0 and are counted separately for each
// direction of a connection. With a cipher the packet is zero-padded to a
// multiple of 8 bytes and every 8-byte block is enciphered by itself; the
// receiver deciphers before it checks the CRC (over the packet and its stored
// CRC, which must give 0) and then the two numbers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/wire/des.h"
#include "client/wire/status.h"

namespace nxc {

constexpr size_t kPacketSize = 1024;
constexpr size_t kPacketHeaderSize = 12;
constexpr size_t kPacketCrcSize = 4;
constexpr size_t kMaxPayload = kPacketSize - kPacketHeaderSize - kPacketCrcSize;  // 1,008
constexpr uint32_t kFullPacketLength = kPacketSize - kPacketCrcSize;              // 1,020
static_assert(kMaxPayload == 1008 && kFullPacketLength == 1020);

struct PacketCounters {
  uint32_t message = 0;
  uint32_t packet = 0;
};

// Appends the packets of one message to `out` and advances `counters`
// (message by one, packet by the packets written). `cipher` may be null.
void EncodePackets(std::span<const uint8_t> message, PacketCounters& counters,
                   const DesCipher* cipher, std::vector<uint8_t>& out);

// Bytes to read before the length of a packet is known: 12, or 16 enciphered.
inline size_t PacketPrefixSize(bool ciphered) { return ciphered ? 16 : kPacketHeaderSize; }

// Given the prefix (deciphered in place when `cipher` is set), checks the
// length field and gives the total number of bytes the packet occupies.
// Failure: -66 "Too long packet (%ld)" (or a length below 12).
Status PacketTotalSize(uint8_t* prefix, const DesCipher* cipher, size_t* total);

struct PacketView {
  std::span<const uint8_t> payload;
  bool last = false;  // the packet ends its message
};

// Checks a whole packet of `total` bytes whose prefix was already deciphered
// by PacketTotalSize: deciphers the rest, checks the CRC (-73 "CRC error") and
// the expected numbers (-66 "Invalid message sequence: ..." / "Invalid packet
// sequence: ..."), and advances `expected` (message only after the last packet).
Status CheckPacket(uint8_t* packet, size_t total, const DesCipher* cipher, PacketCounters& expected,
                   PacketView* view);

// Decodes a buffer that holds exactly one message in packets, numbered from 0
// (a message file of the directory channel).
Status DecodePacketMessage(std::span<const uint8_t> in, const DesCipher* cipher,
                           std::vector<uint8_t>* message);

}  // namespace nxc
