/*
 * Exercises the exchange text conversions and the dBASE header codec through their public
 * functions: print-format validation, decoding of the 33-byte FORMAT record, date printing and
 * scanning in each layout, range-checked scans, column printing with star overflow and blank
 * NULLs, copies between number types, and header encoding and decoding. Table-driven tests wrap
 * each case in SCOPED_TRACE so a failure names its input text. Day and Bytes turn readable values
 * into day numbers and byte spans.
 */
#include "engine/query/exchange/field_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/exchange/dbase_file.h"
#include "engine/table/dates.h"

namespace nx::exchange {
namespace {

using table::ElementType;

// Goes through table::DateToDayNumber so that expectations can be written as year, month and day;
// the date cases assert a nonzero result before using it.
uint16_t Day(int y, int m, int d) {
  table::CalendarDate c;
  c.year = static_cast<uint16_t>(y);
  c.month = static_cast<uint8_t>(m);
  c.day = static_cast<uint8_t>(d);
  return table::DateToDayNumber(c);
}

// Views the string's bytes in place, as the column text ScanField reads; the string must outlive
// the span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Every refused format must fail with kTooManyFields in particular. The refusals cover
// non-floating conversions (%s, %n, %d), a second conversion, text before or after it, the L and
// ll length modifiers, widths or precisions of three digits, '*', a positional argument and "%%".
TEST(FieldTextTest, PrintFormatsAcceptOnlyOneFloatingConversion) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"%- 6.2f", true},   {"%- 10.4lE", true}, {"%- 8.2lf", true},  {"%g", true},
      {"%+#012.3e", true}, {"%G", true},        {"%s", false},       {"%n", false},
      {"%d", false},       {"%f%f", false},     {"x%f", false},      {"%f ", false},
      {"%Lf", false},      {"%llf", false},     {"%123f", false},    {"%.100f", false},
      {"", false},         {"%", false},        {"%*f", false},      {"%-10.2lfX", false},
      {"%%", false},       {"%10.2s", false},   {"%ln", false},      {"%5$f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = ParseFloatFormat(c.text);
    EXPECT_EQ(f.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(f.code(), Code::kTooManyFields);
    }
  }
}

// Builds one valid record (layout 3, bytes 2..3 left zero for two-digit years, the three text
// defaults with terminators), then spoils one part per copy so that each refusal can come only
// from that part.
TEST(FieldTextTest, FormatRecordIsCheckedWhole) {
  uint8_t rec[kFormatSize] = {};
  StoreLe16(rec, 3);
  // Eight bytes: the seven characters plus their terminating zero, inside the 9-byte float slot at
  // offset 4.
  std::memcpy(rec + 4, "%- 6.2f", 8);
  std::memcpy(rec + 13, "%- 10.4lE", 10);
  std::memcpy(rec + 23, "%- 8.2lf", 9);
  auto ok = DecodeFormat(rec);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->float_format.width, 6u);
  EXPECT_EQ(ok->double_format.precision, 4);

  uint8_t unterminated[kFormatSize];
  std::memcpy(unterminated, rec, kFormatSize);
  // The nine characters fill the whole 9-byte slot and leave no room for the terminator.
  std::memcpy(unterminated + 4, "%-123456f", 9);  // no zero within its 9 bytes
  EXPECT_EQ(DecodeFormat(unterminated).code(), Code::kTooManyFields);

  uint8_t layout[kFormatSize];
  std::memcpy(layout, rec, kFormatSize);
  // 7 is one past DATE7 (6), the last layout.
  StoreLe16(layout, 7);
  EXPECT_EQ(DecodeFormat(layout).code(), Code::kTooManyFields);

  uint8_t string_conversion[kFormatSize];
  std::memcpy(string_conversion, rec, kFormatSize);
  // The ten bytes fill the currency slot exactly, so "%s" is terminated and is refused for its
  // conversion alone.
  std::memcpy(string_conversion + 23, "%s\0\0\0\0\0\0\0", 10);
  EXPECT_EQ(DecodeFormat(string_conversion).code(), Code::kTooManyFields);
}

