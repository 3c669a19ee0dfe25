#include "sql/fuzz/fuzz_one.h"

#include "sql/code/disasm.h"
#include "sql/code/statement.h"
#include "sql/parse/compile.h"

namespace nx::sql {
namespace {

class NullEnvironment : public CompileEnvironment {
 public:
  void DeclareVariable(std::string_view) override {}
};

}  // namespace

bool FuzzCompileOne(std::string_view input) {
  NullEnvironment environment;
  for (uint32_t options : {0u, 3u}) {
    const CompileResult result = Compile(input, CompileOptions{options}, &environment);
    const CompiledStatement& s = result.statement;
    if (s.code.size() < 2 || s.code[s.code.size() - 2] != 30 || s.code.back() != 0) return false;
    if (result.ok()) {
      if (s.code.size() > static_cast<size_t>(kMaxAreaSize) ||
          s.constants.size() > static_cast<size_t>(kMaxAreaSize) ||
          s.strings.size() > static_cast<size_t>(kMaxAreaSize)) {
        return false;
      }
    } else {
      const int n = result.error->number();
      if (n < kFirstSyntaxError || n > kLastSyntaxError) return false;
      if (result.error->LogLines().empty()) return false;
    }
    (void)Disassemble(s);
  }
  return true;
}

}  // namespace nx::sql
