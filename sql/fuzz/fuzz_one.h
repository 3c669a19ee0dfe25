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

// A saved statement image (SQLPUTSTATEMENT's input): the decoder that knows
// the size and the one given only a pointer (on a copy followed by more
// zero bytes than any image holds) either refuse it or give a statement that
// passes the runner's soundness check, lists, and survives a second round
// trip; both decoders agree on whether the image is whole.
std::string FuzzImageProblem(std::string_view input);

}  // namespace nx::sql
