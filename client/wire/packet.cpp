/*
 * Splits messages into numbered packets that carry a CRC, and checks them on the way back.
 * EncodePackets writes the packets. PacketTotalSize and CheckPacket read one packet in two steps,
 * first the prefix and then the rest. DecodePacketMessage runs those two steps over a whole
 * buffer. PacketCounters carries the message and packet numbers from one call to the next on each
 * side.
 */
#include "client/wire/packet.h"

#include <algorithm>

#include "client/wire/crc32.h"
#include "engine/base/byte_order.h"

namespace nxc {
namespace {

// Rounds up to a multiple of 8 for the cipher, so for example 508 becomes 512.
size_t RoundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

void EncodePackets(std::span<const uint8_t> message, PacketCounters& counters,
                   const DesCipher* cipher, std::vector<uint8_t>& out) {
  size_t pos = 0;
  for (;;) {
    // When the rest of the message is empty, n is 0 and an empty packet of length 12 is still
    // written to end the message.
    size_t n = std::min(kMaxPayload, message.size() - pos);
    uint32_t length = static_cast<uint32_t>(kPacketHeaderSize + n);
    size_t start = out.size();
    size_t total = length + kPacketCrcSize;
    // The new bytes start at zero, which gives the zero padding after the CRC when a cipher is
    // used.
    out.resize(start + (cipher ? RoundUp8(total) : total), 0);
    uint8_t* p = out.data() + start;
    nx::StoreLe32(p + 0, counters.message);
    nx::StoreLe32(p + 4, counters.packet);
    nx::StoreLe32(p + 8, length);
    if (n > 0) std::copy_n(message.data() + pos, n, p + kPacketHeaderSize);
    // The CRC is stored big-endian right after the payload, so the receiver's CRC over the packet
    // and this value gives 0.
    nx::StoreBe32(p + length, Crc32(p, length));
    // The whole padded packet is enciphered, including the CRC.
    if (cipher) cipher->EncryptEcb(p, RoundUp8(total));
    ++counters.packet;
    pos += n;
    // Only a full packet (length 1,020) means more packets follow. A 1,008-byte message therefore
    // gives one full packet and then an empty one.
    if (length < kFullPacketLength) break;
  }
  ++counters.message;
}

Status PacketTotalSize(uint8_t* prefix, const DesCipher* cipher, size_t* total) {
  // The first two blocks are deciphered in place so the length at offset 8 can be read.
  // CheckPacket relies on this and does not decipher them again.
  if (cipher) cipher->DecryptEcb(prefix, 16);
  uint32_t length = nx::LoadLe32(prefix + 8);
  if (length > kFullPacketLength) {
    return Status(kPacketFailure, Format("Too long packet (%ld)", static_cast<long>(length)));
  }
  if (length < kPacketHeaderSize) {
    return Status(kPacketFailure, Format("Too short packet (%ld)", static_cast<long>(length)));
  }
  size_t bytes = length + kPacketCrcSize;
  *total = cipher ? RoundUp8(bytes) : bytes;
  return Status::Ok();
}

Status CheckPacket(uint8_t* packet, size_t total, const DesCipher* cipher, PacketCounters& expected,
                   PacketView* view) {
  // Only the bytes after the 16-byte prefix are deciphered here. A ciphered packet with an empty
  // payload (12 + 4 = 16 bytes) has nothing left to decipher.
  if (cipher && total > 16) cipher->DecryptEcb(packet + 16, total - 16);
  uint32_t length = nx::LoadLe32(packet + 8);
  // The CRC covers only length + 4 bytes, so the padding is never checked.
  if (Crc32(packet, length + kPacketCrcSize) != 0) return Status(kCrcFailure, "CRC error");
  uint32_t message = nx::LoadLe32(packet + 0);
  uint32_t number = nx::LoadLe32(packet + 4);
  if (message != expected.message) {
    return Status(kPacketFailure,
                  Format("Invalid message sequence: Received %ld, Wait %ld",
                         static_cast<long>(message), static_cast<long>(expected.message)));
  }
  if (number != expected.packet) {
    return Status(kPacketFailure,
                  Format("Invalid packet sequence: Received %ld, Wait %ld",
                         static_cast<long>(number), static_cast<long>(expected.packet)));
  }
  // The packet number keeps counting across messages and is never reset. The message number moves
  // on only after a message's last packet.
  ++expected.packet;
  view->payload = std::span<const uint8_t>(packet + kPacketHeaderSize, length - kPacketHeaderSize);
  view->last = length < kFullPacketLength;
  if (view->last) ++expected.message;
  return Status::Ok();
}

Status DecodePacketMessage(std::span<const uint8_t> in, const DesCipher* cipher,
                           std::vector<uint8_t>* message) {
  PacketCounters expected;
  std::vector<uint8_t> packet;
  size_t pos = 0;
  message->clear();
  for (;;) {
    size_t prefix = PacketPrefixSize(cipher != nullptr);
    // pos never goes past in.size(), so this subtraction cannot wrap.
    if (in.size() - pos < prefix) return Status(kPacketFailure, "Unexpected eof");
    packet.assign(in.begin() + static_cast<ptrdiff_t>(pos),
                  in.begin() + static_cast<ptrdiff_t>(pos + prefix));
    size_t total = 0;
    NXC_RETURN_IF_ERROR(PacketTotalSize(packet.data(), cipher, &total));
    if (in.size() - pos < total) return Status(kPacketFailure, "Unexpected eof");
    packet.insert(packet.end(), in.begin() + static_cast<ptrdiff_t>(pos + prefix),
                  in.begin() + static_cast<ptrdiff_t>(pos + total));
    PacketView view;
    NXC_RETURN_IF_ERROR(CheckPacket(packet.data(), total, cipher, expected, &view));
    message->insert(message->end(), view.payload.begin(), view.payload.end());
    pos += total;
    if (view.last) break;
  }
  // Bytes left after the last packet are rejected, because a buffer must hold exactly one message.
  if (pos != in.size()) return Status(kPacketFailure, "Unexpected data after the last packet");
  return Status::Ok();
}

}  // namespace nxc
