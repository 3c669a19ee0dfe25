/*
 * Exercises the heap through its public interface and checks region bytes directly with LoadLe32
 * and StoreLe32. A randomized test keeps a map of live blocks with their sizes and fill seeds and
 * compares the heap against it. The other tests build small layouts, relying on new blocks being
 * carved from the end of the chosen free block. They then check one outcome each: best fit,
 * realloc, error codes, corruption detection, listing and dump files, squeezing, sanitizer
 * poisoning and buffer ownership. Tests that set NXHEAPDUMP unset it again.
 */
#include "engine/mem/heap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/mem/mem_test_util.h"

namespace nx {
namespace {

std::unique_ptr<Heap> MakeHeap(uint64_t size) {
  auto h = Heap::Create(size);
  EXPECT_TRUE(h.ok());
  return std::move(h).value();
}

uint8_t* Mutable(const Heap& h) { return const_cast<uint8_t*>(h.region()); }

// Bytes covered by blocks: heap top minus the region header. When the heap is sound, this equals
// the sum of all block sizes.
uint32_t Usable(const Heap& h) {
  return LoadLe32(h.region() + Heap::kHdrTop) - Heap::kFirstBlock;
}

struct Live {
  size_t size;
  uint8_t seed;
};

// Byte i holds seed + 7*i modulo 256, so a block's contents identify both its seed and each byte's
// position; seed 3 gives 03 0A 11 18.
void Fill(void* p, size_t n, uint8_t seed) {
  auto* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
}

bool Holds(const void* p, size_t n, uint8_t seed) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != static_cast<uint8_t>(seed + i * 7)) return false;
  }
  return true;
}

