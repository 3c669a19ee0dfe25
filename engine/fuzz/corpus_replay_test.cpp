// Replays every input kept in the engine's fuzz corpora (seeds, and inputs
// that once made a target fail) through the fuzzing steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "engine/campaign/damage.h"
#include "engine/fuzz/fuzz_steps.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"

namespace nx::fuzz {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte of the corpus file as stored.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// TMPDIR points into a fresh temporary directory, so the fuzzing steps' scratch directories land
// there. NXNAME, NXNET, NXTMP and NXTRT are scoped with no value. The INI file keeps lock waits
// short (one second of time-out, one millisecond of poll delay).
class FuzzCorpusTest : public ::testing::Test {
 protected:
  nx::testing::TempDir dir_{"nxfuzzreplay"};
  nx::testing::ScopedEnv tmpdir_{"TMPDIR", dir_.path()};
  nx::testing::ScopedEnv name_{"NXNAME", std::nullopt};
  nx::testing::ScopedEnv net_{"NXNET", std::nullopt};
  nx::testing::ScopedEnv tmp_{"NXTMP", std::nullopt};
  nx::testing::ScopedEnv trt_{"NXTRT", std::nullopt};
  nx::testing::ScopedIniFile ini_{dir_.path(), "[Limits]\nLockTout=1\nPollDelay=1\n"};
};

// Replays each regular file of the tables corpus through FuzzTablesProblem in a child of its own.
// Each input that crashes, hangs, is signalled or reports a problem fails the test, and so does a
// corpus with no input.
TEST_F(FuzzCorpusTest, EveryKeptTableInputGivesCodes) {
  const fs::path corpus = fs::path(NXCORE_FUZZ_CORPUS_DIR) / "tables";
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string input = ReadAll(entry.path());
    // In a child: a crash or hang is a finding, not the end of the tests.
    auto child = nx::testing::RunInChild(
        [&] {
          // The child's exit code carries the verdict: 0 for no problem, 1 after the problem was
          // printed to stderr.
          const std::string p = FuzzTablesProblem(
              {reinterpret_cast<const uint8_t*>(input.data()), input.size()});
          if (!p.empty()) std::fprintf(stderr, "%s\n", p.c_str());
          return p.empty() ? 0 : 1;
        },
        30000);
    // Both parts must hold, since exit_code says nothing about a child that did not exit. The
    // message names the input and whether it hung.
    EXPECT_TRUE(child.exited && child.exit_code == 0)
        << entry.path() << (child.timed_out ? " hung" : "") << " signal " << child.signal;
    ++replayed;
  }
  // Without this check an empty corpus would pass with nothing replayed.
  EXPECT_GT(replayed, 0);
}

// The same replay as for tables, for the dBASE corpus through FuzzDbaseProblem.
TEST_F(FuzzCorpusTest, EveryKeptDbaseInputGivesCodes) {
  const fs::path corpus = fs::path(NXCORE_FUZZ_CORPUS_DIR) / "dbase";
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string input = ReadAll(entry.path());
    auto child = nx::testing::RunInChild(
        [&] {
          const std::string p = FuzzDbaseProblem(
              {reinterpret_cast<const uint8_t*>(input.data()), input.size()});
          if (!p.empty()) std::fprintf(stderr, "%s\n", p.c_str());
          return p.empty() ? 0 : 1;
        },
        30000);
    EXPECT_TRUE(child.exited && child.exit_code == 0)
        << entry.path() << (child.timed_out ? " hung" : "") << " signal " << child.signal;
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

// INI inputs run in the test process itself, without a child, so a crash here ends the whole test
// binary.
TEST_F(FuzzCorpusTest, EveryKeptIniInputReadsBack) {
  const fs::path corpus = fs::path(NXCORE_FUZZ_CORPUS_DIR) / "ini";
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(FuzzIniProblem(ReadAll(entry.path())), "") << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

// Writes the table seed (the campaign's database, packed) to the file named
// by NX_FUZZ_SEED_OUT; run by hand after the database changes.
TEST_F(FuzzCorpusTest, WriteTableSeed) {
  const char* out = std::getenv("NX_FUZZ_SEED_OUT");
  if (out == nullptr) GTEST_SKIP() << "NX_FUZZ_SEED_OUT not set";
  const std::string db = dir_.MakeSubdir("seed");
  // The database is built in a child and only its exit status is checked; the files it leaves in
  // db are packed afterwards.
  auto built = nx::testing::RunInChild([&] { return nx::campaign::BuildDatabase(db); });
  ASSERT_TRUE(built.exited && built.exit_code == 0);
  // PackDatabase keeps at most 65,535 bytes of each file, so larger files are cut in the seed.
  const Bytes packed = PackDatabase(db);
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
}

}  // namespace
}  // namespace nx::fuzz
