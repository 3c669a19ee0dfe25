#pragma once
// One fuzzing step, shared by the libFuzzer target and the corpus replay
// test: compile `input` under each option word, list the statement and check
// that the areas keep their limits and the code ends with STOP, END, and that
// a successful compilation passes the runner's soundness check and survives
// the saved-image round trip.

#include <string>
#include <string_view>

namespace nx::sql {

// The broken invariant, or an empty string when every check holds.
std::string FuzzCompileProblem(std::string_view input);

inline bool FuzzCompileOne(std::string_view input) { return FuzzCompileProblem(input).empty(); }

}  // namespace nx::sql
