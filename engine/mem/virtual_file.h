#pragma once
// VirtualFile: a working area of items of one fixed size (sorted lists,
// result sets, copies). It lives in the main heap while the heap can spare it
// and otherwise in a temporary file reached through a window of at most
// kWindowSize bytes. Callers see the same items either way.
//
// Placement: at creation, and whenever the area must grow, the area stays in
// memory only when the heap's largest free block holds the area plus 32 bytes
// plus kWindowSize bytes for each working buffer the caller still needs.
// Otherwise the items move to a spill file (once moved they stay there).
//
// Vile limit: the bytes a context's spill files hold on disk together are
// charged to its VileAccount. A write that would take a spill file past the
// limit is refused before anything changes: it is recorded as an I/O failure
// with system code 39, operation 2 (write) on the name "Vile.Tmp" and gives
// kIoError (-1). Cutting a file (Resize down) and closing it give the bytes
// back, so the limit bounds the disk space in use, not a lifetime total.
//
// Outcomes: kVirtualItemZero (-88) for an item size of 0; kInvalidOperand
// (-5) for items outside [0, count); kNoMemory (-2) when neither memory nor a
// spill file can take the area; kIoError (-1) for spill file failures and the
// vile limit. Not thread-safe: a virtual file belongs to its context's thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/status.h"
#include "engine/mem/heap.h"
#include "engine/mem/spill_store.h"

namespace nx {

// What a virtual file draws on; all three outlive the file.
struct VirtualFileEnv {
  Heap* heap = nullptr;        // the context's main heap
  SpillStore* store = nullptr;  // the context's temporary files and failure record
  VileAccount* vile = nullptr;  // the context's vile limit
};

class VirtualFile {
 public:
  static constexpr uint32_t kWindowSize = 65536;
  static constexpr uint32_t kSpareBytes = 32;

  // A file of |item_count| zero items of |item_size| bytes. |work_buffers| is
  // the number of kWindowSize working buffers the caller will still take from
  // the heap while the file lives.
  static StatusOr<std::unique_ptr<VirtualFile>> Create(const VirtualFileEnv& env,
                                                       uint32_t item_size, uint32_t item_count,
                                                       uint32_t work_buffers = 0);
  // Frees the area or deletes the spill file; gives its bytes back to the limit.
  ~VirtualFile();
  VirtualFile(const VirtualFile&) = delete;
  VirtualFile& operator=(const VirtualFile&) = delete;

  uint32_t item_size() const { return item_size_; }
  uint32_t count() const { return count_; }
  bool spilled() const { return file_ != nullptr; }

  // Copies |n| items from item |first| on into |out| (n * item_size bytes).
  Status Read(uint32_t first, uint32_t n, void* out);
  // Stores |n| items at |first| (all of them must already exist).
  Status Write(uint32_t first, uint32_t n, const void* in);
  // Adds |n| items at the end.
  Status Append(uint32_t n, const void* in);
  // Sets the number of items; new items read as zero.
  Status Resize(uint32_t count);
  // Writes the window's changes to the spill file (no-op in memory).
  Status Flush();

 private:
  VirtualFile(const VirtualFileEnv& env, uint32_t item_size, uint32_t work_buffers);

  uint64_t Bytes(uint32_t items) const { return static_cast<uint64_t>(items) * item_size_; }
  bool HeapCanSpare(uint64_t bytes) const;
  Status Reserve(uint32_t items);
  Status SpillOut();
  Status ChargeTo(uint64_t end);
  Status ReadBytes(uint64_t off, uint8_t* out, uint64_t len);
  Status WriteBytes(uint64_t off, const uint8_t* in, uint64_t len);
  Status LoadWindow(uint64_t window_start);
  Status Shrink(uint32_t count);

  VirtualFileEnv env_;
  uint32_t item_size_ = 0;
  uint32_t work_buffers_ = 0;
  uint32_t count_ = 0;

  // In memory: the area in the heap with room for capacity_ items.
  uint8_t* area_ = nullptr;
  uint32_t capacity_ = 0;

  // Spilled: the file, the bytes it holds (charged to the vile limit), and a
  // window of kWindowSize bytes starting at window_start_ (a multiple of it).
  std::unique_ptr<SpillFile> file_;
  uint64_t extent_ = 0;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t window_start_ = 0;
  bool window_valid_ = false;
  uint32_t dirty_lo_ = 0, dirty_hi_ = 0;  // changed bytes of the window, [lo, hi)
};

}  // namespace nx
