// Replays every input kept in the reply fuzz corpus (seeds, and inputs that
// once made the target fail) through the fuzzing step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/fuzz/fuzz_reply.h"

namespace nxc::fuzz {
namespace {

TEST(ReplyFuzzCorpusTest, EveryKeptReplyIsParsedSafely) {
  const std::filesystem::path corpus = NXCLIENT_FUZZ_CORPUS_DIR;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(FuzzReplyProblem({reinterpret_cast<const uint8_t*>(input.data()), input.size()}), "")
        << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace nxc::fuzz
