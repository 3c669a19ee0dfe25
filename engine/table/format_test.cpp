// Golden bytes of the description, data and log file headers, worked out by
// hand from the file formats; decode/encode round trips; damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/table/data_files.h"
#include "engine/table/description.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/schema.h"

namespace nx::table {
namespace {

// Pairs hex digits high nibble first and skips every other character, so spaces and string breaks
// may appear anywhere. For example, "4E 6F" gives {0x4E, 0x6F}. A final unpaired digit is dropped.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                     : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

TableSchema SampleSchema() {
  auto request = SampleRequest();
  // Windows charset is on, which makes the `char` NULL character 0xA0, as the round-trip test
  // checks.
  auto schema = SchemaFromRequest(request, /*windows_charset=*/true);
  EXPECT_TRUE(schema.ok()) << static_cast<int>(schema.code());
  return *schema;
}

// Lays out the header followed by one fixed-size stored element per element, back to back. The
// three tokens are replaced by ones made from the given passwords, so the golden bytes depend only
// on these strings.
std::vector<uint8_t> EncodeDescription(const TableSchema& s, const char* crypto, const char* read,
                                       const char* write) {
  DescriptionHeader h = s.MakeHeader();
  h.crypto_token = MakeToken(crypto);
  h.read_token = MakeToken(read);
  h.write_token = MakeToken(write);
  std::vector<uint8_t> out(DescriptionHeader::kSize + StoredElement::kSize * s.element_count());
  h.EncodeTo(std::span<uint8_t, DescriptionHeader::kSize>(out.data(), DescriptionHeader::kSize));
  size_t pos = DescriptionHeader::kSize;
  for (const StoredElement& e : s.ToStored()) {
    e.EncodeTo(std::span<uint8_t, StoredElement::kSize>(out.data() + pos, StoredElement::kSize));
    pos += StoredElement::kSize;
  }
  return out;
}

// The header's element_count drives the loop. Each element's end is bounds-checked before it is
// decoded, so a file cut short inside the elements gives kDescriptionCorrupted instead of a read
// past the end.
StatusOr<TableSchema> DecodeDescription(std::span<const uint8_t> bytes) {
  NX_ASSIGN_OR_RETURN(DescriptionHeader h, DescriptionHeader::Decode(bytes));
  std::vector<StoredElement> elements;
  for (size_t i = 0; i < h.element_count; ++i) {
    size_t at = DescriptionHeader::kSize + i * StoredElement::kSize;
    if (at + StoredElement::kSize > bytes.size()) return Status(Code::kDescriptionCorrupted);
    NX_ASSIGN_OR_RETURN(StoredElement e, StoredElement::Decode(bytes.subspan(at)));
    elements.push_back(e);
  }
  return SchemaFromDescription(h, elements);
}

TEST(DescriptionFormatTest, GoldenBytes) {
  EXPECT_EQ(EncodeDescription(SampleSchema(), "Key", "Rd", "Writer12345"), Hex(kGoldenDescription));
}

TEST(DescriptionFormatTest, CreationWritesBackOffsetsAndWidths) {
  auto request = SampleRequest();
  ASSERT_TRUE(SchemaFromRequest(request, true).ok());
  // Each offset is the previous offset plus the previous width: 0+10=10, 10+4=14, 14+1=15, and so
  // on up to 36+8=44. The last field ends at 44+8=52, the record length checked later.
  const uint16_t offsets[] = {0, 10, 14, 15, 17, 19, 21, 24, 28, 32, 36, 44};
  const uint16_t widths[] = {10, 4, 1, 2, 2, 2, 3, 4, 4, 4, 8, 8};
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(request[i].offset, offsets[i]) << i;
    // These values are read from `request` itself, because SchemaFromRequest writes offsets and
    // widths back into its argument.
    EXPECT_EQ(request[i].width, widths[i]) << i;
  }
  EXPECT_EQ(request[12].type, 3);  // group total width
}

// Decoding and re-encoding with the same three passwords must reproduce every byte. The crypto
// token is also checked through a separate header decode.
TEST(DescriptionFormatTest, DecodeThenEncodeGivesTheSameBytes) {
  auto golden = Hex(kGoldenDescription);
  auto schema = DecodeDescription(golden);
  ASSERT_TRUE(schema.ok()) << static_cast<int>(schema.code());
  EXPECT_EQ(schema->record_length, 52u);
  EXPECT_EQ(schema->autoinc_field, 8);
  EXPECT_TRUE(schema->windows_charset);
  EXPECT_EQ(schema->fields[0].null_char, 0xA0);
  auto h = DescriptionHeader::Decode(golden);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(EncodeDescription(*schema, "Key", "Rd", "Writer12345"), golden);
  EXPECT_EQ(h->crypto_token, MakeToken("Key"));
}

// Each call encodes one 18-byte caller record from the schema; the expected bytes are the golden
// form of each kind.
TEST(DescriptionFormatTest, CallerRecordsOfEachKind) {
  TableSchema s = SampleSchema();
  uint8_t buf[18];
  s.ToCaller(8, true).EncodeTo(buf);  // L: long at 24, NULL allowed
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 18),
            Hex("04 00 18 00 00 07 80 4C 00 00 00 00 00 00 00 00 00 00"));
  s.ToCaller(13, true).EncodeTo(buf);  // Grp: 2 fields from field 3, width 3, key 1
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 18),
            Hex("02 00 03 00 01 03 01 47 72 70 00 00 00 00 00 00 00 00"));
  s.ToCaller(14, false).EncodeTo(buf);  // Sub_1: from 2 of field 1, length 3, no name
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 18),
            Hex("02 00 01 00 02 03 01 00 00 00 00 00 00 00 00 00 00 00"));
  s.ToCaller(5, true).EncodeTo(buf);  // W: unique, incremental
  EXPECT_EQ(buf[6], 0x42);
}

