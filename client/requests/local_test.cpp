/*
 * Tests the local functions: day-number conversion against known dates and across every valid day,
 * SubstParm's token replacement with its format and buffer checks, and each typed return value's
 * integer, double, text and byte forms. The typed-value tests create the thread's client state in
 * SetUp, with a temporary directory as the server text, and destroy it in TearDown. In between
 * they write the state's value record directly and read it back through the public conversions.
 */
#include "client/requests/local.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/requests/client_state.h"
#include "client/testing/temp_dir.h"
#include "engine/base/byte_order.h"

namespace nxc {
namespace {

TEST(DatesTest, KnownDays) {
  struct Case {
    uint8_t day, month;
    uint16_t year;
    uint16_t number;
  } cases[] = {
      {1, 1, 1900, 1},   {28, 2, 1900, 59},    {1, 3, 1900, 60},    {31, 12, 1900, 365},
      {1, 1, 1901, 366}, {29, 2, 2000, 36584}, {4, 6, 2079, 65534}, {5, 6, 2079, 0},
      {29, 2, 1900, 0},  {31, 4, 2000, 0},     {1, 13, 2000, 0},    {0, 1, 2000, 0},
      {1, 1, 1899, 0},   {1, 1, 2080, 0},
  };
  // Each case gives the expected day number, with 0 for refused dates. The refused ones are 29
  // February 1900, 31 April, month 13, day 0, years outside 1900..2079, and 5 June 2079, one day
  // past the last.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.day) << "." << int(c.month) << "." << c.year);
    EXPECT_EQ(DateToWord(CalendarDate{c.day, c.month, c.year}), c.number);
  }
  CalendarDate d;
  EXPECT_FALSE(WordToDate(0, &d));
  EXPECT_FALSE(WordToDate(65535, &d));
  // A refused number also leaves the zeroed date behind.
  EXPECT_EQ(d.year, 0);
}

TEST(DatesTest, EveryDayRoundTrips) {
  // Checks all 65,534 valid numbers: each must decode and then encode back to itself.
  for (uint32_t n = 1; n <= 65534; ++n) {
    CalendarDate d;
    ASSERT_TRUE(WordToDate(n, &d));
    ASSERT_EQ(DateToWord(d), n);
  }
}

TEST(SubstParmTest, ReplacesOnlyParameterTokens) {
  struct Case {
    const char* text;
    const char* format;
    int32_t result;
    const char* out;
  } cases[] = {
      {"select * from t where a = ?", "P%d", 0, "select * from t where a =  P1 "},
      {"a = ? and b = '?' and c = ?", "%d", 0, "a =  1  and b = '?' and c =  2 "},
      {"x = \"it\\\"s ?\" + ? /* ? */ // ?\n?", "%03u", 0,
       "x = \"it\\\"s ?\" +  001  /* ? */ // ?\n 002 "},
      {"?", "%s", -2, ""},
      {"?", "%d%d", -2, ""},
      {"?", "%n", -2, ""},
      {"?", "no conversion", -2, ""},
      {"?", "100%% %x", 0, " 100% 1 "},
  };
  // The third case keeps a '?' inside a string that holds an escaped quote and inside both comment
  // kinds. The tokens after "+" and after the newline become 001 and 002 with %03u.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[128];
    int32_t len = -1;
    EXPECT_EQ(SubstParm(c.text, -1, c.format, buf, sizeof buf, &len), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(buf, c.out);
      EXPECT_EQ(len, static_cast<int32_t>(std::strlen(c.out)));
    }
  }
}

TEST(SubstParmTest, SmallBufferAndLengthLimit) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  int32_t len = 0;
  // Two replacements grow the text to 13 characters, more than the 7 that an eight-byte buffer
  // holds.
  EXPECT_EQ(SubstParm("a = ? + ?", -1, "%d", buf, 8, &len), -2);
  // A length of 3 reads only "a =", so no token is met.
  EXPECT_EQ(SubstParm("a = ? + ?", 3, "%d", buf, 8, &len), 0);
  EXPECT_STREQ(buf, "a =");
  // Seven characters and the NUL exactly fill eight bytes; eight characters do not fit.
  EXPECT_EQ(SubstParm("abcdefg", -1, "%d", buf, 8, &len), 0);
  EXPECT_EQ(SubstParm("abcdefgh", -1, "%d", buf, 8, &len), -2);
}

class TypedValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientOptions o;
    o.server = tmp_.path();
    ASSERT_TRUE(ClientState::Create(o).ok());
  }
  void TearDown() override { ClientState::Destroy().IgnoreError(); }
  std::string Text() {
    char buf[64];
    RetCodeAsString(buf, sizeof buf);
    return buf;
  }
  testing::TempDir tmp_;
};

TEST_F(TypedValueTest, ConversionsOfEachType) {
  // A fresh state holds no value: type -1, integer 0 and empty text.
  EXPECT_EQ(RetCodeType(), -1);
  EXPECT_EQ(RetCodeAsInteger(4), 0);
  EXPECT_EQ(Text(), "");
  struct Case {
    int16_t type;
    std::vector<uint8_t> bytes;
    std::string text;
    int64_t integer;
    double real;
  } cases[] = {
      {kByte, {200}, "200", 200, 200},
      {kInt, {0xFE, 0xFF}, "-2", -2, -2},
      {kWord, {0xFE, 0xFF}, "65534", 65534, 65534},
      {kDate, {0x3A, 0x00}, "27-02-1900", 58, 58},
      {kNumber, {0x01, 0x00, 0x01}, "65537", 65537, 65537},
      {kLong, {0xFF, 0xFF, 0xFF, 0xFF}, "-1", -1, -1},
      {kDword, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295", 4294967295, 4294967295.0},
  };
  // FE FF reads as -2 for kInt and 65534 for kWord. 3A 00 is day 58, 27 February 1900. 01 00 01 is
  // the 24-bit value 0x010001, which is 65537.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ValueRecord& v = ClientState::Current()->value();
    // Clears the value before each case so every case starts from an empty value record.
    ClientState::Current()->ClearValue();
    v.type = c.type;
    std::memcpy(v.value.bytes, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(RetCodeAsInteger(4), c.integer);
    EXPECT_EQ(RetCodeAsDouble(), c.real);
  }
  ValueRecord& v = ClientState::Current()->value();
  v.type = kDouble;
  nx::StoreLeDouble(v.value.bytes, -2.75);
  // -2.75 truncates toward zero to -2.
  EXPECT_EQ(RetCodeAsInteger(4), -2);
  EXPECT_EQ(Text(), "-2.75");
  v.type = kFloat;
  nx::StoreLeFloat(v.value.bytes, 0.5f);
  EXPECT_EQ(Text(), "0.5");
  // The bytes are written while the type is still kFloat and the type is switched afterwards; only
  // the type at read time matters.
  nx::StoreLeDouble(v.value.bytes, 1e300);
  v.type = kDouble;
  EXPECT_EQ(RetCodeAsInteger(4), INT64_MAX);  // clamped, never undefined
}

TEST_F(TypedValueTest, TextAndArrayValues) {
  ValueRecord& v = ClientState::Current()->value();
  v.type = kText;
  v.value.text = strdup("42.5");
  // Text ignores the width and is parsed with strtod, so 42.5 truncates to 42.
  EXPECT_EQ(RetCodeAsInteger(2), 42);
  EXPECT_EQ(RetCodeAsDouble(), 42.5);
  char small[3];
  // A three-byte buffer holds two characters and the NUL.
  EXPECT_EQ(RetCodeAsString(small, sizeof small), 2);
  EXPECT_STREQ(small, "42");
  uint8_t bytes[8];
  // Four bytes are copied: the text without its NUL.
  EXPECT_EQ(RetCodeAsArray(bytes, 8), 4);
  EXPECT_EQ(ClearRetCode(), 0);
  EXPECT_EQ(RetCodeType(), -1);
  v.type = kArray;
  v.value.array = static_cast<uint8_t*>(malloc(3));
  v.value.array[0] = 0xAB;
  v.value.array[1] = 0x01;
  v.value.array[2] = 0xFF;
  v.length = 3;
  EXPECT_EQ(Text(), "ab01ff");
  // Bytes ab 01 read little-endian as 0x01AB.
  EXPECT_EQ(RetCodeAsInteger(2), 0x01AB);
  EXPECT_EQ(RetCodeAsInteger(4), 0);  // too short for four bytes
  // The copy is cut to the two-byte size.
  EXPECT_EQ(RetCodeAsArray(bytes, 2), 2);
  ClearRetCode();
}

}  // namespace
}  // namespace nxc
