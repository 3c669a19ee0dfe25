// The read cache against the file it caches: random reads of every size, at
// the end of the file and past it, over a file larger than the cache, so that
// pages are dropped and read again all along.
#include "engine/record/read_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/io/files.h"
#include "engine/os/file.h"
#include "engine/testing/engine_test.h"

namespace nx::record {
namespace {

class ReadCacheTest : public nx::testing::EngineTest {};

uint8_t ByteAt(uint64_t i) { return static_cast<uint8_t>(i * 7 + i / 4096 + i / 65536); }

TEST_F(ReadCacheTest, ReadsGiveTheFilesBytesWhilePagesComeAndGo) {
  // One and a half times the cache, and a page's tail.
  const size_t length = TableReadCache::kBudget * 3 / 2 + 1000;
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = ByteAt(i);
  const std::string path = dir().Join("data.bin");
  ASSERT_TRUE(os::ReplaceFileContents(path, bytes).ok());
  auto file = io::OpenFile(cx(), path, os::Access::kReadOnly);
  ASSERT_TRUE(file.ok());
  TableReadCache cache;
  std::mt19937_64 rng(9);
  std::vector<uint8_t> out;
  for (int step = 0; step < 20000; ++step) {
    // Mostly small reads over a hot region, some anywhere, some past the end.
    const uint64_t span = step % 3 == 0 ? length + 5000 : (step % 3 == 1 ? length / 8 : length);
    const uint64_t offset = rng() % span;
    out.assign(1 + rng() % (step % 50 == 0 ? 20000 : 300), 0xAB);
    auto got = cache.Read(cx(), table::FileType::kConstPart, *file, offset, out);
    ASSERT_TRUE(got.ok()) << step;
    const size_t want = offset >= length ? 0 : std::min<size_t>(out.size(), length - offset);
    ASSERT_EQ(*got, want) << "step " << step << " offset " << offset << " size " << out.size();
    for (size_t i = 0; i < want; ++i)
      ASSERT_EQ(out[i], bytes[offset + i]) << "step " << step << " byte " << offset + i;
  }
  EXPECT_TRUE(io::CloseFile(cx(), *file).ok());
}

}  // namespace
}  // namespace nx::record
