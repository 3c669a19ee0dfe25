/*
 * Runs a best-fit allocator inside one anonymous mapping, where blocks are addressed by offsets
 * from the base and each block starts with a size word carrying an in-use bit, followed by the
 * offset of the block before it. Free blocks also hold next and previous free-list offsets, and
 * the list head sits in the region header. Alloc takes the upper end of the smallest fitting free
 * block, while Free clears the in-use bit, merges the block with free neighbours and pushes the
 * result to the list front. Before trusting a size or link, a mutation checks it, so a damaged
 * heap yields kHeapCorrupted and a dump instead of a wild write. Public methods take mu_, and each
 * *Locked method expects the caller to hold it.
 */
#include "engine/mem/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/mem/heap_poison.h"

namespace nx {

namespace {
// The 1-based number of the allocation attempt to fail, counted from the last FailNthAlloc; 0
// means no failure is armed.
std::atomic<uint32_t> g_fail_at{0};  // 0: disarmed
std::atomic<uint32_t> g_alloc_count{0};
std::atomic<bool> g_fired{false};
}  // namespace

// The counter and the fired flag are reset before the target is stored, so FailNthAlloc(1) fails
// the very next attempt.
void HeapFaultInjector::FailNthAlloc(uint32_t n) {
  g_alloc_count.store(0);
  g_fired.store(false);
  g_fail_at.store(n);
}

void HeapFaultInjector::Disarm() { g_fail_at.store(0); }

bool HeapFaultInjector::Fired() { return g_fired.load(); }

// Attempts are counted only while armed, and firing disarms the injector, so each arming fails
// exactly one attempt. With n = 3, the third call sees fetch_add return 2, so 2 + 1 == 3 fires.
bool HeapFaultInjector::ShouldFail() {
  const uint32_t at = g_fail_at.load(std::memory_order_relaxed);
  if (at == 0) return false;
  if (g_alloc_count.fetch_add(1) + 1 != at) return false;
  g_fail_at.store(0);
  g_fired.store(true);
  return true;
}

namespace {

using heap_internal::IsPoisoned;
using heap_internal::Poison;
using heap_internal::Unpoison;

static_assert(Heap::kHdrTop + 4 == 16, "four header fields");
static_assert(Heap::kRegionHeaderSize >= 16 && Heap::kRegionHeaderSize % 8 == 0);
// Data of a block begins 8 bytes after its header; the first block's data is
// at 32, and blocks are multiples of 32, so all data is 32-byte aligned.
static_assert((Heap::kFirstBlock + Heap::kBlockHeaderSize) % Heap::kGranule == 0);

// The smallest block is one granule, so a free block of any size can hold its two list links.
static_assert(Heap::kBlkPrevFree + 4 <= Heap::kGranule, "free links fit the smallest block");

// If sysconf fails, 4096 is assumed as the page size.
uint64_t PageSize() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<uint64_t>(p) : 4096u;
}

}  // namespace

// Returns the block size for a data request, header included, or 0 if it cannot fit a region. With
// a 32-byte granule, 100 becomes 108, then 112 after rounding to 16, then 128. A request of 0
// still gives one granule.
uint32_t HeapBlockSizeFor(size_t size) {
  if (size > Heap::kMaxRegionSize) return 0;
  uint64_t n = static_cast<uint64_t>(size) + Heap::kBlockHeaderSize;
  n = (n + 15) & ~uint64_t{15};                          // the request's rounding
  n = (n + Heap::kGranule - 1) & ~uint64_t{Heap::kGranule - 1};  // the heap's
  return n > Heap::kMaxRegionSize ? 0 : static_cast<uint32_t>(n);
}

// Example: a 3 MiB main heap gives 524288, while any heap under 384 KiB gives the 65536 floor.
uint32_t WorkingBufferLimit(const Heap& main_heap) {
  return std::max<uint32_t>(main_heap.region_size() / 6, 65536u);
}

// The returned buffer gives its memory back to this same heap through HeapFree when it is
// destroyed.
StatusOr<HeapBuffer> AllocBuffer(Heap& heap, size_t size, bool zero) {
  NX_ASSIGN_OR_RETURN(void* p, heap.Alloc(size, zero));
  return HeapBuffer(static_cast<uint8_t*>(p), HeapFree{&heap});
}

