// Replays every input kept in the fuzz corpus folder (inputs that once
// crashed the compiler, and a few seeds) through the fuzzing step.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sql/fuzz/fuzz_one.h"

namespace nx::sql {
namespace {

TEST(CompileFuzzCorpusTest, EveryKeptInputCompilesSafely) {
  const std::filesystem::path corpus = NXSQL_FUZZ_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(FuzzCompileProblem(input), "") << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace nx::sql