// Every truncation and every single-byte flip of the description gives a
// completion code or a schema, never a crash; flips of the magic give -39.
TEST(DescriptionFormatTest, DamagedInputGivesCodes) {
  // Every proper prefix must fail to decode. Prefixes shorter than the 10-byte header fail the
  // magic check first.
  auto golden = Hex(kGoldenDescription);
  for (size_t n = 0; n < golden.size(); ++n) {
    auto r = DecodeDescription(std::span<const uint8_t>(golden.data(), n));
    ASSERT_FALSE(r.ok()) << n;
    if (n < 10) {
      EXPECT_EQ(r.code(), Code::kNotANorvexFile) << n;
    }
  }
  for (size_t i = 0; i < golden.size(); ++i) {
    // Each byte is flipped three ways: lowest bit, top bit, and all bits.
    for (uint8_t x : {0x01, 0x80, 0xFF}) {
      auto bytes = golden;
      bytes[i] ^= x;
      auto r = DecodeDescription(bytes);
      // Bytes 0 to 6 are the magic, 7 and 8 the version and revision, and 9 the file type. Past
      // the header any code or schema is accepted, so for those bytes the test only requires that
      // decoding returns.
      Code want = i < 7    ? Code::kNotANorvexFile
                  : i < 9  ? Code::kWrongFilesVersion
                  : i == 9 ? Code::kFileTypeMismatch
                           : r.code();
      EXPECT_EQ(r.code(), want) << i;
    }
  }
}

struct RequestCase {
  const char* what;
  std::vector<CallerElement> elements;
  Code expected;
};