// The size is clamped to the largest page multiple not above kMaxRegionSize, then rounded up to
// whole pages. A size that cannot hold the region header plus one granule is refused.
StatusOr<std::unique_ptr<Heap>> Heap::Create(uint64_t size) {
  const uint64_t page = PageSize();
  const uint64_t max = kMaxRegionSize / page * page;
  uint64_t rs = std::min(size, max);
  rs = (rs + page - 1) / page * page;
  if (rs > max) rs = max;
  if (rs < kFirstBlock + kGranule) return Status(Code::kNoMemory, "heap size too small");
  // MAP_NORESERVE reserves no swap up front, so a large region costs little until its pages are
  // touched.
  void* m = mmap(nullptr, rs, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (m == MAP_FAILED) return Status(Code::kNoMemory, "heap region refused");
  std::unique_ptr<Heap> heap(new (std::nothrow) Heap(static_cast<uint8_t*>(m),
                                                     static_cast<uint32_t>(rs)));
  // If the Heap object cannot be allocated, the mapping is released so nothing leaks.
  if (!heap) {
    munmap(m, rs);
    return Status(Code::kNoMemory);
  }
  return heap;
}

// top is the last granule boundary in the region, and bytes past it are never used. The space
// below top starts as one free block with no predecessor, and it is the only free-list member.
Heap::Heap(uint8_t* base, uint32_t region_size) : base_(base), region_size_(region_size) {
  const uint32_t top = kFirstBlock + (region_size - kFirstBlock) / kGranule * kGranule;
  std::memset(base_, 0, kRegionHeaderSize);
  SetHeaderField(kHdrRegionSize, region_size);
  SetHeaderField(kHdrFirstBlock, kFirstBlock);
  SetHeaderField(kHdrTop, top);
  SetSizeWord(kFirstBlock, top - kFirstBlock, false);
  SetBlockWord(kFirstBlock, kBlkPrev, 0);
  SetBlockWord(kFirstBlock, kBlkNextFree, 0);
  SetBlockWord(kFirstBlock, kBlkPrevFree, 0);
  SetHeaderField(kHdrFirstFree, kFirstBlock);
  PoisonFreeInside(kFirstBlock);
}

// The sanitizer's marks outlive the mapping: clear them before it goes.
Heap::~Heap() {
  Unpoison(base_, region_size_);
  munmap(base_, region_size_);
}

// A free block is addressable only in its header and links.
void Heap::PoisonFreeInside(uint32_t block) const {
  uint32_t size = BlockSize(block);
  // Only the part past the free header is poisoned, because the size, back-link and list links
  // must stay readable.
  if (size > kFreeHeaderSize) Poison(base_ + block + kFreeHeaderSize, size - kFreeHeaderSize);
}

void Heap::UnpoisonRegion() const { Unpoison(base_, region_size_); }

// Marks the free blocks again after UnpoisonRegion; stops at the first block
// whose size is unsound (a damaged heap simply stays addressable past it).
void Heap::RepoisonFreeBlocks() const {
  uint32_t top = Top();
  // An unsound header makes the walk meaningless, so nothing is poisoned.
  if (top > region_size_ || top < kFirstBlock) return;
  for (uint32_t b = kFirstBlock; b < top && SizeSound(b); b += BlockSize(b)) {
    if (!InUse(b)) PoisonFreeInside(b);
  }
}

// --- raw fields --------------------------------------------------------------

uint32_t Heap::HeaderField(uint32_t off) const { return LoadLe32(base_ + off); }
void Heap::SetHeaderField(uint32_t off, uint32_t v) { StoreLe32(base_ + off, v); }
// A word inside a free block's poisoned part (only a damaged link leads
// there) reads as all ones, which no size or link check accepts.
uint32_t Heap::BlockWord(uint32_t block, uint32_t field) const {
  const uint8_t* p = base_ + block + field;
  // IsPoisoned is checked first so that reading through a bad link never touches sanitizer-marked
  // bytes.
  if (IsPoisoned(p, 4)) return 0xFFFFFFFFu;
  return LoadLe32(p);
}
void Heap::SetBlockWord(uint32_t block, uint32_t field, uint32_t v) {
  StoreLe32(base_ + block + field, v);
}
// The size is the size word with the in-use bit masked off; InUse reads only that bit.
uint32_t Heap::BlockSize(uint32_t block) const { return BlockWord(block, kBlkSize) & ~kInUseBit; }
bool Heap::InUse(uint32_t block) const { return (BlockWord(block, kBlkSize) & kInUseBit) != 0; }
uint32_t Heap::Top() const { return HeaderField(kHdrTop); }
uint32_t Heap::FirstFree() const { return HeaderField(kHdrFirstFree); }
void Heap::SetFirstFree(uint32_t off) { SetHeaderField(kHdrFirstFree, off); }
void Heap::SetSizeWord(uint32_t block, uint32_t size, bool in_use) {
  SetBlockWord(block, kBlkSize, size | (in_use ? kInUseBit : 0));
}

// The block after |block| learns that |block| precedes it.
void Heap::FixNextPrev(uint32_t block) {
  // The last block below Top has no follower whose back-link would need updating.
  uint32_t next = block + BlockSize(block);
  if (next < Top()) SetBlockWord(next, kBlkPrev, block);
}

// --- soundness of what a mutation is about to trust ------------------------

bool Heap::IsBlockOffset(uint32_t off) const {
  // Top must also lie within the region, so a damaged top cannot make an offset outside the
  // mapping pass.
  return off >= kFirstBlock && off < Top() && (off - kFirstBlock) % kGranule == 0 &&
         Top() <= region_size_;
}

bool Heap::SizeSound(uint32_t block) const {
  uint32_t size = BlockSize(block);
  // The upper bound makes sure the block ends at or below top, so a walk that adds the size stays
  // inside.
  return size >= kGranule && size % kGranule == 0 && size <= Top() - block;
}

// The free-list links of |block| point at free-list members that point back.
bool Heap::LinksSound(uint32_t block) const {
  uint32_t next = BlockWord(block, kBlkNextFree);
  uint32_t prev = BlockWord(block, kBlkPrevFree);
  // The forward link must name a block whose back-link returns here. A zero back-link is allowed
  // only for the list head.
  if (next != 0 && (!IsBlockOffset(next) || BlockWord(next, kBlkPrevFree) != block)) return false;
  if (prev == 0) return FirstFree() == block;
  return IsBlockOffset(prev) && BlockWord(prev, kBlkNextFree) == block;
}

// --- free list -------------------------------------------------------------

void Heap::Unlink(uint32_t block) {
  uint32_t next = BlockWord(block, kBlkNextFree);
  uint32_t prev = BlockWord(block, kBlkPrevFree);
  if (prev != 0) {
    SetBlockWord(prev, kBlkNextFree, next);
  } else {
    SetFirstFree(next);
  }
  if (next != 0) SetBlockWord(next, kBlkPrevFree, prev);
}

void Heap::PushFront(uint32_t block) {
  uint32_t head = FirstFree();
  SetBlockWord(block, kBlkNextFree, head);
  SetBlockWord(block, kBlkPrevFree, 0);
  if (head != 0) SetBlockWord(head, kBlkPrevFree, block);
  SetFirstFree(block);
  // The block is now free, so its interior is poisoned again.
  PoisonFreeInside(block);
}

// --- allocation ------------------------------------------------------------

StatusOr<uint32_t> Heap::FindBestFit(uint32_t need) const {
  uint32_t best = 0;
  uint32_t best_size = 0;
  uint32_t prev = 0;
  uint64_t steps = 0;
  // No list can hold more members than there are granules, so exceeding this count reveals a
  // cycle.
  const uint64_t max_steps = (Top() - kFirstBlock) / kGranule + 1;
  for (uint32_t f = FirstFree(); f != 0; f = BlockWord(f, kBlkNextFree)) {
    // Each member is checked as it is reached: a valid offset, free, a sound size, and a back-link
    // naming the member visited before it.
    if (!IsBlockOffset(f) || InUse(f) || !SizeSound(f) || BlockWord(f, kBlkPrevFree) != prev ||
        ++steps > max_steps) {
      return Status(Code::kHeapCorrupted);
    }
    uint32_t size = BlockSize(f);
    if (size >= need && (best == 0 || size < best_size)) {
      best = f;
      best_size = size;
      // An exact fit cannot be bettered, so the search stops early. A result of 0 means nothing
      // fits.
      if (size == need) break;
    }
    prev = f;
  }
  return best;
}

// A remainder smaller than a granule is handed out whole. Otherwise the free block keeps its
// offset and list links and only shrinks, while the allocated block is its upper end. Example:
// with a free block of 256 and need 64, the free part keeps 192 and the new block starts 192 bytes
// in.
uint32_t Heap::CarveFromEnd(uint32_t free_block, uint32_t need) {
  uint32_t size = BlockSize(free_block);
  if (size - need < kGranule) {
    Unlink(free_block);
    Unpoison(base_ + free_block, size);
    SetSizeWord(free_block, size, true);
    return free_block;
  }
  SetSizeWord(free_block, size - need, false);
  uint32_t block = free_block + size - need;
  Unpoison(base_ + block, need);
  SetSizeWord(block, need, true);
  SetBlockWord(block, kBlkPrev, free_block);
  FixNextPrev(block);
  return block;
}

StatusOr<void*> Heap::AllocLocked(size_t size, bool zero) {
  // The injected failure comes before any size check, so it hits every attempt, including ones
  // that would fail anyway.
  if (HeapFaultInjector::ShouldFail()) return Status(Code::kNoMemory);
  uint32_t need = HeapBlockSizeFor(size);
  if (need == 0) {
    // Sizes above UINT32_MAX are clamped only for the dump.
    DumpLocked(size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size));
    return Status(Code::kNoMemory);
  }
  StatusOr<uint32_t> fit = FindBestFit(need);
  if (!fit.ok()) return Corrupted();
  if (*fit == 0) {
    DumpLocked(static_cast<uint32_t>(size));
    return Status(Code::kNoMemory);
  }
  // The chosen block's links are checked, because CarveFromEnd may unlink it.
  if (!LinksSound(*fit)) return Corrupted();
  uint32_t block = CarveFromEnd(*fit, need);
  void* data = DataOf(block);
  // Zeroing covers the whole usable data, rounding slack included, not only the requested size.
  if (zero) std::memset(data, 0, BlockSize(block) - kBlockHeaderSize);
  return data;
}

