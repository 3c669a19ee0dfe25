/*
 * Keeps a VirtualFile's items either in one heap block (area_) or, once the heap cannot spare it,
 * in a spill file reached through a single cached window. Read, Write, Append and Resize pick the
 * path by whether file_ is set; the spilled path goes through ReadBytes and WriteBytes, which load
 * windows with LoadWindow and mark changed bytes for Flush. extent_ holds the bytes charged to the
 * VileAccount: ChargeTo raises it before any write, while Shrink and the destructor refund it.
 */
#include "engine/mem/virtual_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace nx {

VirtualFile::VirtualFile(const VirtualFileEnv& env, uint32_t item_size, uint32_t work_buffers)
    : env_(env), item_size_(item_size), work_buffers_(work_buffers) {}

StatusOr<std::unique_ptr<VirtualFile>> VirtualFile::Create(const VirtualFileEnv& env,
                                                           uint32_t item_size,
                                                           uint32_t item_count,
                                                           uint32_t work_buffers) {
  if (item_size == 0) return Status(Code::kVirtualItemZero);
  if (env.heap == nullptr || env.store == nullptr || env.vile == nullptr) {
    return Status(Code::kInvalidOperand);
  }
  std::unique_ptr<VirtualFile> file(new (std::nothrow) VirtualFile(env, item_size, work_buffers));
  if (!file) return Status(Code::kNoMemory);
  // Resizing from zero items makes the first placement, in the heap or in a spill file.
  NX_RETURN_IF_ERROR(file->Resize(item_count));
  return file;
}

VirtualFile::~VirtualFile() {
  if (area_ != nullptr) env_.heap->Free(area_).IgnoreError();  // our own block: cannot fail
  if (file_) env_.vile->Refund(extent_);
}

// --- placement -------------------------------------------------------------

bool VirtualFile::HeapCanSpare(uint64_t bytes) const {
  StatusOr<uint32_t> largest = env_.heap->LargestFree();
  if (!largest.ok()) return false;
  // Example: 4,000 bytes with 2 working buffers need 4,000 + 32 + 131,072 = 135,104 bytes in the
  // largest free block.
  uint64_t need = bytes + kSpareBytes + uint64_t{work_buffers_} * kWindowSize;
  return *largest >= need;
}

// Room for |items| in the heap area: kNoMemory when the heap cannot spare it.
Status VirtualFile::Reserve(uint32_t items) {
  if (items <= capacity_) return Status::Ok();
  uint32_t grown = capacity_ + capacity_ / 2;
  // First tries growing by half again (capacity 1000 asked for 1001 becomes 1500), then exactly
  // the items asked for; a kNoMemory from either is not final, so Resize can still spill.
  for (uint32_t cap : {std::max(items, grown), items}) {
    if (cap < items || !HeapCanSpare(Bytes(cap))) continue;
    StatusOr<void*> p = env_.heap->Realloc(area_, static_cast<size_t>(Bytes(cap)));
    if (!p.ok()) {
      if (p.code() == Code::kNoMemory) continue;
      return p.status();
    }
    area_ = static_cast<uint8_t*>(*p);
    capacity_ = cap;
    return Status::Ok();
  }
  return Status(Code::kNoMemory);
}

// Moves the items from the heap into a new spill file.
Status VirtualFile::SpillOut() {
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kWindowSize]);
  if (!window) return Status(Code::kNoMemory);
  NX_ASSIGN_OR_RETURN(std::unique_ptr<SpillFile> file, env_.store->CreateTemp());
  const uint64_t bytes = Bytes(count_);
  // All bytes are charged before the first write, so a spill past the vile limit is refused while
  // the items are still in the heap; the new temporary file is deleted as file goes out of scope.
  if (bytes > 0) {
    if (!env_.vile->Charge(bytes)) {
      return env_.store->RecordFailure(kSysDiskFull, IoOp::kWrite, kVileFileName);
    }
    for (uint64_t off = 0; off < bytes; off += kWindowSize) {
      uint64_t n = std::min<uint64_t>(kWindowSize, bytes - off);
      Status s = file->WriteAt(off, std::span<const uint8_t>(area_ + off, n));
      if (!s.ok()) {
        env_.vile->Refund(bytes);
        return s;
      }
    }
  }
  // The heap area is freed only after every window was written, so a failed write leaves the file
  // in memory unchanged.
  if (area_ != nullptr) env_.heap->Free(area_).IgnoreError();  // our own block
  area_ = nullptr;
  capacity_ = 0;
  file_ = std::move(file);
  extent_ = bytes;
  window_ = std::move(window);
  window_valid_ = false;
  dirty_lo_ = dirty_hi_ = 0;
  return Status::Ok();
}

// The spill file will hold bytes up to |end|: charge the growth to the limit.
Status VirtualFile::ChargeTo(uint64_t end) {
  if (end <= extent_) return Status::Ok();
  if (!env_.vile->Charge(end - extent_)) {
    return env_.store->RecordFailure(kSysDiskFull, IoOp::kWrite, kVileFileName);
  }
  extent_ = end;
  return Status::Ok();
}

// --- the window ------------------------------------------------------------

Status VirtualFile::Flush() {
  if (!file_ || !window_valid_ || dirty_hi_ <= dirty_lo_) return Status::Ok();
  NX_RETURN_IF_ERROR(file_->WriteAt(
      window_start_ + dirty_lo_,
      std::span<const uint8_t>(window_.get() + dirty_lo_, dirty_hi_ - dirty_lo_)));
  dirty_lo_ = dirty_hi_ = 0;
  return Status::Ok();
}