// The cases show the layouts: 0 "DD MM YY", 1 "DD-MM-YY", 2 "DD.MM.YY", 3 "DD/MM/YY", 4
// "MM-DD-YY", 5 "YY-MM-DD", 6 "YYYYMMDD". Each date is printed, then scanned back.
TEST(FieldTextTest, DatesPrintInEveryLayout) {
  struct Case {
    int layout;
    bool four;
    int y, m, d;
    const char* text;
  } cases[] = {
      {0, false, 1999, 12, 31, "31 12 99"},   {0, true, 2005, 3, 1, "01 03 2005"},
      {1, false, 2005, 3, 1, "01-03-05"},     {2, false, 1999, 12, 31, "31.12.99"},
      {3, false, 2005, 3, 1, "01/03/05"},     {3, true, 1999, 12, 31, "31/12/1999"},
      {4, false, 1999, 12, 31, "12-31-99"},   {5, false, 2005, 3, 1, "05-03-01"},
      {5, true, 2005, 3, 1, "2005-03-01"},    {6, false, 1950, 6, 2, "19500602"},
      {6, true, 2079, 6, 4, "20790604"},      {3, false, 1900, 1, 1, "01/01/00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t n = Day(c.y, c.m, c.d);
    ASSERT_NE(n, 0);
    EXPECT_EQ(PrintDate(n, c.layout, c.four), c.text);
    // DATE7 text always carries four digits, so it is scanned with four digits even when the case
    // prints with two.
    auto back = ScanDate(c.text, c.layout, c.four || c.layout == 6);
    ASSERT_TRUE(back.ok());
    // Only dates whose year survives must come back equal. For example, 1900 prints as "00" and
    // scans back as 2000, so that case checks only that the scan succeeds.
    if (c.four || c.layout == 6 || (c.y >= 1980 && c.y <= 2079)) {
      EXPECT_EQ(*back, n);
    }
  }
}

// "79" reads as 2079 and "80" as 1980. All-zero date text reads as the empty value 0, as does text
// that does not scan. A whole date that names no calendar day (31 February, month 13) or lies past
// 2079 fails with -13.
TEST(FieldTextTest, TwoDigitYearsPivotAt80) {
  EXPECT_EQ(*ScanDate("01/01/79", 3, false), Day(2079, 1, 1));
  EXPECT_EQ(*ScanDate("01/01/80", 3, false), Day(1980, 1, 1));
  EXPECT_EQ(*ScanDate("01/03/05", 3, false), Day(2005, 3, 1));
  EXPECT_EQ(*ScanDate("00/00/00", 3, false), 0);
  EXPECT_EQ(*ScanDate("xx/yy/zz", 3, false), 0);  // does not scan: the empty value
  EXPECT_EQ(ScanDate("31/02/99", 3, false).code(), Code::kKeyDomainFailure);
  EXPECT_EQ(ScanDate("01/01/2090", 3, true).code(), Code::kKeyDomainFailure);
  EXPECT_EQ(ScanDate("13/13/1999", 3, true).code(), Code::kKeyDomainFailure);
}

struct ScanCase {
  ElementType type;
  const char* text;
  bool null_allowed;
  Code code;
  // Expected little-endian bytes; compared only when the case expects kOk.
  std::vector<uint8_t> field;  // expected bytes when accepted
};

// Each integer type is tried at its bounds and one past them. For example, int accepts " -32768"
// (a leading blank is allowed) as 00 80, and number, three bytes wide, tops out at 16777215. "abc"
// does not scan and gives zero. A blank int becomes 00 80 when NULL is allowed and 0 otherwise.
// Infinite, NaN and out-of-range floating texts fail with -13.
TEST(FieldTextTest, TextScansWithRangeChecks) {
  const Format f = TextDefault();
  std::vector<ScanCase> cases = {
      {ElementType::kByte, "255", false, Code::kOk, {0xFF}},
      {ElementType::kByte, "256", false, Code::kKeyDomainFailure, {}},
      {ElementType::kByte, "-1", false, Code::kKeyDomainFailure, {}},
      {ElementType::kInt, " -32768", false, Code::kOk, {0x00, 0x80}},
      {ElementType::kInt, "32768", false, Code::kKeyDomainFailure, {}},
      {ElementType::kWord, "65535", false, Code::kOk, {0xFF, 0xFF}},
      {ElementType::kWord, "65536", false, Code::kKeyDomainFailure, {}},
      {ElementType::kNumber, "16777215", false, Code::kOk, {0xFF, 0xFF, 0xFF}},
      {ElementType::kNumber, "16777216", false, Code::kKeyDomainFailure, {}},
      {ElementType::kLong, "-2147483648", false, Code::kOk, {0, 0, 0, 0x80}},
      {ElementType::kLong, "2147483648", false, Code::kKeyDomainFailure, {}},
      {ElementType::kDword, "4294967295", false, Code::kOk, {0xFF, 0xFF, 0xFF, 0xFF}},
      {ElementType::kDword, "4294967296", false, Code::kKeyDomainFailure, {}},
      {ElementType::kDword, "99999999999999999999999", false, Code::kKeyDomainFailure, {}},
      {ElementType::kInt, "abc", false, Code::kOk, {0, 0}},
      {ElementType::kInt, "      ", true, Code::kOk, {0x00, 0x80}},
      {ElementType::kInt, "      ", false, Code::kOk, {0, 0}},
      {ElementType::kFloat, "1e39", false, Code::kKeyDomainFailure, {}},
      {ElementType::kFloat, "INF", false, Code::kKeyDomainFailure, {}},
      {ElementType::kDouble, "1e400", false, Code::kKeyDomainFailure, {}},
      {ElementType::kDouble, "nan", false, Code::kKeyDomainFailure, {}},
      {ElementType::kFloat, "1.5", false, Code::kOk, {0x00, 0x00, 0xC0, 0x3F}},
      {ElementType::kDouble, "-2.25E+00", false, Code::kOk, {0, 0, 0, 0, 0, 0, 0x02, 0xC0}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The 0xEE fill exposes any byte the scan leaves unwritten.
    std::vector<uint8_t> field(table::FixedWidth(c.type), 0xEE);
    Status s = ScanField(c.type, 0xFF, c.null_allowed, Bytes(c.text), f, field);
    EXPECT_EQ(s.code(), c.code);
    if (c.code == Code::kOk) {
      EXPECT_EQ(field, c.field);
    }
  }
}

// Uses the text defaults, so floats print with "%- 6.2f" into the 6-character column.
TEST(FieldTextTest, NumbersFillTheirColumnOrStars) {
  Format f = TextDefault();
  uint8_t v[8];
  StoreLe16(v, static_cast<uint16_t>(-1234));
  std::vector<uint8_t> col(6);
  // -1234 takes five characters and is right-aligned in six: " -1234".
  PrintField(ElementType::kInt, 0xFF, std::span<const uint8_t>(v, 2), f, true, col);
  EXPECT_EQ(std::string(col.begin(), col.end()), " -1234");

  StoreLeFloat(v, 12345.678f);  // "%- 6.2f" needs 10 characters
  PrintField(ElementType::kFloat, 0xFF, std::span<const uint8_t>(v, 4), f, true, col);
  // The printed float is wider than its column, so the whole column becomes '*' and nothing spills
  // past it.
  EXPECT_EQ(std::string(col.begin(), col.end()), "******");

  StoreLe16(v, 0x8000);  // NULL int: a blank column
  PrintField(ElementType::kInt, 0xFF, std::span<const uint8_t>(v, 2), f, true, col);
  EXPECT_EQ(std::string(col.begin(), col.end()), "      ");
}

// 70000 does not fit int and -5 does not fit word, so both copies fail rather than keep low-order
// bytes. -3.9 becomes -3, cut towards zero. A NULL int becomes the NULL long 0x80000000.
TEST(FieldTextTest, CopiesBetweenNumbersKeepValuesOrRefuse) {
  const Format f = TextDefault();
  uint8_t src[8] = {}, dst[8] = {};
  StoreLe32(src, 70000);
  EXPECT_EQ(ConvertField(ElementType::kLong, 0xFF, std::span<const uint8_t>(src, 4),
                         ElementType::kInt, 0xFF, false, f, std::span<uint8_t>(dst, 2))
                .code(),
            Code::kKeyDomainFailure);
  StoreLe16(src, static_cast<uint16_t>(-5));
  EXPECT_EQ(ConvertField(ElementType::kInt, 0xFF, std::span<const uint8_t>(src, 2),
                         ElementType::kWord, 0xFF, false, f, std::span<uint8_t>(dst, 2))
                .code(),
            Code::kKeyDomainFailure);
  StoreLeDouble(src, -3.9);
  ASSERT_TRUE(ConvertField(ElementType::kDouble, 0xFF, std::span<const uint8_t>(src, 8),
                           ElementType::kLong, 0xFF, false, f, std::span<uint8_t>(dst, 4))
                  .ok());
  EXPECT_EQ(LoadLeI32(dst), -3);
  StoreLe16(src, 0x8000);  // NULL int -> NULL long
  ASSERT_TRUE(ConvertField(ElementType::kInt, 0xFF, std::span<const uint8_t>(src, 2),
                           ElementType::kLong, 0xFF, true, f, std::span<uint8_t>(dst, 4))
                  .ok());
  EXPECT_EQ(LoadLe32(dst), 0x80000000u);
  StoreLe16(src, Day(2005, 3, 1));  // date -> char: printed with the layout
  uint8_t text[10];
  ASSERT_TRUE(ConvertField(ElementType::kDate, 0xFF, std::span<const uint8_t>(src, 2),
                           ElementType::kChar, 0xFF, false, f, std::span<uint8_t>(text, 10))
                  .ok());
  // The text default layout is DATE4 with two-digit years, so the date takes 8 characters and the
  // 10-byte char field is padded with two spaces.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 10), "01/03/05  ");
}

// The encoded header is 32 bytes plus 32 per field descriptor plus the 0x0D end mark: 32 * 3 + 33
// = 129. The record length is one byte more than the field widths (1 + 300 + 6 + 8 = 315), and the
// first field starts at offset 1, so QTY starts at 301. Field names come out upper-cased.
TEST(FieldTextTest, DbaseHeaderRoundTripsAndChecksLengths) {
  DbaseHeader h;
  h.year = 126, h.month = 12, h.day = 13;
  h.records = 2;
  h.language_driver = kLanguageDriver866;
  h.fields = {{"name", 'C', 300, 0, 0}, {"QTY", 'N', 6, 0, 0}, {"BORN", 'D', 8, 0, 0}};
  std::vector<uint8_t> bytes = h.Encode();
  ASSERT_EQ(bytes.size(), 32u * 3 + 33);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(LoadLe16(bytes.data() + 8), 32 * 3 + 33);
  EXPECT_EQ(LoadLe16(bytes.data() + 10), 1 + 300 + 6 + 8);
  EXPECT_EQ(bytes.back(), 0x0D);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data() + 32), 4), "NAME");
  EXPECT_EQ(LoadLe16(bytes.data() + 32 + 16), 300);  // a C width in 16 bits

  // 129 + 2 * 315 = 759 bytes for two records. Decoding accepts exactly this size or one byte
  // more; one byte less or two more fail with kIoError.
  uint64_t whole = bytes.size() + 2 * 315;
  auto back = DbaseHeader::Decode(bytes, whole + 1);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->fields[0].width, 300u);
  EXPECT_EQ(back->fields[1].offset, 301u);
  EXPECT_EQ(back->page(), DeclaredPage::kOem);
  EXPECT_TRUE(DbaseHeader::Decode(bytes, whole).ok());
  EXPECT_EQ(DbaseHeader::Decode(bytes, whole - 1).code(), Code::kIoError);
  EXPECT_EQ(DbaseHeader::Decode(bytes, whole + 2).code(), Code::kIoError);
  std::vector<uint8_t> bad = bytes;
  // 100 disagrees with the 315 that the descriptors add up to.
  StoreLe16(bad.data() + 10, 100);  // record length disagrees with the fields
  EXPECT_EQ(DbaseHeader::Decode(bad, whole).code(), Code::kIoError);
  bad = bytes;
  bad.back() = 0;  // no end mark
  EXPECT_EQ(DbaseHeader::Decode(bad, whole).code(), Code::kIoError);
  bad = bytes;
  // A header length of 40 cannot hold the 32-byte file header plus one 32-byte descriptor.
  StoreLe16(bad.data() + 8, 40);  // shorter than one field's header
  EXPECT_EQ(DbaseHeader::Decode(bad, whole).code(), Code::kIoError);
  // Twenty bytes are fewer than the 32-byte file header.
  EXPECT_EQ(DbaseHeader::Decode(std::span<const uint8_t>(bytes.data(), 20), 20).code(),
            Code::kIoError);
}

}  // namespace
}  // namespace nx::exchange