StatusOr<void*> Heap::Alloc(size_t size, bool zero) {
  std::lock_guard<std::mutex> lock(mu_);
  return AllocLocked(size, zero);
}

// --- freeing ---------------------------------------------------------------

// Merges the free block |block| with free neighbours; gives the merged block.
// REQUIRES: the neighbours' sizes and links were found sound.
uint32_t Heap::MergeFree(uint32_t block) {
  uint32_t size = BlockSize(block);
  uint32_t next = block + size;
  if (next < Top() && !InUse(next)) {
    Unlink(next);
    size += BlockSize(next);
    std::memset(base_ + next, 0, kBlockHeaderSize);  // no stale header survives
    SetSizeWord(block, size, false);
    FixNextPrev(block);
  }
  if (block != kFirstBlock) {
    uint32_t prev = BlockWord(block, kBlkPrev);
    if (!InUse(prev)) {
      Unlink(prev);
      SetSizeWord(prev, BlockSize(prev) + size, false);
      std::memset(base_ + block, 0, kBlockHeaderSize);
      block = prev;
      FixNextPrev(block);
    }
  }
  return block;
}

// Checks what merging |block| (free or about to be) would touch.
bool Heap::NeighboursSound(uint32_t block) const {
  uint32_t next = block + BlockSize(block);
  // A free neighbour will be unlinked, so its links must hold; the following neighbour's size is
  // checked too, because its size gets added.
  if (next < Top() && !InUse(next) && (!SizeSound(next) || !LinksSound(next))) return false;
  if (block != kFirstBlock) {
    uint32_t prev = BlockWord(block, kBlkPrev);
    if (!InUse(prev) && !LinksSound(prev)) return false;
  }
  return true;
}