TEST(DescriptionFormatTest, CreationLimits) {
  std::vector<CallerElement> many(4096, El("A", 0, 2, 0, 0));
  std::vector<CallerElement> long_record(31, El("A", 0, 1, 65535, 0));
  // An empty request and one of 4096 elements both give kTooManyFields. Each remaining case breaks
  // one creation rule named in its text, and the last two cases are the accepted limits next to
  // rejected ones.
  const RequestCase cases[] = {
      {"no elements", {}, Code::kTooManyFields},
      {"4096 elements", many, Code::kTooManyFields},
      {"type 12", {El("A", 0, 12, 1, 0)}, Code::kInvalidElementDescription},
      {"kind 3", {El("A", 3, 0, 1, 0)}, Code::kInvalidElementDescription},
      {"field after group",
       {El("A", 0, 2, 0, 0), El("G", 1, 0, 1, 0, 1), El("B", 0, 2, 0, 0)},
       Code::kInvalidElementDescription},
      {"autoincrement long", {El("A", 0, 7, 0, 3)}, Code::kInvalidElementDescription},
      {"char 400 key", {El("A", 0, 0, 400, 1)}, Code::kKeyElementTooLong},
      {"char 400 NULL", {El("A", 0, 0, 400, 0x80)}, Code::kKeyElementTooLong},
      {"record too long", long_record, Code::kRecordTooLong},
      {"stored length above 65535", {El("A", 0, 1, 65533, 0)}, Code::kRecordTooLong},
      {"group past last field",
       {El("A", 0, 2, 0, 0), El("G", 1, 0, 2, 0, 1)},
       Code::kInvalidElementDescription},
      {"group wider than 384",
       {El("A", 0, 0, 300, 0), El("B", 0, 0, 100, 0), El("G", 1, 0, 2, 1, 1)},
       Code::kInvalidElementDescription},
      {"substring of a byte",
       {El("A", 0, 2, 0, 0), El("S", 2, 1, 1, 0, 1)},
       Code::kInvalidElementDescription},
      {"substring past its field",
       {El("A", 0, 0, 5, 0), El("S", 2, 3, 4, 0, 1)},
       Code::kInvalidElementDescription},
      {"zero width char", {El("A", 0, 0, 0, 0)}, Code::kInvalidElementDescription},
      {"char 400 plain", {El("A", 0, 0, 400, 0)}, Code::kOk},
      {"substring to the end", {El("A", 0, 0, 5, 0), El("S", 2, 3, 3, 1, 1)}, Code::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is copied because SchemaFromRequest writes back into its argument and `cases` is
    // const.
    auto elements = c.elements;
    auto r = SchemaFromRequest(elements, false);
    EXPECT_EQ(r.code(), c.expected);
  }
}

TEST(DescriptionFormatTest, SecondAutoincrementBecomesUniqueAndNamesAreSanitised) {
  // Both fields ask for autoincrement. The first keeps it and loses NULL, while the second is made
  // unique and keeps NULL. The names lose their leading digit, space and '.' to underscores: "9a
  // b" becomes "_a_b" and "x.y" becomes "x_y".
  std::vector<CallerElement> e = {El("9a b", 0, 8, 0, 0x83), El("x.y", 0, 8, 0, 0x83)};
  auto s = SchemaFromRequest(e, false);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->fields[0].key, KeyKind::kAutoincrement);
  EXPECT_FALSE(s->fields[0].null_allowed);
  EXPECT_EQ(s->fields[1].key, KeyKind::kUnique);
  EXPECT_TRUE(s->fields[1].null_allowed);
  EXPECT_EQ(s->fields[0].name, "_a_b");
  EXPECT_EQ(s->fields[1].name, "x_y");
  EXPECT_EQ(s->autoinc_field, 0);
}

