/*
 * Tests packet encoding byte for byte, around the full-packet boundary, and with a DES cipher. It
 * also tests each decoder failure code and text, and the file-name encoding of the directory
 * channel.
 */
#include "client/wire/packet.h"

#include <gtest/gtest.h>

#include "client/wire/crc32.h"
#include "client/wire/names.h"
#include "engine/base/byte_order.h"

namespace nxc {
namespace {

// A fixed pattern (seed + 7·i) that differs from byte to byte, so any reordering or loss shows up
// in the round trip.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(PacketTest, SmallMessageIsOnePacketByteForByte) {
  std::vector<uint8_t> msg = {1, 'Q', 5, 0};
  PacketCounters counters{3, 10};
  std::vector<uint8_t> out;
  EncodePackets(msg, counters, nullptr, out);
  // Four payload bytes give length 16, plus 4 CRC bytes makes 20, with no padding when there is no
  // cipher.
  ASSERT_EQ(out.size(), 20u);
  // The little-endian header fields are message 3, packet 10 and length 16, followed by the
  // payload.
  const uint8_t head[16] = {3, 0, 0, 0, 10, 0, 0, 0, 16, 0, 0, 0, 1, 'Q', 5, 0};
  EXPECT_EQ(0, memcmp(out.data(), head, 16));
  EXPECT_EQ(nx::LoadBe32(out.data() + 16), Crc32(out.data(), 16));
  EXPECT_EQ(counters.message, 4u);
  EXPECT_EQ(counters.packet, 11u);
}

TEST(PacketTest, SizesAroundTheFullPacket) {
  struct Case {
    size_t size, packets, bytes;
  } cases[] = {
      {0, 1, 16}, {1007, 1, 1023}, {1008, 2, 1024 + 16}, {1009, 2, 1024 + 17}, {2016, 3, 2048 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    PacketCounters counters;
    std::vector<uint8_t> out;
    auto msg = Bytes(c.size);
    EncodePackets(msg, counters, nullptr, out);
    EXPECT_EQ(counters.packet, c.packets);
    EXPECT_EQ(out.size(), c.bytes);
    std::vector<uint8_t> back;
    ASSERT_TRUE(DecodePacketMessage(out, nullptr, &back).ok());
    EXPECT_EQ(back, msg);
  }
}

TEST(PacketTest, CipheredRoundTripPadsToBlocks) {
  uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  DesCipher des;
  des.SetKey(key);
  auto msg = Bytes(1500, 3);
  PacketCounters counters;
  std::vector<uint8_t> out;
  EncodePackets(msg, counters, &des, out);
  EXPECT_EQ(out.size(), 1024u + 512u);  // second packet: 12 + 492 + 4 = 508, padded
  std::vector<uint8_t> back;
  ASSERT_TRUE(DecodePacketMessage(out, &des, &back).ok());
  EXPECT_EQ(back, msg);
  // Without the cipher, the enciphered length field is read as it is and the decode must fail.
  EXPECT_FALSE(DecodePacketMessage(out, nullptr, &back).ok());
}

TEST(PacketTest, FaultsGiveThePacketLayerCodes) {
  auto msg = Bytes(20);
  PacketCounters counters;
  std::vector<uint8_t> good;
  EncodePackets(msg, counters, nullptr, good);
  std::vector<uint8_t> back;

  auto bad_crc = good;
  // Byte 15 lies inside the payload (bytes 12..31), so only the CRC check can catch the change.
  bad_crc[15] ^= 1;
  Status s = DecodePacketMessage(bad_crc, nullptr, &back);
  EXPECT_EQ(s.code(), -73);
  EXPECT_EQ(s.text(), "CRC error");

  auto long_len = good;
  // The length check in PacketTotalSize rejects 5000 before any CRC is computed.
  nx::StoreLe32(long_len.data() + 8, 5000);
  s = DecodePacketMessage(long_len, nullptr, &back);
  EXPECT_EQ(s.code(), -66);
  EXPECT_EQ(s.text(), "Too long packet (5000)");

  // The prefix still reads, but the packet needs 36 bytes and only 33 remain.
  std::vector<uint8_t> short_buf(good.begin(), good.end() - 3);
  s = DecodePacketMessage(short_buf, nullptr, &back);
  EXPECT_EQ(s.code(), -66);
  EXPECT_EQ(s.text(), "Unexpected eof");

  // The encoder starts at message 7 while the decoder always expects message 0.
  PacketCounters wrong{7, 0};
  std::vector<uint8_t> seq;
  EncodePackets(msg, wrong, nullptr, seq);
  s = DecodePacketMessage(seq, nullptr, &back);
  EXPECT_EQ(s.code(), -66);
  EXPECT_EQ(s.text(), "Invalid message sequence: Received 7, Wait 0");

  // The message number matches, so the check moves on and fails on packet 2 against an expected 0.
  PacketCounters wrong_packet{0, 2};
  seq.clear();
  EncodePackets(msg, wrong_packet, nullptr, seq);
  s = DecodePacketMessage(seq, nullptr, &back);
  EXPECT_EQ(s.text(), "Invalid packet sequence: Received 2, Wait 0");
}

TEST(NamesTest, AddressesAndSequences) {
  struct Case {
    uint32_t address;
    const char* text;
  } cases[] = {{0, "000"},    {35, "035"},   {999, "999"},  {1000, "A00"},
               {1035, "A0Z"}, {1036, "A10"}, {2296, "B00"}, {1000 + 26 * 1296, "~00"}};
  for (const Case& c : cases) EXPECT_EQ(EncodeAddress(c.address), c.text) << c.address;
  EXPECT_EQ(EncodeSequence(0), "0000");
  EXPECT_EQ(EncodeSequence(36 * 36 + 35), "010Z");
  EXPECT_EQ(MessageFileName(1, 2, 1000, false), "001@0002.A00");
  EXPECT_EQ(MessageFileName(1, 2, 1000, true), "001_0002.A00");
  auto parsed = ParseMessageName("001_0002.A00");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sender, "001");
  EXPECT_EQ(parsed->receiver, "A00");
  // The "@" separator of a file that is still being written is refused.
  EXPECT_FALSE(ParseMessageName("001@0002.A00"));
  // With a two-character receiver, the character four from the end is not the dot.
  EXPECT_FALSE(ParseMessageName("001_0002.A0"));
  EXPECT_FALSE(ParseMessageName("001_.A00"));
  // "/" is not a name character.
  EXPECT_FALSE(ParseMessageName("001_00/2.A00"));
  // A six-character sequence is accepted because its width is free.
  auto wide = ParseMessageName("B12_00000Z.003");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->sender, "B12");
  EXPECT_EQ(wide->receiver, "003");
}

}  // namespace
}  // namespace nxc
