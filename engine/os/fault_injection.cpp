/*
 * Holds one process-wide set of fault rules, guarded by a single mutex, that the file operations
 * consult through the fault_internal hooks. Each hook counts one operation of its kind in an
 * atomic counter. The hook then decides whether the operation fails, is torn, exits the process or
 * simulates a power loss. Each rule stores the count at the moment it was set, so its n counts
 * from then. In forget mode, BeforeWrite and BeforeTruncate save per inode the bytes about to
 * change, AfterFlush drops them, and RestoreUnflushed writes them back. g_armed lets unarmed calls
 * skip the mutex.
 */
#include "engine/os/fault_injection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nx::os {
namespace {

struct Rule {
  bool active = false;
  // 1-based position, counted from base, of the operation the rule hits: it fires when the running
  // count minus base equals n.
  uint32_t n = 0;
  int value = 0;  // errno to fail with, or the exit code
  // Read only by fail rules: every operation after the n-th fails as well.
  bool sticky = false;
  uint32_t base = 0;  // the operation count when the rule was set
};

// The old bytes one unflushed write or truncate replaced.
struct KeptBytes {
  uint64_t offset = 0;
  // As read before the change; shorter than the range when pread returned fewer bytes.
  std::vector<uint8_t> old;
};

// Per file (inode): what to put back on a simulated crash.
struct FileRecord {
  int fd = -1;                  // our own description of the inode
  uint64_t flushed_length = 0;  // the length at the last flush (or first sighting)
  std::vector<KeptBytes> kept;  // oldest first
};

using InodeKey = std::pair<dev_t, ino_t>;

// Every field is guarded by mu. The counters live outside it so Count can read them without
// locking.
struct State {
  std::mutex mu;
  Rule fail[kFaultOpCount];
  Rule exit_at[kFaultOpCount];
  Rule power_loss_at[kFaultOpCount];
  Rule tear;  // n: the write; value: errno
  // Bytes of the torn write that reach the file; CheckWrite clips it to the write's length.
  uint32_t tear_keep = 0;
  // -1 means the torn write returns an error instead of ending the process.
  int tear_exit = -1;
  bool forget = false;
  // Keyed by device and inode, so a record survives renames and the caller closing its descriptor.
  std::map<InodeKey, FileRecord> files;
};

// Set by every rule setter; cleared only by Disarm, or by ForgetUnflushed when no rule is left.
std::atomic<bool> g_armed{false};
// Indexed by FaultOp's int value, incremented only by CheckLocked (so only while armed), reset by
// Disarm.
std::atomic<uint32_t> g_counts[kFaultOpCount];

State& GetState() {
  static State* state = new State();  // never destroyed: used from exit paths
  return *state;
}

bool AnyRule(const State& s) {
  if (s.forget) return true;
  for (int i = 0; i < kFaultOpCount; ++i) {
    if (s.fail[i].active || s.exit_at[i].active || s.power_loss_at[i].active) return true;
  }
  if (s.tear.active) return true;
  return false;
}

// Closes the records' own descriptors and forgets their kept bytes without restoring anything.
void DropFiles(State& s) {
  for (auto& [key, rec] : s.files) {
    if (rec.fd >= 0) ::close(rec.fd);
  }
  s.files.clear();
}

bool KeyOf(int fd, InodeKey* key, uint64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Finds or starts the record of fd's inode. REQUIRES: s.mu held.
FileRecord* RecordFor(State& s, int fd, uint64_t* size) {
  InodeKey key;
  if (!KeyOf(fd, &key, size)) return nullptr;
  auto it = s.files.find(key);
  if (it != s.files.end()) return &it->second;
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  int own = ::open(proc.c_str(), O_RDWR | O_CLOEXEC);
  if (own < 0) return nullptr;
  FileRecord rec;
  rec.fd = own;
  rec.flushed_length = *size;
  return &s.files.emplace(key, std::move(rec)).first->second;
}

// Bytes past the current end did not exist, so the range is clipped to size; the growth is undone
// by the ftruncate to flushed_length. Example: size 8, a 6-byte write at 6 keeps only [6,8).
void KeepRange(FileRecord& rec, uint64_t offset, uint64_t end, uint64_t size) {
  if (end > size) end = size;
  if (offset >= end) return;
  KeptBytes kept;
  kept.offset = offset;
  kept.old.resize(end - offset);
  ssize_t got = ::pread(rec.fd, kept.old.data(), kept.old.size(), static_cast<off_t>(offset));
  if (got < 0) return;
  kept.old.resize(static_cast<size_t>(got));
  rec.kept.push_back(std::move(kept));
}

// Puts back every kept old byte, newest first, and cuts each file to its
// length at its last flush. REQUIRES: s.mu held.
int RestoreUnflushed(State& s) {
  int restored = 0;
  for (auto& [key, rec] : s.files) {
    // Newest first, so where unflushed writes overlap, the bytes saved by the oldest one land
    // last. Example: on "AAbbAAAA", "cc" at 0 keeps "AA" and "e" at 1 keeps "c". Replaying "c" and
    // then "AA" gives back "AA".
    for (auto it = rec.kept.rbegin(); it != rec.kept.rend(); ++it) {
      size_t done = 0;
      while (done < it->old.size()) {
        ssize_t n = ::pwrite(rec.fd, it->old.data() + done, it->old.size() - done,
                             static_cast<off_t>(it->offset + done));
        // An error other than EINTR abandons this range and leaves the rest of it as the write
        // left it.
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<size_t>(n);
      }
    }
    if (::ftruncate(rec.fd, static_cast<off_t>(rec.flushed_length)) != 0) {
      // Nothing more can be done for this file; the test will see it.
    }
    // Counts every recorded file, whether or not its restore succeeded.
    ++restored;
  }
  // The next crash starts from empty records; the rules stay armed.
  DropFiles(s);
  return restored;
}

}  // namespace

void FaultInjector::FailNth(FaultOp op, uint32_t n, int err, bool sticky) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  int i = static_cast<int>(op);
  // base is the current count: with base 2 and n 3, the rule hits the operation counted 5.
  s.fail[i] = Rule{true, n, err, sticky, g_counts[i].load(std::memory_order_relaxed)};
  g_armed.store(true, std::memory_order_relaxed);
}

