// libFuzzer target: arbitrary bytes read as NORVEX.INI (see fuzz_steps.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/fuzz/fuzz_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem =
      nx::fuzz::FuzzIniProblem(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    // Aborting, rather than returning nonzero, is what makes libFuzzer treat the input as a crash
    // and save it; the problem text is printed first.
    std::abort();
  }
  return 0;
}
