// libFuzzer target: a database directory of fuzzed table files (see
// fuzz_steps.h) driven through the engine; a call giving anything but
// success or a completion code aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/fuzz/fuzz_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = nx::fuzz::FuzzTablesProblem({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
