/*
 * Resolves a context's configuration from the initialisation record, the ini file, the environment
 * and defaults. ResolveLimits walks kLimitKeys, whose entries pair an ini key, default and cap
 * with member pointers into both InitRecord and Limits, so one loop fills every limit. KeepNetName
 * trims and checks the raw names from ResolveName, and NormalizeDirectory turns them into final
 * directory strings, checking lengths before it creates the network-name subdirectory. Heap sizes
 * come from record fields and from the memory figure of FreePhysicalMemory.
 */
#include "engine/env/config.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/env/io_failure.h"
#include "engine/os/environment.h"
#include "engine/os/file.h"
#include "engine/os/path.h"
#include "engine/os/sys_error.h"

namespace nx {
namespace {

struct LimitKey {
  std::string_view section;
  std::string_view key;
  uint16_t def;
  uint16_t max;
  uint16_t InitRecord::*record;
  uint16_t Limits::*limit;
};

// In the order the limits are read.
constexpr LimitKey kLimitKeys[] = {
    {"Limits", "TablesCnt", 3, 96, &InitRecord::tables_cnt, &Limits::tables_cnt},
    {"Handles", "NxHandles", 14, 578, &InitRecord::nx_handles, &Limits::nx_handles},
    {"Handles", "TaskHandles", 6, 1000, &InitRecord::task_handles, &Limits::task_handles},
    {"Limits", "TransMode", 0, 15, &InitRecord::trans_mode, &Limits::trans_mode},
    {"Limits", "LockTout", 5, 65535, &InitRecord::lock_tout, &Limits::lock_tout},
    {"Limits", "TransTout", 5, 65535, &InitRecord::trans_tout, &Limits::trans_tout},
    {"Limits", "PollDelay", 0, 1000, &InitRecord::poll_delay, &Limits::poll_delay},
};

struct NameKey {
  std::string_view key;
  std::string_view env;
  std::string InitRecord::*record;
};

NameKey KeyOf(NameKind kind) {
  switch (kind) {
    case NameKind::kNetName:
      return {"NetName", os::kEnvNetName, &InitRecord::net_name};
    case NameKind::kTmpDir:
      return {"TmpPath", os::kEnvTmpPath, &InitRecord::tmp_path};
    case NameKind::kNetDir:
      return {"NetPath", os::kEnvNetPath, &InitRecord::net_path};
    case NameKind::kTrtDir:
      break;
  }
  return {"TrtPath", os::kEnvTrtPath, &InitRecord::trt_path};
}

Code NotFoundCode(NameKind kind) {
  switch (kind) {
    case NameKind::kTmpDir:
      return Code::kTempDirNotFound;
    case NameKind::kTrtDir:
      return Code::kTransDirNotFound;
    default:
      return Code::kNetDirNotFound;
  }
}

constexpr int kOpOpen = static_cast<int>(os::IoOp::kOpen);
constexpr int kOpMakeDir = static_cast<int>(os::IoOp::kMakeDir);

}  // namespace

Limits ResolveLimits(const InitRecord& record, const os::IniFile& ini) {
  Limits limits;
  for (const LimitKey& k : kLimitKeys) {
    uint16_t value = record.*k.record;
    // A record value of 0 means not given; any nonzero value is used uncapped.
    if (value == 0) {
      int32_t key = ini.GetInt(k.section, k.key, 0);
      // The key defaults to 0, so a missing, zero or negative key all give the default. For
      // example, TablesCnt=200 gives 96 and TablesCnt=-1 gives 3.
      value = key > 0 ? static_cast<uint16_t>(std::min<int32_t>(key, k.max)) : k.def;
    }
    limits.*k.limit = value;
  }
  limits.lock_tout = std::max<uint16_t>(limits.lock_tout, 1);
  limits.trans_tout = std::max<uint16_t>(limits.trans_tout, 1);
  return limits;
}

std::string ResolveName(NameKind kind, const InitRecord& record, const os::IniFile& ini) {
  NameKey k = KeyOf(kind);
  const std::string& given = record.*k.record;
  if (!given.empty()) return given;
  // The environment is read first and then overwritten by a nonempty ini value, so the ini key
  // ranks above the variable.
  std::string value = os::GetEnvIgnoreCase(k.env).value_or("");
  // The whole key value: a value longer than a path may be is refused later
  // (-62), never cut short into some other path.
  std::optional<std::string> key = ini.Get("Paths", k.key);
  if (key && !key->empty()) value = *key;
  if (!value.empty()) return value;
  switch (kind) {
    case NameKind::kNetName:
      return {};
    case NameKind::kTmpDir:
      return os::DefaultTempDirectory();
    default:
      return os::DefaultSystemDirectory();
  }
}

StatusOr<std::string> KeepNetName(std::string_view name) {
  // Only the kept eight characters are checked. An empty name passes, and NormalizeDirectory then
  // adds no subdirectory.
  std::string kept(name.substr(0, 8));
  // The view has length 3, so the zero byte is part of the searched set; a plain literal would end
  // before it.
  bool plain = kept != "." && kept != ".." &&
               kept.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
  if (!plain) return Status(Code::kBadEnvironment, "network name is not a plain name");
  return kept;
}

StatusOr<Directory> NormalizeDirectory(Context& cx, NameKind kind, std::string_view dir,
                                       std::string_view net_name) {
  // Checked on the raw text, before separators are normalised or trailing ones trimmed.
  if (dir.size() > kMaxGivenPath) return Code::kFileNameTooLong;
  std::string path = os::NormalizeSeparators(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  Directory out;
  if (os::IsDriveRoot(path)) {
    out.base = "/";
  } else {
    os::OsResult<os::PathKind> what = os::GetPathKind(path);
    // A failed lookup is an I/O failure with the open operation. A lookup that succeeds on
    // something other than a directory gives the kind's not-found code.
    if (!what.ok()) return RecordIoFailure(&cx, what.sys_code(), kOpOpen, path);
    if (*what != os::PathKind::kDirectory) return NotFoundCode(kind);
    os::OsResult<std::string> full = os::FullPath(path);
    if (!full.ok()) return RecordIoFailure(&cx, full.sys_code(), kOpOpen, path);
    out.base = *full;
  }
  bool root = out.base == "/";
  out.final = root ? "/" : out.base + "/";
  // The root and the transaction log directory never get the network-name subdirectory, and
  // neither does an empty name.
  bool subdir = !root && !net_name.empty() && kind != NameKind::kTrtDir;
  if (subdir) {
    out.final.append(net_name);
    out.final += '/';
  }

  // A 133-character base gives base + "/" + "user1/" = 140, exactly the net limit. For the log, a
  // 129-character base plus "/" plus the 10 characters of NORVEX.TRT is also 140.
  size_t length = out.final.size();
  size_t limit = kMaxNetDir;
  if (kind == NameKind::kTmpDir) limit = kMaxTmpDir;
  if (kind == NameKind::kTrtDir) {
    length += kTrtFileName.size();
    limit = kMaxTrtPath;
  }
  // Refused here, before the subdirectory is made, so a result that is too long leaves nothing on
  // disk.
  if (length > limit) return Code::kFileNameTooLong;

  if (subdir) {
    std::string sub = out.base + "/" + std::string(net_name);
    os::OsResult<std::string> found = os::ResolvePath(sub);
    if (!found.ok()) {
      // Another process of the same network name may create it at the same
      // moment: "exists" is then as good as made, if it is a directory.
      os::OsStatus made = os::MakeDirectory(sub);
      if (!made.ok() && made.sys_code() != os::kSysFileExists) {
        return RecordIoFailure(&cx, made.sys_code(), kOpMakeDir, sub);
      }
      found = os::ResolvePath(sub);
      if (!found.ok()) return RecordIoFailure(&cx, found.sys_code(), kOpMakeDir, sub);
    }
    // Something that exists but is not a directory, or cannot be examined, is reported as "file
    // exists" for the make-directory operation on the unresolved path.
    os::OsResult<os::PathKind> what = os::GetPathKind(*found);
    if (!what.ok() || *what != os::PathKind::kDirectory) {
      return RecordIoFailure(&cx, os::kSysFileExists, kOpMakeDir, sub);
    }
    // The subdirectory's name as it stands on disk (same length).
    out.final = *found + "/";
  }
  return out;
}

// A field of 300,000 becomes 304,096 and rounds down to 303,104. A field of 0 with 80 MiB free
// gives 10 MiB plus 4,096. Working in 64 bits keeps a negative field larger than the free memory
// from wrapping, and such a result fails the floor.
StatusOr<uint64_t> MainHeapSize(int32_t field, uint64_t free_physical) {
  int64_t size;
  if (field == 0) {
    size = static_cast<int64_t>(free_physical / 8);
  } else if (field < 0) {
    size = static_cast<int64_t>(free_physical) + field;
  } else {
    size = field;
  }
  size += 4096;
  size -= size % 4096;
  if (size <= 196608) return Code::kNoMemory;
  return static_cast<uint64_t>(size);
}

uint64_t SystemHeapSize(int32_t field) { return field > 0 ? static_cast<uint64_t>(field) : 65536; }

uint64_t FreePhysicalMemory() {
  // What the system can give without swapping (MemAvailable counts reclaimable
  // caches, as the free physical memory of the old system did); else MemFree.
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[128];
    unsigned long long kb = 0;
    bool found = false;
    // Stops at the first line that scans as "MemAvailable:" with a number; all other lines fail
    // the scan.
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
      found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    }
    std::fclose(f);
    if (found) return static_cast<uint64_t>(kb) * 1024;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

}  // namespace nx