void FaultInjector::ExitAtNth(FaultOp op, uint32_t n, int exit_code) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  int i = static_cast<int>(op);
  s.exit_at[i] = Rule{true, n, exit_code, false, g_counts[i].load(std::memory_order_relaxed)};
  g_armed.store(true, std::memory_order_relaxed);
}

void FaultInjector::PowerLossAtNth(FaultOp op, uint32_t n, int exit_code) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  int i = static_cast<int>(op);
  s.power_loss_at[i] =
      Rule{true, n, exit_code, false, g_counts[i].load(std::memory_order_relaxed)};
  g_armed.store(true, std::memory_order_relaxed);
}

void FaultInjector::TearNthWrite(uint32_t n, uint32_t keep, int err, int exit_code) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  int i = static_cast<int>(FaultOp::kWrite);
  s.tear = Rule{true, n, err, false, g_counts[i].load(std::memory_order_relaxed)};
  s.tear_keep = keep;
  s.tear_exit = exit_code;
  g_armed.store(true, std::memory_order_relaxed);
}

// Turning forget mode off discards kept bytes without restoring them; armed is recomputed from the
// remaining rules.
void FaultInjector::ForgetUnflushed(bool on) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.forget = on;
  if (!on) DropFiles(s);
  g_armed.store(AnyRule(s), std::memory_order_relaxed);
}

int FaultInjector::SimulateCrash() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  return RestoreUnflushed(s);
}

uint32_t FaultInjector::Count(FaultOp op) {
  return g_counts[static_cast<int>(op)].load(std::memory_order_relaxed);
}

