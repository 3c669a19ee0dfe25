#pragma once
// What the memory-exhaustion tests look at around a failing call, and the
// records of their tables: K "k<i>" (char 8), V i mod 4 (word), D i * 3
// (dword), 14 bytes.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nxcore.h"

namespace nx::testing {

// Which allocation a run fails: the N-th of the context's heaps, or the N-th
// operator new call of the thread (engine/campaign/failing_new.h).
enum class Exhaust { kHeap, kNew };

// The descriptors this process has open.
inline int OpenFiles() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// The free bytes of the calling thread's context heap |heap|.
inline int32_t FreeBytes(int heap) {
  return NXMEMOAVAILBYTASK(static_cast<int32_t>(::syscall(SYS_gettid)), heap);
}

// Record i of a test table.
inline std::vector<uint8_t> MemoryRecord(uint32_t i) {
  std::vector<uint8_t> r(14, ' ');
  const std::string key = "k" + std::to_string(i);
  std::memcpy(r.data(), key.data(), key.size());
  r[8] = static_cast<uint8_t>(i % 4);
  r[9] = 0;
  const uint32_t d = i * 3;
  for (int b = 0; b < 4; ++b) r[static_cast<size_t>(10 + b)] = static_cast<uint8_t>(d >> (8 * b));
  return r;
}

}  // namespace nx::testing
