#pragma once
// One fuzzing step, shared by the libFuzzer target and the corpus replay
// test: compile `input` under each option word, list the statement and check
// that the areas keep their limits and the code ends with STOP, END.
// Returns false when an invariant is broken.

#include <string_view>

namespace nx::sql {

bool FuzzCompileOne(std::string_view input);

}  // namespace nx::sql
