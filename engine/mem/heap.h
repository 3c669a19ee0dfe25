#pragma once
// Heap: one of a context's two private heaps (the main heap for working memory,
// the system heap for long-lived small objects). It knows nothing about
// contexts; the context creates two of them and owns them.
//
// The heap is one region reserved with mmap(MAP_NORESERVE): its nominal size
// costs nothing until pages are touched. Blocks lie end to end inside it.
// Every offset below is counted from the region's start and stored as a
// little-endian 32-bit value, so a region never exceeds kMaxRegionSize.
//
// Region header, 24 bytes (16 of fields, 8 of padding so that every block's
// data is 32-byte aligned):
//   OFFSET SIZE FIELD
//        0    4 region size in bytes ("OS pool")
//        4    4 offset of the first block (always kFirstBlock)
//        8    4 offset of the first free block, 0 when none
//       12    4 offset of the heap top (end of the last block)
//       16    8 reserved, zero
//
// Block header, 8 bytes, at the start of every block:
//   OFFSET SIZE FIELD
//        0    4 block size in bytes (a multiple of 32, header included);
//               bit 31 set while the block is in use
//        4    4 offset of the previous block, 0 for the first block
// A free block continues with its free-list links:
//        8    4 offset of the next free block, 0 at the end of the list
//       12    4 offset of the previous free block, 0 at the head
//
// Allocation: a request of n bytes needs n + 8 rounded up to 32. The smallest
// free block that is large enough (searching the whole free list) is chosen
// and the new block carved from its end, so the free block keeps its place in
// the list. Freeing merges the block with free neighbours on both sides and
// puts the result first in the free list.
//
// Outcomes (completion codes):
//   kNoMemory (-2)      no free block can satisfy a request
//   kBadHeapBlock (-89) a pointer that is not a block of this heap
//   kHeapBlockFreed (-90) a pointer to a block that is not in use (double free)
//   kHeapCorrupted (-91) a walk found a block whose size or links are wrong,
//                       or a free-list entry outside the heap
// On -2 and -91 the heap is dumped (region bytes plus a text report, files of
// mode 0600 in the dump directory) only when the environment variable
// NXHEAPDUMP is "1"; otherwise nothing is written and only the code is given.
//
// Squeezing (NXSQUEEZETABLELIST) moves only blocks whose holders are known
// to the heap: the caller names them or they were registered. A block held
// anywhere else is never moved, so no pointer the engine keeps goes stale;
// with nothing registered a squeeze moves nothing and succeeds.
//
// Thread rules: the owner thread allocates and frees; every public operation
// takes the heap's own mutex, so another thread may read the statistics
// (FreeBytes, LargestFree, Walk) at any time. Block contents are the owner's
// and are not guarded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/base/status.h"

namespace nx {

// One block as a walk sees it.
struct HeapBlockInfo {
  const void* header = nullptr;  // address of the block header
  uint32_t offset = 0;           // offset of the block in the region
  uint32_t size = 0;             // block size, header included
  bool in_use = false;
  const uint8_t* data = nullptr;  // first byte after the header
  uint32_t data_size = 0;         // size - 8
};

// Memory-exhaustion tests: while armed, the n-th allocation (Alloc, and
// Realloc when it must grow or move) of any heap of the process, counted from
// the arming, fails with kNoMemory as if no block were large enough; every
// other allocation proceeds. Inert unless a test arms it (one relaxed atomic
// load per allocation). Fired() tells whether the armed failure happened.
class HeapFaultInjector {
 public:
  static void FailNthAlloc(uint32_t n);
  static void Disarm();
  static bool Fired();
  // Gives true (and disarms) when this allocation is the one to fail.
  static bool ShouldFail();
};

class Heap {
 public:
  static constexpr uint32_t kRegionHeaderSize = 24;
  static constexpr uint32_t kFirstBlock = kRegionHeaderSize;
  static constexpr uint32_t kBlockHeaderSize = 8;
  static constexpr uint32_t kGranule = 32;
  static constexpr uint32_t kInUseBit = 0x80000000u;
  // Header and free-list links of a free block.
  static constexpr uint32_t kFreeHeaderSize = 16;
  // Field offsets of the region header and of a block header (see above).
  static constexpr uint32_t kHdrRegionSize = 0, kHdrFirstBlock = 4, kHdrFirstFree = 8,
                            kHdrTop = 12;
  static constexpr uint32_t kBlkSize = 0, kBlkPrev = 4, kBlkNextFree = 8, kBlkPrevFree = 12;
  // Largest region: every offset and the free total fit a positive 32-bit int.
  static constexpr uint64_t kMaxRegionSize = 0x7FFFF000u;

  // Reserves a region of |size| bytes, rounded up to whole pages and capped at
  // kMaxRegionSize, holding one free block. kNoMemory when the system refuses
  // or the size leaves no room for a block.
  static StatusOr<std::unique_ptr<Heap>> Create(uint64_t size);

  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // A block with room for |size| bytes, 32-byte aligned, zero-filled when
  // |zero| is set. kNoMemory when no free block is large enough; kHeapCorrupted
  // when the free list is damaged.
  StatusOr<void*> Alloc(size_t size, bool zero = false);

  // Resizes the block at |p| to |size| bytes, keeping its contents up to the
  // smaller size; in place when the block or its free successor allows, else by
  // moving. A null |p| allocates. On failure the old block is unchanged.
  StatusOr<void*> Realloc(void* p, size_t size);

  // Frees the block at |p| (null is accepted and does nothing).
  // kBadHeapBlock, kHeapBlockFreed or kHeapCorrupted as described above.
  Status Free(void* p);

