/*
 * Tests VirtualFile against a real Heap, a PosixSpillStore in a fresh temporary directory and a
 * VileAccount held by the fixture. Heap sizes are chosen so files stay in memory, spill at
 * creation or spill while growing; tests check the data read back, the vile bytes in use, the open
 * spill files and that the directory ends empty. The last test drives random operations against a
 * byte-vector model.
 */
#include "engine/mem/virtual_file.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/mem/mem_test_util.h"

namespace nx {
namespace {

class VirtualFileTest : public ::testing::Test {
 protected:
  // Replacing the heap destroys the old one, so any VirtualFile made on it must be destroyed
  // first.
  void UseHeap(uint64_t size) {
    auto h = Heap::Create(size);
    ASSERT_TRUE(h.ok());
    heap_ = std::move(h).value();
  }
  void SetUp() override { UseHeap(1 << 20); }
  VirtualFileEnv Env() { return {heap_.get(), &store_, &vile_}; }

  std::unique_ptr<VirtualFile> Make(uint32_t item_size, uint32_t count, uint32_t buffers = 0) {
    auto f = VirtualFile::Create(Env(), item_size, count, buffers);
    EXPECT_TRUE(f.ok()) << static_cast<int>(f.code());
    return f.ok() ? std::move(f).value() : nullptr;
  }

  // dir_ is declared before store_, which takes its path during construction.
  TempDir dir_;
  std::unique_ptr<Heap> heap_;
  PosixSpillStore store_{dir_.path()};
  VileAccount vile_;
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST_F(VirtualFileTest, ZeroItemSizeIsRefused) {
  EXPECT_EQ(VirtualFile::Create(Env(), 0, 10).code(), Code::kVirtualItemZero);
}

TEST_F(VirtualFileTest, SmallFileStaysInTheHeap) {
  uint32_t free_before = *heap_->FreeBytes();
  {
    auto f = Make(16, 100);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->spilled());
    EXPECT_LT(*heap_->FreeBytes(), free_before);
    std::vector<uint8_t> zero(16 * 100, 0), got(16 * 100);
    ASSERT_TRUE(f->Read(0, 100, got.data()).ok());
    EXPECT_EQ(got, zero);
    auto data = Pattern(16 * 150, 1);
    ASSERT_TRUE(f->Write(0, 100, data.data()).ok());
    // Bytes 1600 on are items 100 to 149 of the pattern.
    ASSERT_TRUE(f->Append(50, data.data() + 1600).ok());
    EXPECT_EQ(f->count(), 150u);
    got.resize(data.size());
    ASSERT_TRUE(f->Read(0, 150, got.data()).ok());
    EXPECT_EQ(got, data);
    EXPECT_EQ(f->Read(149, 2, got.data()).code(), Code::kInvalidOperand);
    EXPECT_EQ(f->Write(150, 1, got.data()).code(), Code::kInvalidOperand);
    EXPECT_EQ(store_.open_files(), 0);
  }
  EXPECT_EQ(*heap_->FreeBytes(), free_before);
}

TEST_F(VirtualFileTest, LargerThanTheHeapSpillsAndReadsBackIdentically) {
  UseHeap(256 * 1024);
  // 1,000,000 bytes cannot fit a 256 KB heap, so Create spills while there are still no items and
  // the extent is 0.
  const uint32_t item = 100, count = 10000;  // 1,000,000 bytes
  auto data = Pattern(size_t{item} * count, 2);
  {
    auto f = Make(item, count);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->spilled());
    EXPECT_EQ(store_.open_files(), 1);
    ASSERT_TRUE(f->Write(0, count, data.data()).ok());
    ASSERT_TRUE(f->Flush().ok());
    // The charge is taken when the write is made, before the flush.
    EXPECT_EQ(vile_.used(), data.size());
    std::vector<uint8_t> got(data.size());
    ASSERT_TRUE(f->Read(0, count, got.data()).ok());
    EXPECT_EQ(got, data);
    // Item by item, backwards, across window boundaries.
    std::vector<uint8_t> one(item);
    // With 100-byte items, item 655 spans bytes 65,500 to 65,599 and crosses the first window
    // boundary at 65,536.
    for (uint32_t i = count; i-- > 0;) {
      ASSERT_TRUE(f->Read(i, 1, one.data()).ok());
      ASSERT_TRUE(std::equal(one.begin(), one.end(), data.begin() + size_t{i} * item)) << i;
    }
    // Cutting and growing again: the new items are zero.
    ASSERT_TRUE(f->Resize(5000).ok());
    // Cutting to 5000 items truncates to 500,000 bytes and refunds the other 500,000.
    EXPECT_EQ(vile_.used(), 500000u);
    ASSERT_TRUE(f->Resize(6000).ok());
    ASSERT_TRUE(f->Read(5000, 1, one.data()).ok());
    // Growing to 6000 charges nothing; item 5000 lies past the extent and reads as zero.
    EXPECT_EQ(one, std::vector<uint8_t>(item, 0));
    ASSERT_TRUE(f->Read(4999, 1, one.data()).ok());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), data.begin() + 4999 * item));
  }
  EXPECT_EQ(store_.open_files(), 0);
  EXPECT_EQ(vile_.used(), 0u);
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

