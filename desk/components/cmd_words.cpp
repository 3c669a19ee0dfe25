/*
 * Finds command-line switches and splits text into words by a delimiter set. Both are plain scans
 * over Qt strings and keep no state between calls.
 */
#include "desk/components/cmd_words.h"

namespace nx::desk {

bool FindCmdSwitch(const QStringList& arguments, const QString& name, const QString& leadChars,
                   bool ignoreCase, int& index) {
  index = 0;
  // Starts at 1 to skip the program name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg.isEmpty()) continue;
    // An empty leadChars accepts any first character, but that character is still dropped before
    // the name is compared.
    if (!leadChars.isEmpty() && !leadChars.contains(arg[0])) continue;
    // Compares the argument without its first character; for example, "/DB" with leadChars "-/",
    // name "db" and ignoreCase matches.
    if (QStringView(arg).mid(1).compare(name, ignoreCase ? Qt::CaseInsensitive
                                                         : Qt::CaseSensitive) == 0) {
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

QStringView NextWord(QStringView text, qsizetype& cursor, QStringView delimiters) {
  while (cursor < text.size() && delimiters.contains(text[cursor])) ++cursor;
  // When only delimiters remain, the result is a null view and cursor stays at the end.
  if (cursor >= text.size()) return QStringView();
  qsizetype start = cursor;
  while (cursor < text.size() && !delimiters.contains(text[cursor])) ++cursor;
  // For example, with text "a  bc" and cursor 1, spaces are skipped to 3, the result is "bc", and
  // cursor ends at 5.
  return text.sliced(start, cursor - start);
}

}  // namespace nx::desk
