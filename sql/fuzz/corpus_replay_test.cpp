// Replays every input kept in the fuzz corpus folder (inputs that once
// crashed the compiler, and a few seeds) through the fuzzing step.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/code/statement.h"
#include "sql/fuzz/fuzz_one.h"
#include "sql/parse/compile.h"
#include "sql/run/statement_image.h"

namespace nx::sql {
namespace {

// Replays each regular file of the compile corpus through FuzzCompileProblem. A non-empty result
// is the text of the broken invariant and is reported with the file's path. Subfolders and other
// non-regular entries are skipped.
TEST(CompileFuzzCorpusTest, EveryKeptInputCompilesSafely) {
  const std::filesystem::path corpus = NXSQL_FUZZ_CORPUS_DIR;
  // ASSERT stops the test at once, so a wrong corpus path fails loudly instead of passing with
  // nothing replayed.
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The whole file is read in binary mode, so its bytes reach the checker unchanged.
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(FuzzCompileProblem(input), "") << entry.path();
    ++replayed;
  }
  // Without this, an empty corpus folder would pass without checking anything.
  EXPECT_GT(replayed, 0);
}

// Same replay as the compile corpus, but each file is taken as a saved statement image and checked
// with FuzzImageProblem.
TEST(ImageFuzzCorpusTest, EveryKeptImageIsRefusedOrSound) {
  const std::filesystem::path corpus = NXSQL_IMAGE_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(FuzzImageProblem(input), "") << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

// Writes the images of the compile corpus's statements into the folder named
// by NX_FUZZ_SEED_OUT (seeds for the image target); run by hand.
TEST(ImageFuzzCorpusTest, WriteImageSeeds) {
  // Skipped unless the variable is set, so ordinary test runs write nothing.
  const char* out = std::getenv("NX_FUZZ_SEED_OUT");
  if (out == nullptr) GTEST_SKIP() << "NX_FUZZ_SEED_OUT not set";
  // DeclareVariable ignores every name, so compiling needs no host variables.
  class Env : public CompileEnvironment {
   public:
    void DeclareVariable(std::string_view) override {}
  } env;
  for (const auto& entry : std::filesystem::directory_iterator(NXSQL_FUZZ_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // No option bits are set. Texts that fail to compile are left out, and each image is written
    // as "image-" plus the source file's name, replacing any file of that name.
    const CompileResult r = Compile(text, CompileOptions{0}, &env);
    if (!r.ok()) continue;
    const std::vector<uint8_t> image = EncodeImage(r.statement);
    std::ofstream(std::filesystem::path(out) / ("image-" + entry.path().filename().string()),
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
}

}  // namespace
}  // namespace nx::sql