// Counts are reset too, so rules set afterwards get base 0.
void FaultInjector::Disarm() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  g_armed.store(false, std::memory_order_relaxed);
  for (int i = 0; i < kFaultOpCount; ++i) {
    s.fail[i] = Rule{};
    s.exit_at[i] = Rule{};
    s.power_loss_at[i] = Rule{};
    g_counts[i].store(0, std::memory_order_relaxed);
  }
  s.tear = Rule{};
  s.tear_keep = 0;
  s.tear_exit = -1;
  s.forget = false;
  DropFiles(s);
}

namespace fault_internal {

bool Armed() { return g_armed.load(std::memory_order_relaxed); }

namespace {

// REQUIRES: s.mu held. Counts one operation; exits at a kill point.
int CheckLocked(State& s, FaultOp op, uint32_t* count_out) {
  int i = static_cast<int>(op);
  // The count after increment is 1-based, so the first operation after Disarm is 1.
  uint32_t count = g_counts[i].fetch_add(1, std::memory_order_relaxed) + 1;
  *count_out = count;
  const Rule& ex = s.exit_at[i];
  // A kill point is checked before power loss and failure; _exit skips destructors and atexit
  // handlers.
  if (ex.active && count - ex.base == ex.n) ::_exit(ex.value);
  const Rule& pl = s.power_loss_at[i];
  if (pl.active && count - pl.base == pl.n) {
    // Runs with mu held; the lock is never released because _exit follows.
    RestoreUnflushed(s);
    ::_exit(pl.value);
  }
  const Rule& f = s.fail[i];
  uint32_t nth = count - f.base;
  // Example: n 1, sticky, base 0 makes the operations counted 1, 2, 3 and on all fail.
  if (f.active && (nth == f.n || (f.sticky && nth > f.n))) return f.value;
  return 0;
}

}  // namespace

int Check(FaultOp op) {
  if (!Armed()) return 0;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  uint32_t count = 0;
  return CheckLocked(s, op, &count);
}

WriteVerdict CheckWrite(size_t length) {
  WriteVerdict v;
  if (!Armed()) return v;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  uint32_t count = 0;
  v.err = CheckLocked(s, FaultOp::kWrite, &count);
  // The tear is considered only when no fail rule hit this write, and it shares the kWrite counter
  // with those rules.
  if (v.err == 0 && s.tear.active && count - s.tear.base == s.tear.n) {
    v.torn = true;
    v.keep = s.tear_keep < length ? s.tear_keep : length;
    v.err = s.tear.value;
    v.exit_code = s.tear_exit;
  }
  return v;
}

// Kept bytes are recorded only in forget mode; a failed fstat or reopen records nothing.
void BeforeWrite(int fd, uint64_t offset, uint64_t length) {
  if (!Armed()) return;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.forget) return;
  uint64_t size = 0;
  FileRecord* rec = RecordFor(s, fd, &size);
  if (rec == nullptr) return;
  KeepRange(*rec, offset, offset + length, size);
}

void BeforeTruncate(int fd, uint64_t length) {
  if (!Armed()) return;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.forget) return;
  uint64_t size = 0;
  FileRecord* rec = RecordFor(s, fd, &size);
  if (rec == nullptr) return;
  // Keeps the bytes cut off, [length, size); an extension keeps nothing because offset >= end.
  KeepRange(*rec, length, size, size);
}

void AfterFlush(int fd) {
  if (!Armed()) return;
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.forget) return;
  InodeKey key;
  uint64_t size = 0;
  if (!KeyOf(fd, &key, &size)) return;
  auto it = s.files.find(key);
  if (it == s.files.end()) return;
  if (it->second.fd >= 0) ::close(it->second.fd);
  // Dropping the record makes the size at the next sighting the new flushed length.
  s.files.erase(it);
}

}  // namespace fault_internal
}  // namespace nx::os