Status Heap::FreeLocked(uint32_t block) {
  if (!NeighboursSound(block)) return Corrupted();
  // The in-use bit is cleared before merging, because MergeFree treats the block as free.
  SetSizeWord(block, BlockSize(block), false);
  PushFront(MergeFree(block));
  return Status::Ok();
}

Status Heap::Free(void* p) {
  // Freeing null does nothing and succeeds.
  if (p == nullptr) return Status::Ok();
  std::lock_guard<std::mutex> lock(mu_);
  NX_ASSIGN_OR_RETURN(uint32_t block, BlockOf(p));
  return FreeLocked(block);
}

// --- pointers to blocks ----------------------------------------------------

bool Heap::Contains(const void* p) const {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto b = reinterpret_cast<uintptr_t>(base_);
  return a >= b && a < b + region_size_;
}

// The offset of the block in use whose data |p| points at, its header and both
// neighbours agreeing; otherwise the precise failure.
StatusOr<uint32_t> Heap::BlockOf(const void* p) const {
  if (!Contains(p)) return Status(Code::kBadHeapBlock);
  uintptr_t diff = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base_);
  // A pointer below the first block's data lies in the region header.
  if (diff < kFirstBlock + kBlockHeaderSize) return Status(Code::kBadHeapBlock);
  auto off = static_cast<uint32_t>(diff - kBlockHeaderSize);
  if (!IsBlockOffset(off)) return Status(Code::kBadHeapBlock);
  // Beyond its own bits, the block must agree with its neighbours: its back-link must name the
  // block that ends exactly here, and the following block must point back.
  bool sound = InUse(off) && SizeSound(off);
  if (sound) {
    uint32_t prev = BlockWord(off, kBlkPrev);
    if (off == kFirstBlock) {
      sound = prev == 0;
    } else {
      sound = prev < off && IsBlockOffset(prev) && prev + BlockSize(prev) == off;
    }
    uint32_t next = off + BlockSize(off);
    sound = sound && (next == Top() || BlockWord(next, kBlkPrev) == off);
  }
  if (sound) return off;
  return ClassifyBadPointer(off);
}

