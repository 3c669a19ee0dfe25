#pragma once
// The optional message file: texts for the libraries' codes that replace the
// built-in ones in component exceptions (see GetNxErrText).
//
// Where: "nlerr.msg" in the program's own directory, looked for once, on the
// first question asked of it; a missing or unreadable file is not reported,
// and messages then come from their formats.
//
// Format (UTF-8 text, one entry a line):
//   # a comment line (also ';'); blank lines are ignored
//   <number>=<text>
// <number> is a decimal string number from 1 to 65535: the code without its
// sign, the same numbering for engine and SQL codes. <text> runs to the end of
// the line; "\r", "\n", "\t" and "\\" in it stand for carriage return, line
// feed, tab and a backslash. The first entry of a number wins; a line that
// does not fit the format is skipped. A number without an entry has the empty
// text.
//
// Thread rules: the GUI thread (the desk has one).

#include <QString>

namespace nx::desk {

// Loads |path| in place of the current file: true when it was read.
// On failure no file is loaded.
bool loadMessageFile(const QString& path);
// Forgets the file: afterwards no file is loaded (and none is looked for).
void unloadMessageFile();
// Whether a file is loaded (looks for the default one the first time).
bool messageFileLoaded();
// The text of |number| (empty without a file or an entry).
QString messageFileText(int number);

}  // namespace nx::desk