// Checks the heap against the model: every live block is intact and in use,
// no two overlap, and used plus free blocks cover the heap exactly.
void CheckAgainstModel(const Heap& h, const std::map<void*, Live>& model) {
  ASSERT_TRUE(h.Check().ok());
  uint64_t used = 0, free_total = 0;
  size_t used_blocks = 0;
  ASSERT_TRUE(h.Walk([&](const HeapBlockInfo& b) {
                 if (b.in_use) {
                   used += b.size;
                   ++used_blocks;
                 } else {
                   free_total += b.size;
                 }
               }).ok());
  EXPECT_EQ(used_blocks, model.size());
  EXPECT_EQ(used + free_total, Usable(h));
  auto fb = h.FreeBytes();
  ASSERT_TRUE(fb.ok());
  EXPECT_EQ(*fb, free_total);
  // The model is a std::map ordered by address, so each live block, header included, must start no
  // lower than the previous block's usable end. Usable size is the block size less 8, so that end
  // is the block's end.
  const uint8_t* prev_end = nullptr;
  for (const auto& [p, live] : model) {
    auto usable = h.UsableSize(p);
    ASSERT_TRUE(usable.ok());
    EXPECT_GE(*usable, live.size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    const auto* start = static_cast<const uint8_t*>(p);
    if (prev_end != nullptr) {
      EXPECT_LE(prev_end, start - Heap::kBlockHeaderSize);
    }
    prev_end = start + *usable;
    EXPECT_TRUE(Holds(p, live.size, live.seed));
  }
}

TEST(HeapTest, RandomOperationsMatchModel) {
  auto heap = MakeHeap(1 << 20);
  std::mt19937 rng(12345);
  std::map<void*, Live> model;
  // The fixed seed makes the 4000 steps repeat exactly. Of the ten op values, 0-4 allocate (as
  // does any op when nothing is live), 5-7 free, and 8-9 realloc a random live block.
  for (int step = 0; step < 4000; ++step) {
    int op = static_cast<int>(rng() % 10);
    if (op < 5 || model.empty()) {
      size_t size = rng() % 4000;
      bool zero = (rng() & 1) != 0;
      auto p = heap->Alloc(size, zero);
      // Running out of room is allowed under this load; any other failure code stops the test.
      if (!p.ok()) {
        ASSERT_EQ(p.code(), Code::kNoMemory);
        continue;
      }
      if (zero) {
        ASSERT_TRUE(std::all_of(static_cast<uint8_t*>(*p), static_cast<uint8_t*>(*p) + size,
                                [](uint8_t c) { return c == 0; }));
      }
      auto seed = static_cast<uint8_t>(rng());
      Fill(*p, size, seed);
      model[*p] = {size, seed};
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      if (op < 8) {
        ASSERT_TRUE(heap->Free(it->first).ok());
        model.erase(it);
      } else {
        size_t size = rng() % 6000;
        Live live = it->second;
        auto p = heap->Realloc(it->first, size);
        if (!p.ok()) {
          ASSERT_EQ(p.code(), Code::kNoMemory);
          continue;
        }
        ASSERT_TRUE(Holds(*p, std::min(size, live.size), live.seed));
        model.erase(it);
        auto seed = static_cast<uint8_t>(rng());
        Fill(*p, size, seed);
        model[*p] = {size, seed};
      }
    }
    if (step % 97 == 0) CheckAgainstModel(*heap, model);
  }
  CheckAgainstModel(*heap, model);
  for (auto& [p, live] : model) ASSERT_TRUE(heap->Free(p).ok());
  // Everything merged back into one free block.
  int blocks = 0;
  ASSERT_TRUE(heap->Walk([&](const HeapBlockInfo& b) {
                 EXPECT_FALSE(b.in_use);
                 ++blocks;
               }).ok());
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(*heap->FreeBytes(), Usable(*heap));
  // One free block of Usable bytes can serve at most Usable - 8, its size less the header.
  EXPECT_EQ(*heap->LargestFree(), Usable(*heap) - Heap::kBlockHeaderSize);
}

TEST(HeapTest, BlockSizesRoundToThirtyTwo) {
  struct Case {
    size_t request;
    uint32_t block;
  } cases[] = {{0, 32}, {1, 32}, {24, 32}, {25, 64}, {56, 64}, {57, 96}, {1000, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(HeapBlockSizeFor(c.request), c.block);
  }
  // A request of 2^40 bytes cannot fit any region, so the size is 0.
  EXPECT_EQ(HeapBlockSizeFor(size_t{1} << 40), 0u);
}

TEST(HeapTest, BestFitCarvesFromTheEndOfTheSmallestFreeBlock) {
  auto heap = MakeHeap(64 * 1024);
  // Layout: [a 1000][gap 2000][b 100][gap 400][c 100][rest]
  void* a = *heap->Alloc(1000);
  // 1992 + 8 = 2000 gives a 2016-byte block, and 392 + 8 gives 416. The two gaps therefore differ
  // in size, yet both can hold a 128-byte block.
  void* big = *heap->Alloc(1992);
  void* b = *heap->Alloc(100);
  void* small = *heap->Alloc(392);
  void* c = *heap->Alloc(100);
  auto* small_end = static_cast<uint8_t*>(small) + *heap->UsableSize(small);
  // Each freed block has used neighbours on both sides, so neither merges and two separate free
  // blocks remain.
  ASSERT_TRUE(heap->Free(big).ok());
  ASSERT_TRUE(heap->Free(small).ok());
  // A 100-byte request fits both gaps; the smaller one is taken, from its end.
  void* d = *heap->Alloc(100);
  // d's header plus its 128-byte block ends exactly where small's block ended.
  EXPECT_EQ(static_cast<uint8_t*>(d) - 8 + 128, small_end);
  for (void* p : {a, b, c, d}) ASSERT_TRUE(heap->Free(p).ok());
  EXPECT_TRUE(heap->Check().ok());
}

TEST(HeapTest, AllocationFailureGivesNoMemory) {
  auto heap = MakeHeap(64 * 1024);
  EXPECT_EQ(heap->Alloc(1 << 20).code(), Code::kNoMemory);
  EXPECT_EQ(heap->Alloc(size_t{1} << 40).code(), Code::kNoMemory);
  auto largest = heap->LargestFree();
  ASSERT_TRUE(largest.ok());
  // Taking exactly the largest request consumes the only free block whole, so even a 1-byte
  // request then fails and FreeBytes is 0.
  auto p = heap->Alloc(*largest);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(heap->Alloc(1).code(), Code::kNoMemory);
  EXPECT_EQ(*heap->FreeBytes(), 0u);
  EXPECT_TRUE(heap->Free(*p).ok());
}

TEST(HeapTest, ReallocGrowsInPlaceAndKeepsContents) {
  auto heap = MakeHeap(64 * 1024);
  void* a = *heap->Alloc(100);
  void* b = *heap->Alloc(100);
  Fill(a, 100, 3);
  Fill(b, 100, 9);
  // a lies after b (carving from the end); b can grow into the free space before a? No:
  // growth is into the following block, so grow b after freeing a.
  ASSERT_TRUE(heap->Free(a).ok());
  auto grown = heap->Realloc(b, 150);
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ(*grown, b);
  EXPECT_TRUE(Holds(b, 100, 9));
  auto shrunk = heap->Realloc(b, 10);
  ASSERT_TRUE(shrunk.ok());
  EXPECT_EQ(*shrunk, b);
  EXPECT_TRUE(Holds(b, 10, 9));
  // A block that cannot grow in place moves.
  void* blocker = *heap->Alloc(10);
  (void)blocker;
  // Only the 10 bytes kept by the earlier shrink are expected to survive the move.
  auto moved = heap->Realloc(b, 5000);
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(Holds(*moved, 10, 9));
  // A failed realloc leaves the block as it was.
  EXPECT_EQ(heap->Realloc(*moved, 1 << 20).code(), Code::kNoMemory);
  EXPECT_TRUE(Holds(*moved, 10, 9));
  EXPECT_TRUE(heap->Check().ok());
}

TEST(HeapTest, DoubleFreeIsDetected) {
  auto heap = MakeHeap(64 * 1024);
  void* a = *heap->Alloc(100);
  void* b = *heap->Alloc(100);
  void* c = *heap->Alloc(100);
  ASSERT_TRUE(heap->Free(b).ok());
  // b's header now says free, so a second Free reports kHeapBlockFreed rather than kBadHeapBlock.
  EXPECT_EQ(heap->Free(b).code(), Code::kHeapBlockFreed);
  // c merged into the free block b left: its old header is gone.
  ASSERT_TRUE(heap->Free(c).ok());
  EXPECT_EQ(heap->Free(c).code(), Code::kHeapBlockFreed);
  // b now lies inside the merged free block; it too is reported as freed, not as a bad block.
  EXPECT_EQ(heap->Free(b).code(), Code::kHeapBlockFreed);
  ASSERT_TRUE(heap->Free(a).ok());
  EXPECT_EQ(heap->Free(a).code(), Code::kHeapBlockFreed);
  EXPECT_TRUE(heap->Check().ok());
}

TEST(HeapTest, ForeignPointersAreBadBlocks) {
  auto heap = MakeHeap(64 * 1024);
  auto other = MakeHeap(64 * 1024);
  void* a = *heap->Alloc(200);
  void* o = *other->Alloc(10);
  int on_stack = 0;
  // Each of these is refused: a stack address, another heap's block, a pointer 32 bytes into a's
  // data, a misaligned pointer 1 byte in, and the region header itself.
  std::vector<void*> bad = {&on_stack, o, static_cast<uint8_t*>(a) + 32,
                            static_cast<uint8_t*>(a) + 1, const_cast<uint8_t*>(heap->region())};
  for (void* p : bad) {
    EXPECT_EQ(heap->Free(p).code(), Code::kBadHeapBlock);
    EXPECT_EQ(heap->Realloc(p, 10).code(), Code::kBadHeapBlock);
  }
  EXPECT_TRUE(heap->Free(a).ok());
  EXPECT_TRUE(other->Free(o).ok());
}

TEST(HeapTest, CorruptionIsFoundByTheWalk) {
  struct Case {
    const char* name;
    uint32_t field;
    uint32_t value;
    bool on_free_block;
  } cases[] = {
      {"size not a multiple of 8", Heap::kBlkSize, Heap::kInUseBit | 100, false},
      {"size past the top", Heap::kBlkSize, Heap::kInUseBit | 0x7FFF0000u, false},
      {"previous link wrong", Heap::kBlkPrev, 64, false},
      {"free link outside the heap", Heap::kBlkNextFree, 0x10000000u, true},
      {"free back link wrong", Heap::kBlkPrevFree, 24, true},
  };
  // Each case damages one field. A size of 100 is not a multiple of 8, 0x7FFF0000 runs past the
  // top, and 64 does not match b's lower neighbour. 0x10000000 lies beyond the 64 KiB region, and
  // 24 is wrong as a back link at the head of the free list, which must hold 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto heap = MakeHeap(64 * 1024);
    void* a = *heap->Alloc(100);
    void* b = *heap->Alloc(100);
    void* x = *heap->Alloc(100);
    ASSERT_TRUE(heap->Free(x).ok());  // b's neighbour on the low side is free
    uint32_t target = c.on_free_block
                          ? LoadLe32(heap->region() + Heap::kHdrFirstFree)
                          : static_cast<uint32_t>(static_cast<uint8_t*>(b) - heap->region() - 8);
    StoreLe32(Mutable(*heap) + target + c.field, c.value);
    // Every reading operation must run the full check first and refuse the damaged heap.
    EXPECT_EQ(heap->Check().code(), Code::kHeapCorrupted);
    EXPECT_EQ(heap->FreeBytes().code(), Code::kHeapCorrupted);
    EXPECT_EQ(heap->LargestFree().code(), Code::kHeapCorrupted);
    EXPECT_EQ(heap->ListingForPrint().code(), Code::kHeapCorrupted);
    (void)a;
  }
}

TEST(HeapTest, FreeNextToADamagedBlockReportsCorruption) {
  auto heap = MakeHeap(64 * 1024);
  void* a = *heap->Alloc(100);
  void* b = *heap->Alloc(100);
  ASSERT_TRUE(heap->Free(b).ok());
  uint32_t fb = LoadLe32(heap->region() + Heap::kHdrFirstFree);
  StoreLe32(Mutable(*heap) + fb + Heap::kBlkNextFree, 0x40000000u);
  // Freeing a would merge with the damaged free block; nothing is written outside.
  Status s = heap->Free(a);
  EXPECT_TRUE(s.code() == Code::kHeapCorrupted);
  // The damage stays, so the next allocation, searching the free list, reports corruption too.
  EXPECT_EQ(heap->Alloc(10).code(), Code::kHeapCorrupted);
}

TEST(HeapTest, ListingHasOneLinePerBlock) {
  auto heap = MakeHeap(64 * 1024);
  // 40 + 8 rounds up to a 64-byte block. Only its first 32 data bytes are listed, and all of them
  // are 0xAB.
  void* a = *heap->Alloc(40);
  std::memset(a, 0xAB, 40);
  auto text = heap->ListingForPrint();
  ASSERT_TRUE(text.ok());
  std::istringstream in(*text);
  std::string free_line, used_line, end, blank;
  // The free block comes first: a was carved from the end of the only free block, so it lies above
  // what is left.
  std::getline(in, free_line);
  std::getline(in, used_line);
  std::getline(in, end);
  EXPECT_NE(free_line.find("  free  |"), std::string::npos) << free_line;
  char expect[128];
  std::snprintf(expect, sizeof expect, "%p  %8d  USED  |", static_cast<uint8_t*>(a) - 8, 64);
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes += "AB";
  EXPECT_EQ(used_line, std::string(expect) + bytes);
  EXPECT_EQ(end, "===================");
  EXPECT_TRUE(text->ends_with("===================\n\n"));

  TempDir dir;
  std::string path = dir.path() + "/NxHeap.dmp";
  ASSERT_TRUE(AppendHeapListing(*heap, path).ok());
  ASSERT_TRUE(AppendHeapListing(*heap, path).ok());
  EXPECT_EQ(ReadAll(path), *text + *text);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HeapTest, DumpIsWrittenOnlyWhenSwitchedOn) {
  TempDir dir;
  auto heap = MakeHeap(64 * 1024);
  heap->set_dump_directory(dir.path());
  unsetenv("NXHEAPDUMP");
  EXPECT_EQ(heap->Alloc(1 << 20).code(), Code::kNoMemory);
  EXPECT_TRUE(ListDir(dir.path()).empty());
  setenv("NXHEAPDUMP", "0", 1);
  EXPECT_EQ(heap->Alloc(1 << 20).code(), Code::kNoMemory);
  EXPECT_TRUE(ListDir(dir.path()).empty());

  setenv("NXHEAPDUMP", "1", 1);
  void* a = *heap->Alloc(16);
  std::memset(a, 0x5A, 16);
  // A 16-byte block is kept live so that the dump shows a used block with known contents; 100000
  // bytes cannot fit the 64 KiB region.
  EXPECT_EQ(heap->Alloc(100000).code(), Code::kNoMemory);
  std::vector<std::string> names = ListDir(dir.path());
  unsetenv("NXHEAPDUMP");
  ASSERT_EQ(names.size(), 2u);
  std::string bin = names[0].find("._") != std::string::npos ? names[0] : names[1];
  std::string txt = names[0].find(".^") != std::string::npos ? names[0] : names[1];
  ASSERT_EQ(bin.size(), 12u);
  // Both names share the 8-digit month-day-hour-minute stamp followed by a dot, and the same two
  // seconds digits after the marker.
  EXPECT_EQ(bin.substr(0, 9), txt.substr(0, 9).replace(8, 1, "."));
  EXPECT_EQ(bin.substr(10), txt.substr(10));
  for (const std::string& n : names) {
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/" + n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
  }
  std::string region = ReadAll(dir.path() + "/" + bin);
  // The region file stops at the heap top, which is the header plus Usable bytes.
  EXPECT_EQ(region.size(), 24u + Usable(*heap));
  // The header and the block in use hold what the heap holds.
  EXPECT_EQ(std::memcmp(region.data(), heap->region(), Heap::kRegionHeaderSize), 0);
  size_t a_off = static_cast<size_t>(static_cast<uint8_t*>(a) - heap->region());
  EXPECT_EQ(region.substr(a_off, 16), std::string(16, '\x5A'));
  std::string report = ReadAll(dir.path() + "/" + txt);
  EXPECT_NE(report.find("dumped in '" + dir.path() + "/" + bin + "'\n"), std::string::npos);
  EXPECT_NE(report.find("Reason: Alloc request for 100000 bytes was failed\n"), std::string::npos);
  EXPECT_NE(report.find("Heap header:\n\tOS Pool     "), std::string::npos);
  EXPECT_NE(report.find("\n\tFirst block "), std::string::npos);
  EXPECT_NE(report.find("\n\tFirst free  "), std::string::npos);
  EXPECT_NE(report.find("\n\tHeap top    "), std::string::npos);
  EXPECT_NE(report.find("\n\tHeap size   65536 bytes\nHeap Node(s):\n"), std::string::npos);
  // The 16-byte request became a 32-byte block. Its size is padded to 8 columns, followed by its
  // first 16 data bytes, all 0x5A.
  EXPECT_NE(report.find("        32  USED | 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A\n"),
            std::string::npos)
      << report;
}

TEST(HeapTest, DumpOnCorruptionNamesTheReason) {
  TempDir dir;
  auto heap = MakeHeap(64 * 1024);
  heap->set_dump_directory(dir.path());
  void* a = *heap->Alloc(100);
  // A size of 12 with the in-use bit set is below the 32-byte granule, so the walk stops at this
  // block.
  StoreLe32(static_cast<uint8_t*>(a) - 8, Heap::kInUseBit | 12);
  setenv("NXHEAPDUMP", "1", 1);
  EXPECT_EQ(heap->Check().code(), Code::kHeapCorrupted);
  unsetenv("NXHEAPDUMP");
  for (const std::string& n : ListDir(dir.path())) {
    if (n.find(".^") == std::string::npos) continue;
    std::string report = ReadAll(dir.path() + "/" + n);
    EXPECT_NE(report.find("Reason: corruption\n"), std::string::npos);
    EXPECT_NE(report.find("        12  USED |"), std::string::npos) << report;
    return;
  }
  ADD_FAILURE() << "no report written";
}

TEST(HeapTest, SqueezeMovesOnlyRegisteredBlocks) {
  auto heap = MakeHeap(64 * 1024);
  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) {
    void* p = *heap->Alloc(100 + i * 10);
    Fill(p, 100 + i * 10, static_cast<uint8_t>(i));
    blocks.push_back(p);
  }
  // Blocks are carved from the end: the first allocated lies highest. Free
  // every other one to leave holes.
  for (int i = 0; i < 12; i += 2) ASSERT_TRUE(heap->Free(blocks[i]).ok());
  void* pinned = blocks[5];
  void* a = blocks[1];
  void* b = blocks[3];
  void* c = blocks[7];
  void* d = blocks[9];
  void* e = blocks[11];
  void* d_alias = d;
  // d_alias names the same block as d, so both must end up holding the same new address. blocks[5]
  // is named by no holder and must stay put.
  std::vector<void**> holders = {&a, &b, &c, &d, &d_alias, &e};
  ASSERT_TRUE(heap->Squeeze(holders).ok());
  EXPECT_EQ(blocks[5], pinned);
  EXPECT_TRUE(Holds(pinned, 150, 5));
  EXPECT_EQ(d, d_alias);
  int idx[] = {1, 3, 7, 9, 11};
  void* now[] = {a, b, c, d, e};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(Holds(now[k], 100 + idx[k] * 10, static_cast<uint8_t>(idx[k])));
    // A squeeze only moves blocks towards the start, so no holder's address may rise.
    EXPECT_LE(now[k], blocks[idx[k]]);
  }
  EXPECT_TRUE(heap->Check().ok());
  // The holders' blocks moved down to the start of the heap.
  EXPECT_EQ(static_cast<uint8_t*>(e) - heap->region(), 32);
  int bad_holder_value = 0;
  void* bad = &bad_holder_value;
  void* const e_before = e;
  std::vector<void**> with_bad = {&e, &bad};
  // One bad holder fails the whole call and nothing moves, so e keeps its address.
  EXPECT_EQ(heap->Squeeze(with_bad).code(), Code::kBadHeapBlock);
  EXPECT_EQ(e, e_before);
}

