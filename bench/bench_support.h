#pragma once
// Benchmark support: a fresh temporary directory laid out as an engine
// installation (net/ and tmp/ subdirectories and a NORVEX.INI naming them,
// with $NORVEX_INI pointing at it), and an engine context on the calling
// thread for the life of an object.
//
// Everything is removed when the objects go away, so a benchmark never
// touches a fixed path or leaves files behind.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/testing/nx_field.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx::bench {

// CPU seconds each benchmark runs for at least, so that a whole run stays
// under a minute on a busy machine; pass --benchmark_filter to run a few.
inline constexpr double kMinTime = 0.1;

class EngineDir {
 public:
  // prefix: a readable part of the directory's name.
  explicit EngineDir(const char* prefix = "nxbench");
  ~EngineDir();
  EngineDir(const EngineDir&) = delete;
  EngineDir& operator=(const EngineDir&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string Join(const std::string& name) const { return dir_.Join(name); }

 private:
  nx::testing::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// The initialisation record the benchmarks use: heaps of the given sizes,
// everything else from the NORVEX.INI of an EngineDir.
TNxInitRec InitRecord(int32_t main_heap_bytes, int32_t sys_heap_bytes = 1 << 20);

// NXINIT on construction, NXSHUT on destruction. ok() tells whether NXINIT
// succeeded; a benchmark that finds it false skips with the code.
class EngineSession {
 public:
  explicit EngineSession(int32_t main_heap_bytes = 64 << 20);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  bool ok() const { return code_ == 0; }
  int32_t code() const { return code_; }

 private:
  int32_t code_ = 0;
};

// A field element as NXTABLECREATE takes it.
using ::nx::testing::Field;

// "<what> failed: <code>" for SkipWithError.
std::string Failed(const char* what, int64_t code);

}  // namespace nx::bench
