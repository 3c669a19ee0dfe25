/*
 * Keeps one process-wide table of numbered message texts behind a mutex. looked_for records that
 * the default "nlerr.msg" in the program's directory has been tried. The two queries try that
 * default on their first call. loadMessageFile and unloadMessageFile set looked_for, so the
 * default is never tried after either one. readFile parses the lines into the table, and unescape
 * turns backslash pairs into characters.
 */
#include "desk/components/message_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <mutex>

namespace nx::desk {
namespace {

struct MessageFile {
  bool looked_for = false;
  bool loaded = false;
  QHash<int, QString> texts;
};

MessageFile& state() {
  static MessageFile file;
  return file;
}

std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}

QString unescape(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (c != u'\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    QChar next = text[++i];
    if (next == u'r') out += u'\r';
    else if (next == u'n') out += u'\n';
    else if (next == u't') out += u'\t';
    else if (next == u'\\') out += u'\\';
    else { out += c; out += next; }
  }
  return out;
}

bool readFile(const QString& path, QHash<int, QString>& texts) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QString contents = QString::fromUtf8(file.readAll());
  for (QStringView line : QStringView(contents).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#') || trimmed.startsWith(u';')) continue;
    // The number is read from the trimmed text before the first '='. The text after it is not
    // trimmed, so " 12 = Нет" stores " Нет" under 12. contains keeps the first entry of a number.
    qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    bool ok = false;
    int number = line.first(eq).trimmed().toInt(&ok);
    if (!ok || number < 1 || number > 65535 || texts.contains(number)) continue;
    texts.insert(number, unescape(line.sliced(eq + 1)));
  }
  return true;
}

void lookForDefault(MessageFile& file) {
  if (file.looked_for) return;
  file.looked_for = true;
  // Without an application object nothing is read. looked_for is already set, so the default is
  // never retried.
  QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (dir.isEmpty()) return;
  file.loaded = readFile(dir + QStringLiteral("/nlerr.msg"), file.texts);
}

}  // namespace

bool loadMessageFile(const QString& path) {
  std::lock_guard lock(stateMutex());
  MessageFile& file = state();
  file.looked_for = true;
  // Cleared before reading, so a failed load leaves no texts behind.
  file.texts.clear();
  file.loaded = readFile(path, file.texts);
  if (!file.loaded) file.texts.clear();
  return file.loaded;
}

void unloadMessageFile() {
  std::lock_guard lock(stateMutex());
  MessageFile& file = state();
  file.looked_for = true;
  file.loaded = false;
  file.texts.clear();
}

bool messageFileLoaded() {
  std::lock_guard lock(stateMutex());
  lookForDefault(state());
  return state().loaded;
}

QString messageFileText(int number) {
  std::lock_guard lock(stateMutex());
  lookForDefault(state());
  return state().texts.value(number);
}

}  // namespace nx::desk