// |off| is not a sound block in use: a walk tells a damaged heap (-91) from a
// block already freed (-90) from a pointer into the middle of a block (-89).
Status Heap::ClassifyBadPointer(uint32_t off) const {
  // The walk below trusts block sizes only after CheckLocked has passed.
  Status check = CheckLocked();
  if (!check.ok()) return Corrupted();
  for (uint32_t b = kFirstBlock; b < Top(); b += BlockSize(b)) {
    if (off >= b && off < b + BlockSize(b)) {
      return Status(InUse(b) ? Code::kBadHeapBlock : Code::kHeapBlockFreed);
    }
  }
  return Status(Code::kBadHeapBlock);
}

StatusOr<size_t> Heap::UsableSize(const void* p) const {
  std::lock_guard<std::mutex> lock(mu_);
  NX_ASSIGN_OR_RETURN(uint32_t block, BlockOf(p));
  // The usable size includes the rounding slack, so it may exceed the size that was requested.
  return static_cast<size_t>(BlockSize(block) - kBlockHeaderSize);
}

// --- reallocation ----------------------------------------------------------

StatusOr<void*> Heap::Realloc(void* p, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  // A null pointer makes Realloc act as a plain allocation.
  if (p == nullptr) return AllocLocked(size, false);
  NX_ASSIGN_OR_RETURN(uint32_t block, BlockOf(p));
  uint32_t need = HeapBlockSizeFor(size);
  if (need == 0) {
    DumpLocked(size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size));
    return Status(Code::kNoMemory);
  }
  uint32_t cur = BlockSize(block);
  uint32_t next = block + cur;

  // An injected failure applies only when the block has to grow.
  if (need > cur && HeapFaultInjector::ShouldFail()) return Status(Code::kNoMemory);
  if (need <= cur) {
    // A shrink splits off a tail only if it is at least one granule. The tail is merged with a
    // free block after it before joining the list.
    if (cur - need >= kGranule) {
      if (!NeighboursSound(block)) return Corrupted();
      SetSizeWord(block, need, true);
      uint32_t tail = block + need;
      SetSizeWord(tail, cur - need, false);
      SetBlockWord(tail, kBlkPrev, block);
      FixNextPrev(tail);
      PushFront(MergeFree(tail));
    }
    return p;
  }

  // If the block must grow, a free block that follows it is absorbed when the two together are
  // large enough, so the data stays in place.
  if (next < Top() && !InUse(next)) {
    if (!SizeSound(next) || !LinksSound(next)) return Corrupted();
    uint32_t total = cur + BlockSize(next);
    if (total >= need) {
      Unlink(next);
      // The absorbed bytes were poisoned while free, so they are made addressable before use.
      Unpoison(base_ + next, total - cur);
      std::memset(base_ + next, 0, kBlockHeaderSize);
      if (total - need >= kGranule) {
        SetSizeWord(block, need, true);
        uint32_t rest = block + need;
        SetSizeWord(rest, total - need, false);
        SetBlockWord(rest, kBlkPrev, block);
        FixNextPrev(rest);
        PushFront(rest);
      } else {
        SetSizeWord(block, total, true);
        FixNextPrev(block);
      }
      return p;
    }
  }

  // As a last resort the data is moved: the old usable bytes are copied into a new block, which is
  // at least need, and need is more than cur. If the allocation fails, the original block is
  // untouched.
  NX_ASSIGN_OR_RETURN(void* moved, AllocLocked(size, false));
  std::memcpy(moved, p, cur - kBlockHeaderSize);
  NX_RETURN_IF_ERROR(FreeLocked(block));
  return moved;
}