Status VirtualFile::LoadWindow(uint64_t window_start) {
  if (window_valid_ && window_start_ == window_start) return Status::Ok();
  // The old window's changes must reach the file before its buffer is reused.
  NX_RETURN_IF_ERROR(Flush());
  window_valid_ = false;
  NX_RETURN_IF_ERROR(file_->ReadAt(window_start, std::span<uint8_t>(window_.get(), kWindowSize)));
  // Bytes past the extent were never written (or were cut off): they are zero.
  if (extent_ < window_start + kWindowSize) {
    uint64_t keep = extent_ > window_start ? extent_ - window_start : 0;
    std::memset(window_.get() + keep, 0, kWindowSize - keep);
  }
  window_start_ = window_start;
  window_valid_ = true;
  return Status::Ok();
}

Status VirtualFile::ReadBytes(uint64_t off, uint8_t* out, uint64_t len) {
  while (len > 0) {
    // off 70,000 gives window 65,536 and position 4,464; at most 61,072 bytes come from that
    // window before the next one loads.
    uint64_t start = off / kWindowSize * kWindowSize;
    NX_RETURN_IF_ERROR(LoadWindow(start));
    auto at = static_cast<uint32_t>(off - start);
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kWindowSize - at, len));
    std::memcpy(out, window_.get() + at, n);
    out += n;
    off += n;
    len -= n;
  }
  return Status::Ok();
}

Status VirtualFile::WriteBytes(uint64_t off, const uint8_t* in, uint64_t len) {
  // Charging first means a refused write changes neither the file nor the window.
  NX_RETURN_IF_ERROR(ChargeTo(off + len));
  while (len > 0) {
    uint64_t start = off / kWindowSize * kWindowSize;
    NX_RETURN_IF_ERROR(LoadWindow(start));
    auto at = static_cast<uint32_t>(off - start);
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kWindowSize - at, len));
    std::memcpy(window_.get() + at, in, n);
    // The dirty range is one span covering every write since the last flush; bytes between two
    // writes are rewritten with the window's current content.
    if (dirty_hi_ <= dirty_lo_) {
      dirty_lo_ = at;
      dirty_hi_ = at + n;
    } else {
      dirty_lo_ = std::min(dirty_lo_, at);
      dirty_hi_ = std::max(dirty_hi_, at + n);
    }
    in += n;
    off += n;
    len -= n;
  }
  return Status::Ok();
}

// --- items -----------------------------------------------------------------

Status VirtualFile::Read(uint32_t first, uint32_t n, void* out) {
  if (uint64_t{first} + n > count_) return Status(Code::kInvalidOperand);
  if (n == 0) return Status::Ok();
  if (!file_) {
    std::memcpy(out, area_ + Bytes(first), static_cast<size_t>(Bytes(n)));
    return Status::Ok();
  }
  return ReadBytes(Bytes(first), static_cast<uint8_t*>(out), Bytes(n));
}

Status VirtualFile::Write(uint32_t first, uint32_t n, const void* in) {
  if (uint64_t{first} + n > count_) return Status(Code::kInvalidOperand);
  if (n == 0) return Status::Ok();
  if (!file_) {
    std::memcpy(area_ + Bytes(first), in, static_cast<size_t>(Bytes(n)));
    return Status::Ok();
  }
  return WriteBytes(Bytes(first), static_cast<const uint8_t*>(in), Bytes(n));
}

Status VirtualFile::Append(uint32_t n, const void* in) {
  // Checked in 64 bits so count_ + n cannot wrap.
  if (uint64_t{count_} + n > UINT32_MAX) return Status(Code::kInvalidOperand);
  const uint32_t old = count_;
  NX_RETURN_IF_ERROR(Resize(old + n));
  Status s = Write(old, n, in);
  if (!s.ok()) Shrink(old).IgnoreError();  // the failed items are dropped again
  return s;
}

Status VirtualFile::Resize(uint32_t count) {
  if (count < count_) return Shrink(count);
  if (count == count_) return Status::Ok();
  if (!file_) {
    Status s = Reserve(count);
    if (s.ok()) {
      // The area may still hold bytes of items removed by an earlier Shrink, so new items are
      // cleared.
      std::memset(area_ + Bytes(count_), 0, static_cast<size_t>(Bytes(count - count_)));
      count_ = count;
      return Status::Ok();
    }
    if (s.code() != Code::kNoMemory) return s;
    // SpillOut runs while count_ is still the old count, so only existing items are copied and
    // charged; the new ones lie past extent_.
    NX_RETURN_IF_ERROR(SpillOut());
  }
  // Items past the extent read as zero; nothing is written until they are.
  count_ = count;
  return Status::Ok();
}

Status VirtualFile::Shrink(uint32_t count) {
  if (!file_) {
    count_ = count;
    return Status::Ok();
  }
  const uint64_t end = Bytes(count);
  // Flushing before the truncate keeps a later flush from writing dirty bytes past the new end.
  NX_RETURN_IF_ERROR(Flush());
  if (extent_ > end) {
    NX_RETURN_IF_ERROR(file_->Truncate(end));
    env_.vile->Refund(extent_ - end);
    extent_ = end;
  }
  // The window may still hold bytes past the new end; reloading it zero-fills them from extent_.
  window_valid_ = false;
  count_ = count;
  return Status::Ok();
}

}  // namespace nx
