#pragma once
// The disk-space check of long table operations: the space an operation will
// write beside the table ("work") and in the temporary files directory
// ("temp") is compared with the free space of the two disks before anything
// is written.
//
// Both amounts are rounded up to whole allocation units of their disks. When
// the two directories lie on the same disk, its free space must cover both
// together; the shortfall is told through the information callback (for an
// index build text 360, "It's needed about %ld Kb free disk space", the total
// in KB). Otherwise each disk must cover its own part; a shortfall is told
// with the two-disk text (361: work KB, temp KB). Either way the check gives
// -30.
//
// The disks are looked at through a probe (statvfs and st_dev by default)
// that tests replace to fake the free space.
//
// Thread rules: the check runs on the context's thread; the probe is
// process-wide and is replaced only while no check runs.

#include <cstdint>
#include <string>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx::query {

struct DiskFacts {
  uint64_t free_bytes = 0;  // free for unprivileged users
  uint32_t unit = 0;        // allocation unit; 0 counts as 1
};

class DiskProbe {
 public:
  virtual ~DiskProbe() = default;
  // The free space of the disk holding |dir|; an error means "unknown".
  virtual StatusOr<DiskFacts> Facts(const std::string& dir) = 0;
  // True when both directories lie on one disk.
  virtual bool SameDisk(const std::string& a, const std::string& b) = 0;
};

// Replaces the probe (null: the real one). Gives the previous probe.
DiskProbe* SetDiskProbe(DiskProbe* probe);

// The temporary space an external sort of |n| entries of |entry_bytes| needs
// in the temporary files directory: 0 when the context's free heap holds the
// runs (at least 262,144 bytes free and the entries below half of what is
// free beyond that; or, with less free, twice the entries below 262,144),
// else twice the entries (two run files during the merges).
uint64_t SortTempBytes(Context& cx, uint64_t n, uint64_t entry_bytes);

// The information messages a shortfall is told with: one disk (the total in
// KB) and two disks (work KB, temp KB). Index builds use texts 360 and 361;
// the table update has its own pair.
struct SpaceMessages {
  int32_t one_disk;
  int32_t two_disks;
};
inline constexpr SpaceMessages kIndexBuildSpaceMessages{0, 1};

// Checks that |work_bytes| fit beside |work_dir| and |temp_bytes| in
// |temp_dir| (see above). Codes: -30 after telling the information callback.
// A disk whose free space cannot be learnt is taken to have room: the writes
// will tell.
Status CheckDiskSpace(Context& cx, const std::string& work_dir, const std::string& temp_dir,
                      uint64_t work_bytes, uint64_t temp_bytes,
                      SpaceMessages messages = kIndexBuildSpaceMessages);

}  // namespace nx::query
