/*
 * Spells numbers and money amounts in Russian words. SummByWords cuts a value into three-digit
 * groups, lowest first, and spells each with masculine or feminine units. It takes the noun from
 * row group of the given table and prepends each group, so the text reads highest first.
 * MoneyByWords splits an amount into whole units and hundredths and spells the whole part with
 * SummByWords. It then appends the fraction in words or as digits with a matching noun, and
 * applies the case format.
 */
#include "desk/components/money_words.h"

#include <cmath>

namespace nx::desk {

// Rows 0 and 1 hold kopek nouns and rows 2 to 6 the rouble and group nouns. Each row gives the
// forms for 1, for 2 to 4, and for 0 or 5 to 9, as chosen by formOf.
const WordForms kMoneyRows[7] = {
    {"копейка", "копейки", "копеек"},    {"коп.", "коп.", "коп."},
    {"рубль", "рубля", "рублей"},        {"тысяча", "тысячи", "тысяч"},
    {"миллион", "миллиона", "миллионов"}, {"миллиард", "миллиарда", "миллиардов"},
    {"триллион", "триллиона", "триллионов"},
};

namespace {

constexpr const char* kMascUnits[10] = {"",     "один",  "два",  "три",    "четыре",
                                        "пять", "шесть", "семь", "восемь", "девять"};
constexpr const char* kFemUnits[10] = {"",     "одна",  "две",  "три",    "четыре",
                                       "пять", "шесть", "семь", "восемь", "девять"};
constexpr const char* kTeens[10] = {"десять",       "одиннадцать",  "двенадцать",
                                    "тринадцать",   "четырнадцать", "пятнадцать",
                                    "шестнадцать",  "семнадцать",   "восемнадцать",
                                    "девятнадцать"};
constexpr const char* kTens[10] = {"",          "десять",     "двадцать",  "тридцать",
                                   "сорок",     "пятьдесят",  "шестьдесят", "семьдесят",
                                   "восемьдесят", "девяносто"};
constexpr const char* kHundreds[10] = {"",        "сто",      "двести",  "триста",
                                       "четыреста", "пятьсот", "шестьсот", "семьсот",
                                       "восемьсот", "девятьсот"};

// Trimming removes the space left by an empty side: "" and "два" give "два".
QString joined(const QString& a, const QString& b) {
  return (a + u' ' + b).trimmed();
}

// 0: first form, 1: second, 2: third, by the last digit.
int formOf(int units) {
  // Only the last digit is looked at; callers handle 11 to 19 before calling.
  if (units == 1) return 0;
  if (units >= 2 && units <= 4) return 1;
  return 2;
}

}  // namespace

void SummByWords(uint64_t value, WordsTable words, TGender gender, QString& text) {
  const WordsTable end = kMoneyRows + std::size(kMoneyRows);
  text.clear();
  // Zero gives "нуль" with the third form of row 0 and a trailing space.
  if (value == 0) {
    text = QStringLiteral("нуль ") + QString::fromUtf8(words[0][2]) + u' ';
    return;
  }
  // Groups go on only while words + group stays before the end of kMoneyRows; groups beyond the
  // last row are not spelled. With words at the rouble row, 2021 becomes "две тысячи двадцать один
  // рубль ".
  for (int group = 0; value > 0 && words + group < end; ++group, value /= 1000) {
    const int digits = static_cast<int>(value % 1000);
    const int units = digits % 10, tens = digits / 10 % 10, hundreds = digits / 100;
    // The thousands group is always feminine ("две тысячи"). Other groups are feminine unless
    // gender is tgMasc.
    const bool feminine = group == 1 || gender != tgMasc;
    QString part;
    int form;
    // Teens take the third form, for example 12 gives "двенадцать" with the third form.
    if (tens == 1) {
      part = QString::fromUtf8(kTeens[units]);
      form = 2;
    } else {
      part = joined(QString::fromUtf8(kTens[tens]),
                    QString::fromUtf8(feminine ? kFemUnits[units] : kMascUnits[units]));
      form = formOf(units);
    }
    if (hundreds > 0) part = joined(QString::fromUtf8(kHundreds[hundreds]), part);
    // An all-zero group above the lowest is skipped. 1000005 has no thousands words, while the
    // lowest group's noun is always written.
    if (part.isEmpty() && group > 0) continue;
    text = part + u' ' + QString::fromUtf8(words[group][static_cast<size_t>(form)]) + u' ' + text;
  }
}

void MoneyByWords(double amount, TWordsFormat format, unsigned fracFormats, WordsTable words,
                  TGender unitsGender, TGender fracGender, QString& text) {
  amount = std::fabs(amount);
  double whole = std::trunc(amount);
  // Rounding can reach 100, as with 2.999; the carry turns it into 3 whole units and 0 hundredths.
  double cents = std::nearbyint((amount - whole) * 100.0);
  if (cents >= 100) {
    whole += 1;
    cents = 0;
  }
  // A null table falls back to Rubs.
  SummByWords(static_cast<uint64_t>(whole), words ? words : Rubs, unitsGender, text);
  const WordsTable fracWords = (fracFormats & ffShort) ? CopS : CopL;
  const int fraction = static_cast<int>(cents);
  if (fracFormats & ffByWords) {
    QString fracText;
    SummByWords(static_cast<uint64_t>(fraction), fracWords, fracGender, fracText);
    text += u' ' + fracText;
  } else if (fraction != 0 || (fracFormats & ffOutZero)) {
    QString digits = QString::number(fraction);
    if (digits.size() == 1 && (fracFormats & ffLeadingZero)) digits.prepend(u'0');
    int form = fraction / 10 % 10 == 1 ? 2 : formOf(fraction % 10);
    text += digits + u' ' + QString::fromUtf8(fracWords[0][static_cast<size_t>(form)]) + u' ';
  }
  // wfCapital raises only the first character; wfAllUpper raises the whole text.
  if (format == wfCapital && !text.isEmpty()) text[0] = text[0].toUpper();
  if (format == wfAllUpper) text = text.toUpper();
}

}  // namespace nx::desk
