// libFuzzer target: compiles arbitrary bytes as a statement text, with and
// without the case-free and SQL-type options, lists the result and checks
// the invariants every compilation keeps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sql/fuzz/fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!nx::sql::FuzzCompileOne(std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  return 0;
}
