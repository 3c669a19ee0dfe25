#pragma once
// Test support: a fresh temporary directory with a NORVEX.INI for the engine,
// and a SQL context on the calling thread (SQLINIT with a print callback that
// collects the printed texts). Everything is removed at the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nxsql.h"

namespace nx::sql::testing {

class TestDirectory {
 public:
  TestDirectory() {
    std::string templ = (std::filesystem::temp_directory_path() / "nxsqlXXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
    std::filesystem::create_directory(path_ + "/net");
    std::filesystem::create_directory(path_ + "/tmp");
    std::ofstream(path_ + "/NORVEX.INI")
        << "[Limits]\nTablesCnt=10\nLockTout=1\nPollDelay=1\n[Handles]\nNxHandles=40\n"
        << "[Paths]\nNetPath=" << path_ << "/net\nTmpPath=" << path_ << "/tmp\nTrtPath=" << path_
        << "/net\n";
    setenv("NORVEX_INI", (path_ + "/NORVEX.INI").c_str(), 1);
    for (const char* name : {"NXNAME", "NXNET", "NXTMP", "NXTRT"}) unsetenv(name);
  }
  ~TestDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Texts printed through the print callback of the thread's context.
inline thread_local std::vector<std::string>* t_printed = nullptr;

inline int32_t CollectPrint(const char* text) {
  if (t_printed) t_printed->push_back(text);
  return 0;
}

inline TNlInitRec TestInitRecord() {
  TNlInitRec rec{};
  rec.Nx.MainHeapSize = 4 << 20;
  rec.Nx.SysHeapSize = 64 << 10;
  rec.OnPrint = CollectPrint;
  return rec;
}

// A SQL context for the test thread.
class SqlSession {
 public:
  explicit SqlSession(TNlInitRec rec = TestInitRecord()) {
    t_printed = &printed;
    init_result = SQLINIT(&rec);
  }
  ~SqlSession() {
    SQLDONE();
    t_printed = nullptr;
  }
  int32_t init_result = 0;
  std::vector<std::string> printed;
};

}  // namespace nx::sql::testing
