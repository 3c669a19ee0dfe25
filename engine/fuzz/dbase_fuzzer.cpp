// libFuzzer target: a fuzzed dBASE file imported into a fresh table (through
// the log and in load mode) and read as a table description (see
// fuzz_steps.h); a broken invariant aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/fuzz/fuzz_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = nx::fuzz::FuzzDbaseProblem({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
