/*
 * Checks one fuzz input and reports the first broken invariant as text, or an empty string when
 * every check holds. FuzzCompileProblem compiles the text under two option words. It requires the
 * code area's closing bytes even after a failure. A success must then pass the area limits, the
 * runner's soundness check and an encode/decode round trip; a failure must have a syntax error
 * number and log lines. FuzzImageProblem feeds the bytes to both image decoders, checks each
 * statement they give the same way, and then checks that they agree. Every statement reached is
 * also disassembled.
 */
#include "sql/fuzz/fuzz_one.h"

#include <optional>
#include <vector>

#include "sql/code/disasm.h"
#include "sql/code/statement.h"
#include "sql/parse/compile.h"
#include "sql/run/statement_image.h"

namespace nx::sql {
namespace {

// Ignores every declared name, so compilation depends on the input text alone.
class NullEnvironment : public CompileEnvironment {
 public:
  void DeclareVariable(std::string_view) override {}
};

}  // namespace

std::string FuzzCompileProblem(std::string_view input) {
  NullEnvironment environment;
  // 0 sets no option bits; 3 sets bits 0 and 1, the case-free words and SQL-style type names of
  // CompileOptions.
  for (uint32_t options : {0u, 3u}) {
    const CompileResult result = Compile(input, CompileOptions{options}, &environment);
    const CompiledStatement& s = result.statement;
    // Checked before success is known, so a failed compilation must also leave this ending. The
    // size test comes first so the indexing never reads before the start.
    if (s.code.size() < 2 || s.code[s.code.size() - 2] != 30 || s.code.back() != 0) {
      return "the code area does not end with STOP, END";
    }
    if (result.ok()) {
      if (s.code.size() > static_cast<size_t>(kMaxAreaSize) ||
          s.constants.size() > static_cast<size_t>(kMaxAreaSize) ||
          s.strings.size() > static_cast<size_t>(kMaxAreaSize)) {
        return "an area is larger than 32767 bytes";
      }
      // What the compiler emits, the runner's checker accepts, and the saved
      // image gives the same statement back.
      if (!StatementIsSound(s)) return "the runner's soundness check refuses the statement";
      // A refused decode counts as a failure, as does any area that differs after the round trip.
      const std::optional<CompiledStatement> back = DecodeImage(EncodeImage(s));
      if (!back || back->code != s.code || back->constants != s.constants ||
          back->strings != s.strings) {
        return "the saved image does not give the statement back";
      }
    } else {
      // A failed compilation must report a number inside the syntax-error range and at least one
      // log line.
      const int n = result.error->number();
      if (n < kFirstSyntaxError || n > kLastSyntaxError) return "an unknown syntax error number";
      if (result.error->LogLines().empty()) return "no log lines for an error";
    }
    (void)Disassemble(s);
  }
  // Empty means success; FuzzCompileOne tests exactly this.
  return {};
}

std::string FuzzImageProblem(std::string_view input) {
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  const std::optional<CompiledStatement> sized = DecodeImage({data, input.size()});
  // No image is longer than its header and three whole areas.
  std::vector<uint8_t> padded(input.begin(), input.end());
  // The zero padding lets the pointer-only decoder read as far as any image can reach while
  // staying inside the buffer.
  padded.resize(input.size() + kImageHeaderSize + 3 * static_cast<size_t>(kMaxAreaSize) + 16, 0);
  const std::optional<CompiledStatement> unsized = DecodeImageUnsized(padded.data());
  // Either decoder may refuse; a refused result is skipped, and each accepted statement gets the
  // same checks.
  for (const std::optional<CompiledStatement>* st : {&sized, &unsized}) {
    if (!st->has_value()) continue;
    const CompiledStatement& s = **st;
    if (!StatementIsSound(s)) return "a decoded image is not sound";
    const std::optional<CompiledStatement> back = DecodeImage(EncodeImage(s));
    if (!back || back->code != s.code || back->constants != s.constants ||
        back->strings != s.strings) {
      return "a decoded image does not survive a second round trip";
    }
    (void)Disassemble(s);
  }
  // Whenever the sized decoder accepts, the pointer-only one must also accept and give equal code
  // and constant areas. It accepting alone is not reported.
  if (sized && (!unsized || unsized->code != sized->code ||
                unsized->constants != sized->constants)) {
    return "the decoder given only a pointer refuses or changes a whole image";
  }
  return {};
}

}  // namespace nx::sql
