#pragma once
// Numbers and amounts of money in Russian words.
//
// Word tables: each row holds three forms of a name (for 1; for 2 to 4; for
// 5 to 20 and 0). The rows lie one after another in the order CopL, CopS,
// Rubs, Kilo, Mega, Giga, Tera, and a words table given to SummByWords is a
// pointer to any row: that row names the units, the next four the thousands,
// millions, milliards and trillions.
//
// SummByWords writes the digits in groups of three from the right. For each
// group: the units word in the requested gender (the thousands always
// feminine); a tens digit 1 gives the teens word and the third form;
// otherwise the tens and units words blank-joined with the form of the last
// digit; a hundreds word goes in front. The group's text, a blank, the
// group's name in that form and a blank go in front of the text so far; an
// empty group adds nothing, except the units group, whose name is always
// written. The result is not trimmed (blanks may double where a group is
// empty, and it ends with a blank). Zero is written "нуль" followed by the
// units name ("нуль рублей ").
//
// MoneyByWords: the whole part is the amount truncated (its absolute value
// for a negative amount); the kopecks are the fraction times 100 rounded to
// the nearest, ties to even, and 100 kopecks carry into the whole part.

#include <QString>
#include <array>
#include <cstdint>

namespace nx::desk {

using WordForms = std::array<const char*, 3>;
using WordsTable = const WordForms*;

extern const WordForms kMoneyRows[7];
inline const WordsTable CopL = &kMoneyRows[0];
inline const WordsTable CopS = &kMoneyRows[1];
inline const WordsTable Rubs = &kMoneyRows[2];
inline const WordsTable Kilo = &kMoneyRows[3];
inline const WordsTable Mega = &kMoneyRows[4];
inline const WordsTable Giga = &kMoneyRows[5];
inline const WordsTable Tera = &kMoneyRows[6];

enum TWordsFormat { wfAsIs, wfCapital, wfAllUpper };
enum TFracFormat : unsigned { ffOutZero = 1, ffShort = 2, ffLeadingZero = 4, ffByWords = 8 };
enum TGender { tgMasc, tgFem, tgNeut };

// |words| must leave four rows after it (Rubs or an earlier row does; the
// rows are bounded by the table, so no group beyond trillions is named).
void SummByWords(uint64_t value, WordsTable words, TGender gender, QString& text);
void MoneyByWords(double amount, TWordsFormat format, unsigned fracFormats, WordsTable words,
                  TGender unitsGender, TGender fracGender, QString& text);

}  // namespace nx::desk