// Data and log headers of the sample table when it is created (stored length
// 55, crypto key "Key") and after two adds, one modification and a delete.
TEST(DataFilesFormatTest, GoldenHeaders) {
  const PasswordToken token = MakeToken("Key");
  uint8_t buf[32];

  // After the 10-byte header of type 2 come the stored length 55 as little-endian 37 00 and four
  // zero bytes. The crypto token follows at offset 16.
  ConstPartHeader c;
  c.stored_length = 55;
  c.crypto_token = token;
  c.EncodeTo(buf);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32),
            Hex("4E 6F 72 76 65 78 00 01 02 02  37 00  00 00 00 00"
                "FF 71 64 F0 91 DF D7 B2  00 00 00 00  00 00 00 00"));

  // The log records header (type 4) puts the same token directly after the stored length, at
  // offset 12.
  LogRecordHeader r;
  r.stored_length = 55;
  r.crypto_token = token;
  r.EncodeTo(buf);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32),
            Hex("4E 6F 72 76 65 78 00 01 02 04  37 00  FF 71 64 F0 91 DF D7 B2"
                "00 00 00 00 00 00 00 00 00 00 00 00"));

  // After the header come last_autoinc in four bytes, then highest, added, modified and deleted in
  // three little-endian bytes each, padded with zeros to 32 bytes.
  LogNumberHeader n;
  n.last_autoinc = 2;
  n.highest = 2;
  n.added = 2;
  n.modified = 1;
  n.deleted = 1;
  n.EncodeTo(buf);
  const auto golden_numbers =
      Hex("4E 6F 72 76 65 78 00 01 02 03  02 00 00 00  02 00 00  02 00 00  01 00 00  01 00 00"
          "00 00 00 00 00 00");
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32), golden_numbers);
  auto back = LogNumberHeader::Decode(golden_numbers);
  ASSERT_TRUE(back.ok());
  // Four entries are 2 added + 1 modified + 1 deleted. Three images are the adds and the
  // modification, since a deletion stores none. 56 matches the 32-byte header plus four 6-byte
  // entries.
  EXPECT_EQ(back->entries(), 4u);
  EXPECT_EQ(back->images(), 3u);
  EXPECT_EQ(back->used_length(), 56u);
  back->EncodeTo(buf);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32), golden_numbers);

  uint8_t e[6];
  // The record number takes the first three little-endian bytes (0x123456 becomes 56 34 12) and
  // the second value, 3, takes the next three.
  LogEntry{0x123456, 3}.EncodeTo(e);
  EXPECT_EQ(std::vector<uint8_t>(e, e + 6), Hex("56 34 12 03 00 00"));
  EXPECT_EQ(LogEntry::Decode(e).record, 0x123456u);
}

TEST(DataFilesFormatTest, DamagedHeadersGiveCodes) {
  uint8_t buf[32];
  LogNumberHeader{}.EncodeTo(buf);
  // A prefix of the log numbers header fails the magic check below 10 bytes and is reported as
  // kLogCorrupted from 10 to 31 bytes.
  for (size_t n = 0; n < 32; ++n) {
    auto r = LogNumberHeader::Decode(std::span<const uint8_t>(buf, n));
    EXPECT_EQ(r.code(), n < 10 ? Code::kNotANorvexFile : Code::kLogCorrupted) << n;
    EXPECT_EQ(LogRecordHeader::Decode(std::span<const uint8_t>(buf, n)).ok(), false);
  }
  // A complete log numbers header has file type 3 at byte 9, so the decoders of the other file
  // types refuse it on type.
  EXPECT_EQ(LogRecordHeader::Decode(buf).code(), Code::kFileTypeMismatch);
  EXPECT_EQ(ConstPartHeader::Decode(buf).code(), Code::kFileTypeMismatch);
  // Byte 8 is the revision, so changing it from 2 to 3 fails the version check.
  buf[8] = 3;
  EXPECT_EQ(LogNumberHeader::Decode(buf).code(), Code::kWrongFilesVersion);
  uint8_t idx[32] = {};
  // The index header is valid, but a prefix whose remaining ten bytes are zero still fails with
  // kAssociatorDamaged. A valid file header alone is not enough.
  FileHeader::For(FileType::kIndex).EncodeTo(std::span<uint8_t, 10>(idx, 10));
  EXPECT_EQ(IndexHeaderPrefix::Decode(std::span<const uint8_t>(idx, 20)).code(),
            Code::kAssociatorDamaged);
}

}  // namespace
}  // namespace nx::table
