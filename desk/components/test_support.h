#pragma once
// Test support for the desk components: a temporary directory with a
// NORVEX.INI, an SQL context (and with it an engine context) on the test
// thread, a recording message box and error log.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "desk/components/error_log.h"
#include "desk/components/message_box_seam.h"
#include "nxsql.h"

namespace nx::desk::testing {

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// SQLINIT on the test thread in a fresh directory; SQLDONE at the end.
class SqlContext {
 public:
  SqlContext() {
    QString path = m_dir.path();
    QDir(path).mkdir(QStringLiteral("net"));
    QDir(path).mkdir(QStringLiteral("tmp"));
    QByteArray dir = path.toUtf8();
    writeFile(path + QStringLiteral("/NORVEX.INI"),
              "[Limits]\nTablesCnt=10\nLockTout=1\nPollDelay=1\n[Paths]\nNetPath=" + dir +
                  "/net\nTmpPath=" + dir + "/tmp\nTrtPath=" + dir + "/net\n");
    qputenv("NORVEX_INI", dir + "/NORVEX.INI");
    for (const char* name : {"NXNAME", "NXNET", "NXTMP", "NXTRT"}) qunsetenv(name);
    TNlInitRec rec{};
    rec.Nx.MainHeapSize = 4 << 20;
    rec.Nx.SysHeapSize = 64 << 10;
    rec.OnPrint = &SqlContext::collectPrint;
    printed().clear();
    m_initResult = SQLINIT(&rec);
  }
  // Texts printed by "?" statements (code page 866), oldest first.
  static std::vector<std::string>& printed() {
    static std::vector<std::string> texts;
    return texts;
  }
  ~SqlContext() { SQLDONE(); }
  int32_t initResult() const { return m_initResult; }
  QString path() const { return m_dir.path(); }

 private:
  static int32_t collectPrint(const char* text) {
    printed().push_back(text);
    return 0;
  }
  QTemporaryDir m_dir;
  int32_t m_initResult = 0;
};

// Records message boxes instead of showing them, for the life of the object.
class RecordedMessages {
 public:
  struct Box {
    MessageKind kind;
    QString caption;
    QString text;
  };
  RecordedMessages() {
    m_previous = setMessageBoxFunction(
        [this](MessageKind kind, const QString& caption, const QString& text) {
          boxes.push_back({kind, caption, text});
        });
  }
  ~RecordedMessages() { setMessageBoxFunction(std::move(m_previous)); }
  std::vector<Box> boxes;

 private:
  MessageBoxFunction m_previous;
};

// A MemoryErrorLog installed for the life of the object.
class RecordedLog : public MemoryErrorLog {
 public:
  RecordedLog() { m_previous = setErrorLogBackend(this); }
  ~RecordedLog() override { setErrorLogBackend(m_previous); }

 private:
  ErrorLogBackend* m_previous = nullptr;
};

}  // namespace nx::desk::testing