  // Bytes usable in the block at |p| (its size less the header).
  StatusOr<size_t> UsableSize(const void* p) const;

  // True when |p| lies inside this heap's region.
  bool Contains(const void* p) const;

  // Walks every block (checking the whole heap first). Sum of the sizes of the
  // free blocks; the largest request that can succeed now.
  StatusOr<uint32_t> FreeBytes() const;
  StatusOr<uint32_t> LargestFree() const;
  // Full consistency check: block chain and free list.
  Status Check() const;
  // Calls |fn| for each block in address order after a successful check.
  // Under AddressSanitizer only the first 8 data bytes (the free-list links)
  // of a free block may be read.
  Status Walk(const std::function<void(const HeapBlockInfo&)>& fn) const;

  // One line per block, "%p  %8d  %s  |" with up to 32 data bytes as "%02X",
  // then "===================\n\n" (the text NXPRINTNORVEXHEAP appends to
  // NxHeap.dmp).
  StatusOr<std::string> ListingForPrint() const;

  // Moves the blocks named by |holders| (each points at a variable holding a
  // block pointer of this heap) towards the start of the region and updates
  // the variables. Blocks no holder names never move, so pointers held
  // elsewhere stay valid. kBadHeapBlock when a holder does not name a block in
  // use; nothing has moved then.
  Status Squeeze(std::span<void** const> holders);

  // The holders NXSQUEEZETABLELIST may move: a part of the engine that keeps a
  // block pointer in a variable registers the variable's address here and
  // unregisters it before the variable goes away. SqueezeRegistered() squeezes
  // with every registered holder (null values are skipped).
  void RegisterHolder(void** holder);
  void UnregisterHolder(void** holder);
  Status SqueezeRegistered();

  // Where dump files go (the context's temporary files directory). Until set:
  // $TMPDIR, else /tmp.
  void set_dump_directory(std::string dir);

  // Writes the dump files when NXHEAPDUMP=1; |request| is the failed request
  // size, 0 for a corruption. Gives the report's path, or empty when nothing
  // was written. Used by the heap itself; public for diagnostics and tests.
  std::string DumpIfEnabled(uint32_t request) const;

  uint32_t region_size() const { return region_size_; }
  const uint8_t* region() const { return base_; }

 private:
  Heap(uint8_t* base, uint32_t region_size);

  // Unlocked workers; REQUIRES: mu_ held.
  uint32_t HeaderField(uint32_t off) const;
  void SetHeaderField(uint32_t off, uint32_t v);
  uint32_t BlockWord(uint32_t block, uint32_t field) const;
  void SetBlockWord(uint32_t block, uint32_t field, uint32_t v);
  uint32_t BlockSize(uint32_t block) const;
  bool InUse(uint32_t block) const;
  uint32_t Top() const;
  uint32_t FirstFree() const;
  void SetFirstFree(uint32_t off);
  void Unlink(uint32_t block);
  void PushFront(uint32_t block);
  void SetSizeWord(uint32_t block, uint32_t size, bool in_use);
  void FixNextPrev(uint32_t block);
  void PoisonFreeInside(uint32_t block) const;
  void UnpoisonRegion() const;
  void RepoisonFreeBlocks() const;
  class ReadableRegion;
  bool IsBlockOffset(uint32_t off) const;
  bool SizeSound(uint32_t block) const;
  bool LinksSound(uint32_t block) const;
  bool NeighboursSound(uint32_t block) const;
  uint32_t MergeFree(uint32_t block);
  StatusOr<uint32_t> FindBestFit(uint32_t need) const;
  uint32_t CarveFromEnd(uint32_t free_block, uint32_t need);
  StatusOr<void*> AllocLocked(size_t size, bool zero);
  Status FreeLocked(uint32_t block);
  StatusOr<uint32_t> BlockOf(const void* p) const;
  Status ClassifyBadPointer(uint32_t off) const;
  Status CheckLocked() const;
  Status SqueezeLocked(std::span<void** const> holders);
  Status WalkLocked(const std::function<void(const HeapBlockInfo&)>& fn) const;
  Status Corrupted() const;
  std::string DumpLocked(uint32_t request) const;
  void* DataOf(uint32_t block) const { return base_ + block + kBlockHeaderSize; }

  mutable std::mutex mu_;
  uint8_t* base_ = nullptr;
  uint32_t region_size_ = 0;
  std::string dump_dir_;
  std::vector<void**> holders_;
};

// Block size for a request of |size| bytes, or 0 when it cannot fit a region.
uint32_t HeapBlockSizeFor(size_t size);

// The largest working buffer the engine takes at once from a main heap: one
// sixth of the heap, but at least 65,536 bytes.
uint32_t WorkingBufferLimit(const Heap& main_heap);

// A heap block owned like a unique_ptr: freed into its heap when dropped.
struct HeapFree {
  Heap* heap = nullptr;
  void operator()(uint8_t* p) const {
    if (heap != nullptr) heap->Free(p).IgnoreError();  // our own block: cannot fail
  }
};
using HeapBuffer = std::unique_ptr<uint8_t[], HeapFree>;

// |size| bytes from |heap| (zero-filled when asked); the codes of Heap::Alloc.
StatusOr<HeapBuffer> AllocBuffer(Heap& heap, size_t size, bool zero = false);

// Appends |heap|'s listing to the file at |path| (created with mode 0600 when
// missing). kIoError when the file cannot be written.
Status AppendHeapListing(const Heap& heap, const std::string& path);

}  // namespace nx
