/*
 * Indexes the macros of one text file as name and body pairs and answers lookups by name. The file
 * comes from the object's own file name, else the process-wide macro path, else the INI setting.
 * Every lookup runs activate first. activate re-reads and re-indexes the file, then emits changed,
 * whenever the index is empty or the file's size or last-write time differ from those recorded at
 * the last read. setFileName drops the index, so the next lookup reads the new file.
 */
#include "desk/components/macros_list.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "desk/components/db_errors.h"
#include "engine/os/ini_file.h"

namespace nx::desk {
namespace {

// A function-local static shared by every TMacrosList. It is written by setMacrosPath and by the
// INI fallback in resolvedFileName.
QString& processMacrosPath() {
  static QString path;
  return path;
}

// Swaps the five-character prefix for the program's directory and a '/': "$app\m.txt" becomes
// "<appdir>/m.txt".
QString expandAppDir(const QString& path) {
  if (path.startsWith(QLatin1String("$App\\"), Qt::CaseInsensitive) ||
      path.startsWith(QLatin1String("$App/"), Qt::CaseInsensitive)) {
    return QCoreApplication::applicationDirPath() + u'/' + path.mid(5);
  }
  return path;
}

// Body text without trailing line ends, trimmed.
QString cleanBody(QStringView body) { return body.trimmed().toString(); }

}  // namespace

QString macrosPath() { return processMacrosPath(); }
void setMacrosPath(const QString& path) { processMacrosPath() = path; }

TMacrosList::TMacrosList(QObject* parent) : QObject(parent) {}

// Setting the same name keeps the index. A new name clears it and resets m_size, so the next
// lookup reads the file.
void TMacrosList::setFileName(const QString& name) {
  if (name == m_fileName) return;
  m_fileName = name;
  m_entries.clear();
  m_size = -1;
}

QString TMacrosList::resolvedFileName() const {
  QString name = m_fileName;
  if (name.isEmpty()) name = macrosPath();
  // Although the method is const, it stores a non-empty INI path as the process macro path, so
  // later calls skip the INI. The $App prefix stays in the stored path and is expanded on each
  // call.
  if (name.isEmpty()) {
    nx::os::IniFile ini = nx::os::IniFile::Load();
    std::string path = ini.GetString("Macros", "Path", "");
    name = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    if (!name.isEmpty()) setMacrosPath(name);
  }
  return expandAppDir(name);
}

void TMacrosList::activate() {
  const QString name = resolvedFileName();
  QFileInfo info(name);
  // A file that indexed no macros leaves m_entries empty, so it is read again on every lookup.
  if (!m_entries.isEmpty() && info.exists() && info.size() == m_size &&
      info.lastModified() == m_modified) {
    return;
  }
  QFile file(name);
  // On failure the previous index, size and time are kept unchanged.
  if (!file.open(QIODevice::ReadOnly)) {
    throw ENxDbError(QStringLiteral("Не могу открыть файл макросов \"%1\"\r%2")
                         .arg(name, file.errorString()));
  }
  const QString text = QString::fromUtf8(file.readAll());
  m_size = info.size();
  m_modified = info.lastModified();

  struct Found {
    QString name;
    qsizetype bodyStart;
  };
  QList<Found> found;
  QList<qsizetype> bracketAt;
  qsizetype pos = 0;
  // The body starts after the line end that follows ']', and scanning resumes there. Text after
  // ']' on the name line (" trailing" in the tests) is therefore dropped.
  for (;;) {
    qsizetype open = text.indexOf(u'[', pos);
    if (open < 0) break;
    qsizetype close = text.indexOf(u']', open + 1);
    // A '[' with no later ']' ends the scan, and its text stays in the previous body.
    if (close < 0) break;
    qsizetype lineEnd = text.indexOf(u'\n', close);
    qsizetype bodyStart = lineEnd < 0 ? text.size() : lineEnd + 1;
    found.append({text.mid(open + 1, close - open - 1).trimmed(), bodyStart});
    bracketAt.append(open);
    pos = bodyStart;
  }
  m_entries.clear();
  for (qsizetype i = 0; i < found.size(); ++i) {
    qsizetype end = text.size();
    if (i + 1 < found.size()) {
      qsizetype next = bracketAt[i + 1];
      qsizetype lineStart = next > 0 ? text.lastIndexOf(u'\n', next - 1) + 1 : 0;
      // A body ends at the start of the line holding the next '['. In "[Where]\nk = 1 [Inside]"
      // that line is Where's first body line, so Where's body is empty.
      end = std::max(lineStart, found[i].bodyStart);
    }
    qsizetype start = std::min(found[i].bodyStart, end);
    m_entries.append({found[i].name, cleanBody(QStringView(text).sliced(start, end - start))});
  }
  emit changed();
}

bool TMacrosList::GetMacro(const QString& name, QString& body) {
  activate();
  for (const Entry& e : std::as_const(m_entries)) {
    // Entries are searched in file order, so the first macro of a repeated name wins. On a miss,
    // body is left untouched.
    if (e.name.compare(name, Qt::CaseInsensitive) == 0) {
      body = e.body;
      return true;
    }
  }
  return false;
}

bool TMacrosList::MacroByName(QString& name) {
  QString body;
  if (!GetMacro(name, body)) return false;
  name = body;
  return true;
}

}  // namespace nx::desk
