/*
 * Retries opens, reads and range locks on shared files. Each public function wraps one attempt in
 * a lambda for Wait. Wait reruns it while it fails with kIoError and the context's last recorded
 * failure is a sharing or lock violation, sleeping and yielding between tries. Once the lock
 * time-out has passed, it records a busy failure under the file's name, taken before waiting.
 */
#include "engine/io/wait.h"

#include <string>

#include "engine/env/io_failure.h"
#include "engine/os/clock.h"
#include "engine/os/sys_error.h"

namespace nx::io {
namespace {

bool IsViolation(uint16_t code) {
  return code == os::kSysSharingViolation || code == os::kSysLockViolation;
}

// Runs |attempt| (which records its own failures) until it succeeds, fails
// otherwise than by a violation, or the lock time-out passes.
template <typename Attempt>
Status Wait(Context& cx, os::IoOp op, const std::string& name, Attempt&& attempt) {
  uint32_t start = os::TickCount();
  // With lock_tout 3 the limit is three seconds' worth of ticks; lock_tout 0 allows a single try.
  uint32_t limit = os::kTicksPerSecond * cx.limits().lock_tout;
  for (;;) {
    Status s = attempt();
    // The violation test reads the context's last recorded failure, so each attempt must record
    // its own failure before returning.
    if (s.ok() || s.code() != Code::kIoError || !IsViolation(cx.last_io_failure().code)) {
      return s;
    }
    // Unsigned subtraction keeps the elapsed count right even when the tick count wraps around.
    if (os::TickCount() - start >= limit) break;
    uint16_t delay = cx.limits().poll_delay;
    os::SleepMs(delay == 0 ? 1 : delay);
    cx.callbacks().Yield(cx);
  }
  return RecordIoFailure(&cx, os::kSysBusy, static_cast<int>(op), name);
}

}  // namespace

StatusOr<FileId> OpenWaiting(Context& cx, std::string_view path, os::Access access, Share share) {
  // id is returned only when the wait succeeded, which sets it.
  FileId id = -1;
  std::string name(path);
  Status s = Wait(cx, os::IoOp::kOpen, name, [&]() -> Status {
    StatusOr<FileId> r = OpenFile(cx, path, access, share, /*quiet_busy=*/true);
    if (!r.ok()) return r.status();
    id = *r;
    return Status::Ok();
  });
  if (!s.ok()) return s;
  return id;
}

Status ReadWaiting(Context& cx, FileId id, uint64_t offset, std::span<uint8_t> out) {
  std::string name = FileName(cx, id);
  return Wait(cx, os::IoOp::kRead, name, [&] { return ReadExactAt(cx, id, offset, out); });
}

Status LockWaiting(Context& cx, FileId id, uint64_t offset, uint64_t length, os::LockMode mode) {
  std::string name = FileName(cx, id);
  return Wait(cx, os::IoOp::kLock, name,
              [&] { return LockRange(cx, id, offset, length, mode); });
}

}  // namespace nx::io
