// Amounts in words; every expected text is built by hand from the rules.
#include "desk/components/money_words.h"

#include <gtest/gtest.h>

namespace nx::desk {
namespace {

// Passes no words table and masculine units; every expected text in these tests uses the rouble
// and kopeck names, so that is the naming this default yields.
QString money(double amount, unsigned frac = 0, TWordsFormat format = wfAsIs,
              TGender fracGender = tgFem) {
  QString text;
  MoneyByWords(amount, format, frac, nullptr, tgMasc, fracGender, text);
  return text;
}

// Each of the 9 amounts is added to each of the 3 fractions, giving 27 cases. The kopeck text is
// appended straight after the rouble text's trailing blank. A fraction of 0 adds nothing because
// ffOutZero is not set. 1000 reads "одна тысяча  рублей ": the thousands are feminine, and the
// empty units group still writes its name after a doubled blank.
TEST(MoneyWordsTest, RoublesAndKopecks) {
  struct Roubles {
    double amount;
    const char* words;
  } roubles[] = {
      {0, "нуль рублей "},
      {1, "один рубль "},
      {2, "два рубля "},
      {5, "пять рублей "},
      {11, "одиннадцать рублей "},
      {21, "двадцать один рубль "},
      {1000, "одна тысяча  рублей "},
      {1000000, "один миллион  рублей "},
      {2000001, "два миллиона один рубль "},
  };
  struct Kopecks {
    double fraction;
    const char* words;
  } kopecks[] = {{0, ""}, {0.01, "1 копейка "}, {0.11, "11 копеек "}};
  for (const Roubles& r : roubles) {
    for (const Kopecks& k : kopecks) {
      // Names the failing amount and fraction, since one EXPECT_EQ line covers all 27
      // combinations.
      SCOPED_TRACE(::testing::Message() << r.amount << " + " << k.fraction);
      EXPECT_EQ(money(r.amount + k.fraction), QString::fromUtf8(r.words) + QString::fromUtf8(k.words));
    }
  }
}

// With ffByWords the kopecks are written in words after a doubled blank. wfCapital raises only the
// first letter, and wfAllUpper raises every letter.
TEST(MoneyWordsTest, FormatsOfTheExamples) {
  EXPECT_EQ(money(1234.50, ffByWords, wfCapital),
            QStringLiteral("Одна тысяча двести тридцать четыре рубля  пятьдесят копеек "));
  // 2.999 gives 99.9 kopecks, which rounds to 100 and carries, so the result is 3 roubles and 0
  // kopecks. The zero is dropped unless ffOutZero is set.
  EXPECT_EQ(money(2.999), QStringLiteral("три рубля "));
  EXPECT_EQ(money(2.999, ffOutZero), QStringLiteral("три рубля 0 копеек "));
  EXPECT_EQ(money(5.05, ffLeadingZero), QStringLiteral("пять рублей 05 копеек "));
  EXPECT_EQ(money(5.05), QStringLiteral("пять рублей 5 копеек "));
  EXPECT_EQ(money(3.22, ffShort | ffLeadingZero), QStringLiteral("три рубля 22 коп. "));
  EXPECT_EQ(money(1.02, ffByWords, wfAllUpper), QStringLiteral("ОДИН РУБЛЬ  ДВЕ КОПЕЙКИ "));
  // A masculine kopeck gender writes "один" in front of "копейка" as asked; the gender is not
  // checked against the noun.
  EXPECT_EQ(money(1.01, ffByWords, wfAsIs, tgMasc), QStringLiteral("один рубль  один копейка "));
  // Ties go to the even kopeck.
  EXPECT_EQ(money(0.125), QStringLiteral("нуль рублей 12 копеек "));
}

// Calls SummByWords directly with Rubs. Neuter 2 gives "две", the same as feminine. 5000000000 has
// empty thousands and millions groups, so nothing is written for them.
TEST(SummByWordsTest, GroupsGendersAndTeens) {
  struct Case {
    uint64_t value;
    TGender gender;
    const char* words;
  } cases[] = {
      {11, tgMasc, "одиннадцать рублей "},
      {112, tgMasc, "сто двенадцать рублей "},
      {2, tgNeut, "две рубля "},
      {21000, tgMasc, "двадцать одна тысяча  рублей "},
      {999999999999999ull, tgMasc,
       "девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот "
       "девяносто девять миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять "
       "рублей "},
      {5000000000ull, tgMasc, "пять миллиардов  рублей "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    QString text;
    SummByWords(c.value, Rubs, c.gender, text);
    EXPECT_EQ(text, QString::fromUtf8(c.words));
  }
}

}  // namespace
}  // namespace nx::desk
