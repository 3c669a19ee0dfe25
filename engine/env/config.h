#pragma once
// How a context's configuration is resolved at NXINIT: limits and names from
// the caller's initialisation record, over NORVEX.INI, over the environment
// and the defaults.
//
// Limits, in the order TablesCnt, NxHandles, TaskHandles, TransMode, LockTout,
// TransTout, PollDelay: a nonzero record value is used as it is (not capped);
// otherwise a positive key value, capped at the key's maximum; otherwise the
// default. LockTout and TransTout are never 0 (0 is taken as 1). A negative
// key value counts as missing.
//
//   Section  Key          Default  Maximum
//   Limits   TablesCnt        3       96
//   Handles  NxHandles       14      578
//   Handles  TaskHandles      6     1000
//   Limits   TransMode        0       15
//   Limits   LockTout         5    65535
//   Limits   TransTout        5    65535
//   Limits   PollDelay        0     1000
//
// Names, in the order network name, temporary files, net files, transaction
// log directory: a text in the record wins; otherwise a nonempty value of the
// key in [Paths] (NetName, TmpPath, NetPath, TrtPath); otherwise the
// environment variable (NXNAME, NXTMP, NXNET, NXTRT, names matched without
// regard to case); otherwise the fallback directory ($TMPDIR or /tmp for
// temporary files, /var/tmp for the others; the network name stays empty).
//
// Directories are then checked and normalised (NormalizeDirectory below).
// Every length limit applies to the final string, so nothing that the engine
// later copies into a caller's buffer can overflow it: -62 "Too long file
// name" instead.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/status.h"
#include "engine/env/callbacks.h"
#include "engine/env/context.h"
#include "engine/os/ini_file.h"

namespace nx {

// The caller's initialisation record after the length rule (fields beyond
// the stated length are zero); texts copied, empty when not given.
struct InitRecord {
  uint16_t tables_cnt = 0;
  uint16_t task_handles = 0;
  uint16_t nx_handles = 0;
  uint16_t lock_tout = 0;
  uint16_t poll_delay = 0;
  uint16_t trans_tout = 0;
  uint16_t trans_mode = 0;
  std::string tmp_path;
  std::string net_path;
  std::string net_name;
  std::string trt_path;
  CallbackFields callbacks;
  int32_t main_heap_size = 0;
  int32_t system_heap_size = 0;
};

// Limits of the table above.
Limits ResolveLimits(const InitRecord& record, const os::IniFile& ini);

enum class NameKind { kNetName, kTmpDir, kNetDir, kTrtDir };

// The unnormalised name of |kind|, by the rules above (fallback included).
std::string ResolveName(NameKind kind, const InitRecord& record, const os::IniFile& ini);

// The network name as kept: its first 8 characters. kBadEnvironment (-11)
// when it is not a plain name (holds '/', '\' or a zero byte, or is "." or "..").
StatusOr<std::string> KeepNetName(std::string_view name);

inline constexpr size_t kMaxGivenPath = 260;
inline constexpr size_t kMaxNetDir = 140;
inline constexpr size_t kMaxTmpDir = 129;
inline constexpr size_t kMaxTrtPath = 140;
inline constexpr std::string_view kTrtFileName = "NORVEX.TRT";

struct Directory {
  std::string base;   // the directory itself, full path, no trailing '/' ("/" for the root)
  std::string final;  // as the context keeps it: ends in '/', network-name subdirectory added
};

// Checks and normalises directory |dir| of |kind| (not kNetName):
//   - longer than 260 characters: -62;
//   - the root "/" is used as it is: no existence check, no subdirectory;
//   - otherwise it must exist as a directory (else -21 net files, -23
//     temporary files, -24 transaction log directory), and its full path is
//     taken (failure: I/O failure, operation 5 on |dir|, -1);
//   - a '/' is appended and, for the net and temporary files directories when
//     |net_name| is set, the network name as a subdirectory (created when
//     missing: I/O failure, operation 9, -1) and a '/' again;
//   - the final string must not exceed 140 characters (net files), 129
//     (temporary files) or 140 with "NORVEX.TRT" (transaction log): -62,
//     checked before anything is created.
// I/O failures are recorded in |cx|.
StatusOr<Directory> NormalizeDirectory(Context& cx, NameKind kind, std::string_view dir,
                                       std::string_view net_name);

// The main heap's size for the record's field: 0 gives an eighth of the free
// physical memory; a negative value the free physical memory less that many
// bytes; 4,096 is added and the sum rounded down to a multiple of 4,096.
// kNoMemory (-2) for 196,608 bytes or less.
StatusOr<uint64_t> MainHeapSize(int32_t field, uint64_t free_physical);
// The system heap's size: the field, or 65,536 when it is not positive.
uint64_t SystemHeapSize(int32_t field);
// Free physical memory in bytes.
uint64_t FreePhysicalMemory();

}  // namespace nx