TEST(HeapTest, SqueezeRegisteredMovesTheRegisteredHolders) {
  auto heap = MakeHeap(64 * 1024);
  // gap was carved first and lies above kept, so freeing it leaves kept between two free areas.
  void* gap = *heap->Alloc(500);
  void* kept = *heap->Alloc(100);
  void* gone = nullptr;
  Fill(kept, 100, 42);
  ASSERT_TRUE(heap->Free(gap).ok());
  heap->RegisterHolder(&kept);
  heap->RegisterHolder(&gone);  // null: skipped
  void* const before = kept;
  ASSERT_TRUE(heap->SqueezeRegistered().ok());
  EXPECT_LT(kept, before);
  EXPECT_TRUE(Holds(kept, 100, 42));
  heap->UnregisterHolder(&kept);
  heap->UnregisterHolder(&gone);
  void* const after = kept;
  ASSERT_TRUE(heap->SqueezeRegistered().ok());
  EXPECT_EQ(kept, after);
  EXPECT_TRUE(heap->Free(kept).ok());
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HeapDeathTest, UseAfterFreeIsCaughtBySanitizer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto heap = MakeHeap(64 * 1024);
  void* a = *heap->Alloc(200);
  void* keep = *heap->Alloc(200);  // a stays a block of its own once freed
  ASSERT_TRUE(heap->Free(a).ok());
  // Byte 100 of a's data lies past the 8 data bytes used by the free-list links, so it is
  // poisoned.
  EXPECT_DEATH(static_cast<volatile uint8_t*>(a)[100] = 1, "use-after-poison");
  // Reused memory is addressable again.
  void* b = *heap->Alloc(200);
  static_cast<volatile uint8_t*>(b)[199] = 1;
  EXPECT_TRUE(heap->Free(b).ok());
  EXPECT_TRUE(heap->Free(keep).ok());
}
#endif

