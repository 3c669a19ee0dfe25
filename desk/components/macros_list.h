#pragma once
// TMacrosList: the macros of a macro file, looked up by name for the
// preprocessor's ##name(...) calls.
//
// The file (UTF-8 text):
//   [name]            a macro's name runs from '[' to the next ']';
//   body lines        its body starts on the next line and ends at the start
//                     of the line that holds the next '[' (or at the end of
//                     the file); trailing line ends and blanks are trimmed.
// Scanning goes on after each name's line, so a '[' anywhere in a body starts
// the next macro. Names are matched without regard to case; the first of a
// name wins.
//
// Which file: fileName, else the process's macro path (macrosPath()), else the
// Path key of section [Macros] of NORVEX.INI, which then becomes the macro
// path. A leading "$App\" or "$App/" (any case) stands for the program's
// directory.
//
// Every lookup re-reads the file when its size or last-write time changed or
// nothing is indexed yet, and emits changed() after indexing. A file that
// cannot be read raises ENxDbError with "Не могу открыть файл макросов
// \"<file>\"\r" in front of the reason.
//
// Thread rules: the GUI thread.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

namespace nx::desk {

// The process's macro path (the components' _MacrosPath).
QString macrosPath();
void setMacrosPath(const QString& path);

class TMacrosList : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString FileName READ fileName WRITE setFileName)

 public:
  explicit TMacrosList(QObject* parent = nullptr);

  QString fileName() const { return m_fileName; }
  void setFileName(const QString& name);

  // Replaces |name| by the macro's body; false (name unchanged) when there is
  // no such macro.
  bool MacroByName(QString& name);
  bool GetMacro(const QString& name, QString& body);
  // The file that lookups read (resolved as above).
  QString resolvedFileName() const;

 signals:
  void changed();

 private:
  struct Entry {
    QString name;
    QString body;
  };
  void activate();

  QString m_fileName;
  QList<Entry> m_entries;
  qint64 m_size = -1;
  QDateTime m_modified;
};

}  // namespace nx::desk