TEST_F(VirtualFileTest, GrowingPastTheHeapMovesToDiskKeepingItems) {
  UseHeap(128 * 1024);
  auto f = Make(40, 0);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->spilled());
  auto data = Pattern(40 * 20000, 3);
  // Each append adds 4,000 bytes; once the heap cannot spare the grown area, the items move to a
  // spill file.
  for (uint32_t i = 0; i < 20000; i += 100) {
    ASSERT_TRUE(f->Append(100, data.data() + size_t{i} * 40).ok());
  }
  EXPECT_TRUE(f->spilled());
  std::vector<uint8_t> got(data.size());
  ASSERT_TRUE(f->Read(0, 20000, got.data()).ok());
  EXPECT_EQ(got, data);
  // The heap area was given back when the items moved.
  EXPECT_EQ(*heap_->LargestFree(), *heap_->FreeBytes() - Heap::kBlockHeaderSize);
}

TEST_F(VirtualFileTest, WorkingBuffersLeaveRoomInTheHeap) {
  // 100 KB fits a 1 MB heap, but not with 16 working buffers of 64 KB beside it.
  auto in_memory = Make(1000, 100, 0);
  ASSERT_TRUE(in_memory);
  EXPECT_FALSE(in_memory->spilled());
  // With 16 buffers the heap must spare 100,000 + 32 + 16 × 65,536 = 1,148,608 bytes, more than
  // the whole 1,048,576-byte heap.
  auto spilled = Make(1000, 100, 16);
  ASSERT_TRUE(spilled);
  EXPECT_TRUE(spilled->spilled());
}

TEST_F(VirtualFileTest, WritePastTheVileLimitFails) {
  UseHeap(64 * 1024);
  EXPECT_EQ(vile_.SetLimit(300000), 0);
  // A negative limit only asks: it returns the current limit and leaves it in place.
  EXPECT_EQ(vile_.SetLimit(-1), 300000);
  auto f = Make(1000, 1000);  // 1,000,000 bytes: on disk
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->spilled());
  auto data = Pattern(1000 * 400, 4);
  // 300 items charge 300,000 bytes, exactly the limit, which Charge still allows.
  ASSERT_TRUE(f->Write(0, 300, data.data()).ok());
  // Item 300 would raise the extent to 301,000, over the limit, so the write is refused.
  Status s = f->Write(300, 1, data.data() + 300000);
  EXPECT_EQ(s.code(), Code::kIoError);
  EXPECT_EQ(store_.last_failure().system_code, 39);
  EXPECT_EQ(store_.last_failure().op, 2);
  EXPECT_EQ(store_.last_failure().name, "Vile.Tmp");
  // Rewriting bytes already on disk is no growth and still works.
  ASSERT_TRUE(f->Write(0, 300, data.data() + 1000).ok());
  std::vector<uint8_t> got(300 * 1000);
  ASSERT_TRUE(f->Read(0, 300, got.data()).ok());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 1000));
  // An append refused by the limit leaves the count as it was.
  ASSERT_TRUE(f->Resize(300).ok());
  // Resize(301) charges nothing; the Write of the new item is refused and Append shrinks back.
  EXPECT_EQ(f->Append(1, data.data()).code(), Code::kIoError);
  EXPECT_EQ(f->count(), 300u);
  // Raising the limit lets the write through.
  vile_.SetLimit(0);
  EXPECT_TRUE(f->Append(1, data.data()).ok());
}

