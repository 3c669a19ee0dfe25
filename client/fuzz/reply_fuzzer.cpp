// libFuzzer target: the client's requests parsing arbitrary replies from a
// scripted server (see fuzz_reply.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client/fuzz/fuzz_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = nxc::fuzz::FuzzReplyProblem({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