// --- walking ---------------------------------------------------------------

Status Heap::CheckLocked() const {
  // The region header is checked first. Then each block is walked in address order, checking its
  // size and back-link and that no two free blocks are adjacent. Because free blocks are collected
  // in ascending order, binary_search can be used on them.
  const uint32_t top = Top();
  if (HeaderField(kHdrRegionSize) != region_size_ || HeaderField(kHdrFirstBlock) != kFirstBlock ||
      top > region_size_ || top < kFirstBlock || (top - kFirstBlock) % kGranule != 0) {
    return Status(Code::kHeapCorrupted, "heap header");
  }
  std::vector<uint32_t> free_blocks;
  uint32_t prev = 0;
  bool prev_free = false;
  uint32_t b = kFirstBlock;
  while (b < top) {
    if (!SizeSound(b)) return Status(Code::kHeapCorrupted, "block size");
    if (BlockWord(b, kBlkPrev) != prev) return Status(Code::kHeapCorrupted, "block link");
    bool is_free = !InUse(b);
    if (is_free) {
      if (prev_free) return Status(Code::kHeapCorrupted, "unmerged free blocks");
      free_blocks.push_back(b);
    }
    prev_free = is_free;
    prev = b;
    b += BlockSize(b);
  }
  if (b != top) return Status(Code::kHeapCorrupted, "heap top");

  size_t listed = 0;
  uint32_t prev_f = 0;
  for (uint32_t f = FirstFree(); f != 0; f = BlockWord(f, kBlkNextFree)) {
    // Each listed block must be a walked free block with a correct back-link. The count bound
    // catches cycles, and the final count catches blocks missing from the list.
    if (!IsBlockOffset(f) || !std::binary_search(free_blocks.begin(), free_blocks.end(), f) ||
        BlockWord(f, kBlkPrevFree) != prev_f || ++listed > free_blocks.size()) {
      return Status(Code::kHeapCorrupted, "free list");
    }
    prev_f = f;
  }
  if (listed != free_blocks.size()) return Status(Code::kHeapCorrupted, "free list incomplete");
  return Status::Ok();
}

Status Heap::Corrupted() const {
  // The dump receives 0 as its request size because no allocation prompted it.
  DumpLocked(0);
  return Status(Code::kHeapCorrupted);
}

Status Heap::Check() const {
  std::lock_guard<std::mutex> lock(mu_);
  Status s = CheckLocked();
  if (!s.ok()) DumpLocked(0);
  return s;
}

Status Heap::WalkLocked(const std::function<void(const HeapBlockInfo&)>& fn) const {
  Status s = CheckLocked();
  if (!s.ok()) {
    DumpLocked(0);
    return s;
  }
  for (uint32_t b = kFirstBlock; b < Top(); b += BlockSize(b)) {
    HeapBlockInfo info;
    info.header = base_ + b;
    info.offset = b;
    info.size = BlockSize(b);
    info.in_use = InUse(b);
    info.data = base_ + b + kBlockHeaderSize;
    info.data_size = info.size - kBlockHeaderSize;
    fn(info);
  }
  return Status::Ok();
}