TEST_F(VirtualFileTest, SpillingPastTheVileLimitFails) {
  UseHeap(128 * 1024);
  vile_.SetLimit(10000);
  auto f = Make(100, 50);
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->spilled());
  auto data = Pattern(100 * 2000, 5);
  Status s;
  uint32_t i = 0;
  // Appends grow the heap area until it cannot be spared; SpillOut then charges all items at once,
  // and the failure expected here is that charge passing the 10,000-byte limit.
  for (; i < 2000 && s.ok(); i += 50) s = f->Append(50, data.data() + size_t{i} * 100);
  EXPECT_EQ(s.code(), Code::kIoError);
  EXPECT_EQ(store_.last_failure().name, "Vile.Tmp");
  // A refused spill leaves the items in the heap with the count from before that append.
  EXPECT_FALSE(f->spilled());
  std::vector<uint8_t> got(size_t{f->count()} * 100);
  ASSERT_TRUE(f->Read(0, f->count(), got.data()).ok());
}

// Random operations against a byte-vector model, with a heap small enough that
// the file moves to disk on the way and items straddle the window.
TEST_F(VirtualFileTest, RandomOperationsMatchModel) {
  struct Case {
    uint32_t item_size;
    uint64_t heap;
  } cases[] = {{37, 96 * 1024}, {70000, 256 * 1024}, {8, 1 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item_size);
    UseHeap(c.heap);
    std::mt19937 rng(c.item_size);
    auto f = Make(c.item_size, 0);
    ASSERT_TRUE(f);
    std::vector<uint8_t> model;
    // Appends stop once the count reaches this; for 37-byte items it is 600,000 / 37 = 16,216,
    // plus 4 = 16,220.
    const uint32_t max_items = static_cast<uint32_t>(600000 / c.item_size) + 4;
    for (int step = 0; step < 300; ++step) {
      uint32_t count = static_cast<uint32_t>(model.size() / c.item_size);
      // An op whose condition fails falls through to the last branch, which reads when there are
      // items.
      int op = static_cast<int>(rng() % 4);
      if (op == 0 && count < max_items) {
        uint32_t n = 1 + rng() % 40;
        auto data = Pattern(size_t{n} * c.item_size, rng());
        ASSERT_TRUE(f->Append(n, data.data()).ok());
        model.insert(model.end(), data.begin(), data.end());
      } else if (op == 1 && count > 0) {
        uint32_t first = rng() % count;
        uint32_t n = 1 + rng() % std::min<uint32_t>(count - first, 30);
        auto data = Pattern(size_t{n} * c.item_size, rng());
        ASSERT_TRUE(f->Write(first, n, data.data()).ok());
        std::copy(data.begin(), data.end(), model.begin() + size_t{first} * c.item_size);
      } else if (op == 2) {
        uint32_t n = rng() % (max_items / 2 + 1);
        ASSERT_TRUE(f->Resize(n).ok());
        // Growing the model fills with zero, matching Resize's rule that new items read as zero.
        model.resize(size_t{n} * c.item_size, 0);
      } else if (count > 0) {
        uint32_t first = rng() % count;
        uint32_t n = 1 + rng() % std::min<uint32_t>(count - first, 30);
        std::vector<uint8_t> got(size_t{n} * c.item_size);
        ASSERT_TRUE(f->Read(first, n, got.data()).ok());
        ASSERT_TRUE(std::equal(got.begin(), got.end(),
                               model.begin() + size_t{first} * c.item_size));
      }
      ASSERT_EQ(f->count(), model.size() / c.item_size);
    }
    std::vector<uint8_t> all(model.size());
    ASSERT_TRUE(f->Read(0, f->count(), all.data()).ok());
    EXPECT_EQ(all, model);
    // Destroying the file must refund all its vile bytes and delete its spill file before the next
    // case replaces the heap.
    f.reset();
    EXPECT_EQ(vile_.used(), 0u);
    EXPECT_EQ(store_.open_files(), 0);
  }
}

}  // namespace
}  // namespace nx