TEST(HeapTest, BuffersGoBackToTheirHeap) {
  auto heap = MakeHeap(1 << 20);
  const uint32_t free_before = *heap->FreeBytes();
  {
    auto buf = AllocBuffer(*heap, 5000, true);
    ASSERT_TRUE(buf.ok());
    EXPECT_EQ((*buf)[4999], 0);
    EXPECT_LT(*heap->FreeBytes(), free_before);
  }
  // Dropping the buffer frees it back into the heap, restoring the free total exactly.
  EXPECT_EQ(*heap->FreeBytes(), free_before);
  EXPECT_EQ(AllocBuffer(*heap, 2 << 20).code(), Code::kNoMemory);
  // 1 MiB / 6 is 174762. For 64 KiB, a sixth is 10922, which is below the 65536-byte floor.
  EXPECT_EQ(WorkingBufferLimit(*heap), (1u << 20) / 6);
  EXPECT_EQ(WorkingBufferLimit(*MakeHeap(64 * 1024)), 65536u);
}

TEST(HeapTest, CreateRoundsToPagesAndRefusesTinySizes) {
  auto h = Heap::Create(5000);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ((*h)->region_size() % 4096, 0u);
  EXPECT_GE((*h)->region_size(), 5000u);
  EXPECT_EQ(Heap::Create(0).code(), Code::kNoMemory);
  // A huge nominal size costs nothing until touched, and is capped.
  auto big = Heap::Create(uint64_t{1} << 40);
  ASSERT_TRUE(big.ok());
  EXPECT_LE((*big)->region_size(), Heap::kMaxRegionSize);
  // Touching 1 MiB of the huge region must work, as only touched pages cost memory.
  auto p = (*big)->Alloc(1 << 20, true);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE((*big)->Free(*p).ok());
}

}  // namespace
}  // namespace nx
