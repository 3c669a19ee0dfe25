#pragma once
// Command-line switches and word splitting.

#include <QString>
#include <QStringList>
#include <QStringView>

namespace nx::desk {

// True when an argument (after the program, |arguments| as
// QCoreApplication::arguments() gives them) begins with one of |leadChars|
// (any character when empty) and the rest equals |name| (without regard to
// case when asked). |index| is the argument's number (from 1), 0 when none.
bool FindCmdSwitch(const QStringList& arguments, const QString& name, const QString& leadChars,
                   bool ignoreCase, int& index);

// Skips delimiters from |cursor|, gives the next word and leaves |cursor| on
// the delimiter (or the end) after it; a null view at the end of the text.
QStringView NextWord(QStringView text, qsizetype& cursor, QStringView delimiters);

}  // namespace nx::desk
