#include "engine/os/code_page.h"

#include <gtest/gtest.h>

namespace nx::os {
namespace {

// 1251: А-я at C0-FF, Ё A8, ё B8. 866: А-п at 80-AF, р-я at E0-EF, Ё F0, ё F1.
uint8_t OemOfAnsiLetter(int ansi) {
  if (ansi >= 0xC0 && ansi <= 0xEF) return static_cast<uint8_t>(ansi - 0xC0 + 0x80);
  return static_cast<uint8_t>(ansi - 0xF0 + 0xE0);
}

TEST(CodePageTest, EveryCyrillicLetterRoundTrips) {
  for (int a = 0xC0; a <= 0xFF; ++a) {
    SCOPED_TRACE(a);
    uint8_t o = AnsiToOem(static_cast<uint8_t>(a));
    EXPECT_EQ(o, OemOfAnsiLetter(a));
    EXPECT_EQ(OemToAnsi(o), a);
    EXPECT_EQ(AnsiToUnicode(static_cast<uint8_t>(a)), OemToUnicode(o));
  }
  EXPECT_EQ(AnsiToOem(0xA8), 0xF0);  // Ё
  EXPECT_EQ(AnsiToOem(0xB8), 0xF1);  // ё
  EXPECT_EQ(OemToAnsi(0xF0), 0xA8);
  EXPECT_EQ(OemToAnsi(0xF1), 0xB8);
  // Ukrainian and Belarusian letters both pages have.
  EXPECT_EQ(AnsiToOem(0xAA), 0xF2);  // Є
  EXPECT_EQ(AnsiToOem(0xAF), 0xF4);  // Ї
  EXPECT_EQ(AnsiToOem(0xA1), 0xF6);  // Ў
  EXPECT_EQ(AnsiToOem(0xB9), 0xFC);  // №
  EXPECT_EQ(AnsiToOem(0xB0), 0xF8);  // °
}

TEST(CodePageTest, NoBreakSpaceKeepsNullAndMissingCharactersBecomeQuestionMarks) {
  EXPECT_EQ(AnsiToOem(0xA0), 0xFF);
  EXPECT_EQ(OemToAnsi(0xFF), 0xA0);
  EXPECT_EQ(AnsiToOem(0x98), '?');  // undefined in 1251
  EXPECT_EQ(AnsiToOem(0x80), '?');  // Ђ: 866 lacks it
  EXPECT_EQ(OemToAnsi(0xB0), '?');  // a box-drawing character
  EXPECT_EQ(OemToAnsi(0xC4), '?');
  for (int c = 0; c < 0x80; ++c) {
    EXPECT_EQ(AnsiToOem(static_cast<uint8_t>(c)), c);
    EXPECT_EQ(OemToAnsi(static_cast<uint8_t>(c)), c);
  }
  // Every byte that survives 1251 -> 866 comes back.
  for (int c = 0; c < 256; ++c) {
    uint8_t o = AnsiToOem(static_cast<uint8_t>(c));
    if (o != '?') {
      EXPECT_EQ(OemToAnsi(o), c) << c;
    }
  }
  std::string text = "\xC0\xE1\xE2 \xA0 z";
  EXPECT_EQ(OemToAnsi(AnsiToOem(text)), text);
  std::string buf = text;
  AnsiToOemInPlace(buf.data(), buf.size());
  EXPECT_EQ(buf, AnsiToOem(text));
  OemToAnsiInPlace(buf.data(), buf.size());
  EXPECT_EQ(buf, text);
}

TEST(CodePageTest, CasingOfEachPage) {
  for (int a = 0xE0; a <= 0xFF; ++a) {
    EXPECT_EQ(UpperAnsi(static_cast<uint8_t>(a)), a - 0x20);
    EXPECT_EQ(LowerAnsi(static_cast<uint8_t>(a - 0x20)), a);
  }
  EXPECT_EQ(UpperAnsi(0xB8), 0xA8);  // ё -> Ё
  EXPECT_EQ(LowerAnsi(0xA8), 0xB8);
  EXPECT_EQ(UpperOem(0xF1), 0xF0);
  EXPECT_EQ(LowerOem(0xF0), 0xF1);
  EXPECT_EQ(UpperOem(0xA0), 0x80);  // а -> А
  EXPECT_EQ(UpperOem(0xE0), 0x90);  // р -> Р
  EXPECT_EQ(LowerOem(0x9F), 0xEF);  // Я -> я
  EXPECT_EQ(UpperAnsi('q'), 'Q');
  EXPECT_EQ(UpperOem('q'), 'Q');
  EXPECT_EQ(LowerAnsi('Q'), 'q');
  EXPECT_EQ(UpperAnsi('1'), '1');
  EXPECT_EQ(UpperAnsi(0xA0), 0xA0);
  EXPECT_EQ(UpperOem(0xFF), 0xFF);
  EXPECT_EQ(UpperOem(0xB0), 0xB0);   // not a letter
  EXPECT_EQ(UpperAnsi(0xB5), 0xB5);  // µ: its capital is not in the page
  EXPECT_EQ(UpperAnsi(std::string("abc\xE0\xB8")), "ABC\xC0\xA8");
  EXPECT_EQ(LowerOem(std::string("ABC\x80\xF0")), "abc\xA0\xF1");
}

TEST(CodePageTest, Utf8AtTheBoundary) {
  const std::string utf8 = "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 \xD1\x91 42";  // "Ёлка ё 42"
  std::string ansi = Utf8ToAnsi(utf8);
  EXPECT_EQ(ansi, "\xA8\xEB\xEA\xE0 \xB8 42");
  EXPECT_EQ(AnsiToUtf8(ansi), utf8);
  std::string oem = Utf8ToOem(utf8);
  EXPECT_EQ(oem, "\xF0\xAB\xAA\xA0 \xF1 42");
  EXPECT_EQ(OemToUtf8(oem), utf8);
  EXPECT_EQ(AnsiToOem(ansi), oem);

  EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC"), "\x88");  // € is in 1251
  EXPECT_EQ(Utf8ToOem("\xE2\x82\xAC"), "?");      // ... not in 866
  EXPECT_EQ(Utf8ToAnsi("a\xFF"
                       "b"),
            "a?b");                              // invalid byte
  EXPECT_EQ(Utf8ToAnsi("a\xD0"), "a?");          // cut sequence
  EXPECT_EQ(Utf8ToAnsi("\xC0\x80"), "?");        // overlong form
  EXPECT_EQ(AnsiToUtf8("\x98"), "?");            // undefined byte
  EXPECT_EQ(OemToUtf8("\xC4"), "\xE2\x94\x80");  // box drawing stays visible
  EXPECT_EQ(Utf8ToAnsi("\xC2\xA0"), "\xA0");
  EXPECT_EQ(Utf8ToOem("\xC2\xA0"), "\xFF");
}

}  // namespace
}  // namespace nx::os
