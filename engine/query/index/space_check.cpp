/*
 * Decides, before a long operation writes anything, whether the work and temp disks have room.
 * Disks are read through a process-wide probe: `g_probe` when set, else the statvfs-backed
 * `RealDiskProbe`. `SortTempBytes` estimates the temp part of an external sort from the context's
 * free heap. `CheckDiskSpace` rounds each amount to its disk's allocation unit and compares it
 * with the free space; on a shortfall it tells the information callback and returns kNoDiskSpace.
 */
#include "engine/query/index/space_check.h"

#include <atomic>

#include "engine/os/file.h"
#include "engine/os/path.h"

namespace nx::query {

namespace {

// Heap bytes held back from sort runs; `SortTempBytes` only counts free heap beyond this amount.
constexpr uint64_t kHeapReserve = 262144;

class RealDiskProbe : public DiskProbe {
 public:
  StatusOr<DiskFacts> Facts(const std::string& dir) override {
    auto space = os::GetDiskSpace(dir);
    if (!space.ok()) return Status(Code::kIoError);
    return DiskFacts{space->free_bytes_full, space->cluster_size};
  }
  bool SameDisk(const std::string& a, const std::string& b) override {
    auto same = os::SameDrive(a, b);
    return same.ok() && *same;
  }
};

RealDiskProbe g_real_probe;
// Null means the real probe. The atomic lets `SetDiskProbe` swap in a probe and hand back the
// previous one in one step.
std::atomic<DiskProbe*> g_probe{nullptr};

DiskProbe& Probe() {
  DiskProbe* p = g_probe.load();
  return p != nullptr ? *p : g_real_probe;
}

uint64_t RoundUp(uint64_t bytes, uint32_t unit) {
  // A unit of 0 or 1 leaves the amount as it is, which also avoids a division by zero. Example:
  // 1000 bytes with a 512-byte unit gives 1024.
  if (unit <= 1) return bytes;
  return (bytes + unit - 1) / unit * unit;
}

int32_t Kb(uint64_t bytes) {
  // Rounds up to whole KB and clamps to INT32_MAX so the callback argument cannot wrap; 1025 bytes
  // gives 2.
  uint64_t kb = (bytes + 1023) / 1024;
  return kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb);
}

}  // namespace

DiskProbe* SetDiskProbe(DiskProbe* probe) { return g_probe.exchange(probe); }

uint64_t SortTempBytes(Context& cx, uint64_t n, uint64_t entry_bytes) {
  // Example: with 1,262,144 bytes of heap free, 1,000,000 lie beyond the reserve. Entries of
  // 400,000 are below half of that and give 0; entries of 600,000 give 1,200,000.
  const uint64_t entries = n * entry_bytes;
  uint64_t free_heap = 0;
  if (auto f = cx.main_heap().FreeBytes(); f.ok()) free_heap = *f;
  if (free_heap >= kHeapReserve) {
    if (entries < (free_heap - kHeapReserve) / 2) return 0;
  } else if (2 * entries < kHeapReserve) {
    return 0;
  }
  return 2 * entries;
}

Status CheckDiskSpace(Context& cx, const std::string& work_dir, const std::string& temp_dir,
                      uint64_t work_bytes, uint64_t temp_bytes, SpaceMessages messages) {
  DiskProbe& probe = Probe();
  auto work = probe.Facts(work_dir);
  // When the work disk is unknown, the call returns Ok at once and the temp disk is not looked at
  // either.
  if (!work.ok()) return Status::Ok();  // unknown: the writes will tell
  const uint64_t work_need = RoundUp(work_bytes, work->unit);
  // On one disk each part is rounded on its own before they are added. Example with a 4096-byte
  // unit: work 5000 becomes 8192 and temp 100 becomes 4096, so the need is 12288.
  if (probe.SameDisk(work_dir, temp_dir)) {
    const uint64_t need = work_need + RoundUp(temp_bytes, work->unit);
    if (work->free_bytes >= need) return Status::Ok();
    cx.callbacks().Info(cx, 0, 0, Kb(need), messages.one_disk);
    return Status(Code::kNoDiskSpace);
  }
  auto temp = probe.Facts(temp_dir);
  // An unknown temp disk keeps its amount unrounded and never counts as short, so only the work
  // disk can fail the check.
  const uint64_t temp_need = temp.ok() ? RoundUp(temp_bytes, temp->unit) : temp_bytes;
  const bool temp_short = temp.ok() && temp->free_bytes < temp_need;
  if (work->free_bytes >= work_need && !temp_short) return Status::Ok();
  // The temp KB are passed before the work KB.
  cx.callbacks().Info(cx, 0, Kb(temp_need), Kb(work_need), messages.two_disks);
  return Status(Code::kNoDiskSpace);
}

}  // namespace nx::query
