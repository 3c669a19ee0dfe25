/*
 * Gives each benchmark its own engine setup. EngineDir lays out net/ and tmp/ in a temporary
 * directory, writes a NORVEX.INI naming them and points NORVEX_INI at it. It unsets the other path
 * variables, keeping every earlier value so its destructor can put it back. EngineSession pairs
 * NXINIT with NXSHUT and keeps the result code. The benchmarks build the EngineDir before the
 * EngineSession, so NXINIT runs with this environment.
 */
#include "bench/bench_support.h"

#include <stdlib.h>

#include <cstring>
#include <fstream>

namespace nx::bench {
namespace {

// Variables that would send the engine elsewhere than the benchmark's directory.
constexpr const char* kClearedVariables[] = {"NXNAME", "NXNET", "NXTMP", "NXTRT"};

std::optional<std::string> GetEnv(const char* name) {
  const char* v = getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

EngineDir::EngineDir(const char* prefix) : dir_(prefix) {
  dir_.MakeSubdir("net");
  dir_.MakeSubdir("tmp");
  std::string ini = "[Limits]\nTablesCnt=16\nLockTout=1\nPollDelay=1\n[Handles]\nNxHandles=64\n"
                    "[Paths]\nNetPath=" + dir_.Join("net") + "\nTmpPath=" + dir_.Join("tmp") +
                    "\nTrtPath=" + dir_.Join("net") + "\n";
  std::string ini_path = dir_.WriteFile("NORVEX.INI", ini);
  // Each value is saved before it is overwritten; nullopt records that the variable was unset, so
  // the destructor unsets it again.
  saved_env_.emplace_back("NORVEX_INI", GetEnv("NORVEX_INI"));
  setenv("NORVEX_INI", ini_path.c_str(), 1);
  for (const char* name : kClearedVariables) {
    saved_env_.emplace_back(name, GetEnv(name));
    unsetenv(name);
  }
}

EngineDir::~EngineDir() {
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

TNxInitRec InitRecord(int32_t main_heap_bytes, int32_t sys_heap_bytes) {
  TNxInitRec rec;
  // Zeroing first leaves every field apart from the two heap sizes at zero.
  std::memset(&rec, 0, sizeof rec);
  rec.MainHeapSize = main_heap_bytes;
  rec.SysHeapSize = sys_heap_bytes;
  return rec;
}

EngineSession::EngineSession(int32_t main_heap_bytes) {
  TNxInitRec rec = InitRecord(main_heap_bytes);
  code_ = NXINIT(&rec, sizeof rec);
}

EngineSession::~EngineSession() {
  // NXSHUT runs only when NXINIT returned 0.
  if (ok()) NXSHUT();
}


std::string Failed(const char* what, int64_t code) {
  return std::string(what) + " failed: " + std::to_string(code);
}

}  // namespace nx::bench