Status Heap::Walk(const std::function<void(const HeapBlockInfo&)>& fn) const {
  std::lock_guard<std::mutex> lock(mu_);
  return WalkLocked(fn);
}

StatusOr<uint32_t> Heap::FreeBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t total = 0;
  NX_RETURN_IF_ERROR(WalkLocked([&](const HeapBlockInfo& b) {
    // Whole block sizes, headers included, are summed here, whereas LargestFree reports data size.
    if (!b.in_use) total += b.size;
  }));
  return total;
}

StatusOr<uint32_t> Heap::LargestFree() const {
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t largest = 0;
  NX_RETURN_IF_ERROR(WalkLocked([&](const HeapBlockInfo& b) {
    if (!b.in_use) largest = std::max(largest, b.data_size);
  }));
  return largest;
}

// --- squeezing -------------------------------------------------------------

void Heap::RegisterHolder(void** holder) {
  // The holder is stored as given, and registering it twice adds it twice.
  std::lock_guard<std::mutex> lock(mu_);
  holders_.push_back(holder);
}

void Heap::UnregisterHolder(void** holder) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(holders_.begin(), holders_.end(), holder);
  if (it != holders_.end()) holders_.erase(it);
}

Status Heap::SqueezeRegistered() {
  std::lock_guard<std::mutex> lock(mu_);
  return SqueezeLocked(holders_);
}

Status Heap::Squeeze(std::span<void** const> holders) {
  std::lock_guard<std::mutex> lock(mu_);
  return SqueezeLocked(holders);
}

Status Heap::SqueezeLocked(std::span<void** const> holders) {
  // Every holder is validated before any block moves, so a bad pointer fails the call with nothing
  // changed.
  if (!CheckLocked().ok()) return Corrupted();
  // Validate every holder before anything moves.
  std::vector<std::pair<uint32_t, void**>> held;
  held.reserve(holders.size());
  for (void** h : holders) {
    // Null holders, and holders that hold null, are skipped.
    if (h == nullptr || *h == nullptr) continue;
    NX_ASSIGN_OR_RETURN(uint32_t block, BlockOf(*h));
    held.emplace_back(block, h);
  }
  // Sorting by block offset groups all holders of one block together and moves blocks in ascending
  // order.
  std::sort(held.begin(), held.end());

  for (size_t i = 0; i < held.size();) {
    uint32_t block = held[i].first;
    size_t j = i;
    while (j < held.size() && held[j].first == block) ++j;
    uint32_t size = BlockSize(block);
    // The lowest free block below this one that can take it.
    uint32_t target = 0;
    for (uint32_t f = FirstFree(); f != 0; f = BlockWord(f, kBlkNextFree)) {
      // The lowest-addressed free block below this one that is large enough is chosen.
      if (f < block && BlockSize(f) >= size && (target == 0 || f < target)) target = f;
    }
    if (target != 0) {
      uint32_t fsize = BlockSize(target);
      Unlink(target);
      Unpoison(base_ + target, fsize);
      uint32_t moved = target;
      if (fsize - size >= kGranule) {
        SetSizeWord(moved, size, true);
        uint32_t rest = moved + size;
        SetSizeWord(rest, fsize - size, false);
        SetBlockWord(rest, kBlkPrev, moved);
        FixNextPrev(rest);
        PushFront(rest);
      } else {
        SetSizeWord(moved, fsize, true);
      }
      std::memcpy(DataOf(moved), DataOf(block), size - kBlockHeaderSize);
      // Every holder of the moved block is redirected to its new data.
      for (size_t k = i; k < j; ++k) *held[k].second = DataOf(moved);
      // Freeing the old block merges it with its free neighbours, which can create room for the
      // blocks processed after it.
      NX_RETURN_IF_ERROR(FreeLocked(block));
    }
    i = j;
  }
  return Status::Ok();
}

void Heap::set_dump_directory(std::string dir) {
  // The directory is set under the lock, so a dump running at the same time never sees it
  // half-assigned.
  std::lock_guard<std::mutex> lock(mu_);
  dump_dir_ = std::move(dir);
}

}  // namespace nx
