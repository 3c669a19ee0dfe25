/*
 * Implements the process-wide context table on top of one heap-allocated ProcessState, which
 * GlobalInit creates on its first run and GlobalShut leaves in place. Every lookup scans the 128
 * slots for a context whose owner thread id matches, while holding the state's mutex.
 * CreateContextInSlot fills the first free slot. DestroyContext clears the slot under the lock and
 * deletes the context after releasing it. EnterExport and LeaveExport are called in pairs around
 * each exported call: they keep the per-context call depth and share a SIGINT ignore counted
 * across all threads.
 */
#include "engine/env/context_table.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <mutex>
#include <new>

#include "engine/os/environment.h"

namespace nx {
namespace {

struct Slot {
  Context* cx = nullptr;
  pid_t owner = 0;
};

// Lives as long as the process (never destroyed), so hooks and threads that
// run during process exit still find it.
struct ProcessState {
  std::mutex mu;
  std::array<Slot, kContextSlots> slots{};
  // Counts only contexts passed to CountLiveContext, so a slot that is taken but whose start never
  // completed is not included.
  int32_t live = 0;
  // The number of contexts whose outermost call currently holds the SIGINT ignore; saved_interrupt
  // holds the disposition to restore while this count is above 0.
  int32_t interrupt_refs = 0;
  struct sigaction saved_interrupt {};
  IoFailure fallback;
};

std::atomic<bool> g_started{false};
std::atomic<void*> g_module{nullptr};
std::atomic<int32_t> g_interrupt_switch{0};
ProcessState* g_state = nullptr;

ProcessState& State() { return *g_state; }

// The caller must hold mu. The first matching slot wins, which relies on each thread owning at
// most one context.
Context* FindLocked(pid_t tid) {
  for (Slot& s : State().slots) {
    if (s.cx != nullptr && s.owner == tid) return s.cx;
  }
  return nullptr;
}

// The load and unload hooks of the library.
__attribute__((constructor)) void LoadHook() {
  int dummy = 0;
  GlobalInit(&dummy);  // a failure is remembered: NXINIT gives -34
}
__attribute__((destructor)) void UnloadHook() { GlobalShut(); }

}  // namespace

int GlobalInit(void* module) {
  // A repeated call returns 0 without doing anything. After GlobalShut the flag is false, so a new
  // call runs again but reuses the existing state.
  if (g_started.load()) return 0;
  if (g_state == nullptr) {
    g_state = new (std::nothrow) ProcessState();
    if (g_state == nullptr) return static_cast<int>(Code::kNotInitialized);
  }
  os::RaiseFileLimit();
  g_module.store(module);
  g_started.store(true);
  return 0;
}

void GlobalShut() {
  g_module.store(nullptr);
  g_started.store(false);
}

// Both conditions are needed, because a failed allocation leaves g_started false and g_state null.
bool IsGloballyInitialized() { return g_started.load() && g_state != nullptr; }

Context* CurrentContext() {
  if (g_state == nullptr) return nullptr;
  pid_t tid = os::CurrentThreadId();
  std::lock_guard<std::mutex> lock(State().mu);
  return FindLocked(tid);
}

StatusOr<Context*> CreateContextInSlot(pid_t owner) {
  std::lock_guard<std::mutex> lock(State().mu);
  for (size_t i = 0; i < State().slots.size(); ++i) {
    Slot& s = State().slots[i];
    if (s.cx != nullptr) continue;
    // The slot index becomes Context::slot(), which DestroyContext uses to reach the slot directly
    // instead of scanning for it.
    Context* cx = new (std::nothrow) Context(static_cast<int>(i), owner);
    // Returns before touching the slot, so a failed allocation leaves the table unchanged.
    if (cx == nullptr) return Code::kNoMemory;
    s.cx = cx;
    s.owner = owner;
    return cx;
  }
  return Code::kTooManyInstances;
}

void DestroyContext(Context* cx, bool live) {
  {
    std::lock_guard<std::mutex> lock(State().mu);
    Slot& s = State().slots[static_cast<size_t>(cx->slot())];
    // The slot is reset only when it still points at this context, so another context's slot is
    // never cleared.
    if (s.cx == cx) s = Slot{};
    if (live) --State().live;
  }
  // The delete runs after the lock is released, so the context's teardown does not hold the table
  // mutex. No other thread can find the context, because its slot was already cleared.
  delete cx;
}

void CountLiveContext() {
  std::lock_guard<std::mutex> lock(State().mu);
  ++State().live;
}

int LiveContextCount() {
  if (g_state == nullptr) return 0;
  std::lock_guard<std::mutex> lock(State().mu);
  return State().live;
}

bool WithContextOfThread(pid_t tid, const std::function<void(Context&)>& fn) {
  if (g_state == nullptr) return false;
  std::lock_guard<std::mutex> lock(State().mu);
  Context* cx = FindLocked(tid);
  if (cx == nullptr) return false;
  fn(*cx);
  return true;
}

bool DirectoryInUseByOthers(const Context* self, const std::string& dir) {
  std::lock_guard<std::mutex> lock(State().mu);
  for (const Slot& s : State().slots) {
    if (s.cx == nullptr || s.cx == self) continue;
    // This is an exact string comparison, so two spellings of the same directory count as
    // different directories.
    if (s.cx->net_dir() == dir || s.cx->tmp_dir() == dir) return true;
  }
  return false;
}

int32_t SetInterruptSwitch(int32_t value) { return g_interrupt_switch.exchange(value); }

Context* EnterExport() {
  if (g_state == nullptr) return nullptr;
  pid_t tid = os::CurrentThreadId();
  std::lock_guard<std::mutex> lock(State().mu);
  Context* cx = FindLocked(tid);
  if (cx == nullptr) return nullptr;
  // The ignore is taken only at depth 0, so nested exported calls add no references. The holds
  // flag records that this call took it, so LeaveExport restores it even if the switch has been
  // turned off in the meantime.
  if (cx->call_depth() == 0 && g_interrupt_switch.load() != 0) {
    // The post-increment makes only the step from 0 to 1 install SIG_IGN and save the previous
    // disposition.
    if (State().interrupt_refs++ == 0) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGINT, &ignore, &State().saved_interrupt);
    }
    cx->holds_interrupt_ignore() = true;
  }
  ++cx->call_depth();
  return cx;
}

void LeaveExport(Context& cx) {
  // Keeps an unbalanced LeaveExport from wrapping the unsigned depth below zero.
  if (cx.call_depth() > 0) --cx.call_depth();
  // Inner calls, and calls that never took the ignore, return here without taking the lock.
  if (cx.call_depth() != 0 || !cx.holds_interrupt_ignore()) return;
  cx.holds_interrupt_ignore() = false;
  std::lock_guard<std::mutex> lock(State().mu);
  // The last holder across the whole process restores the disposition saved by the first holder.
  if (--State().interrupt_refs == 0) sigaction(SIGINT, &State().saved_interrupt, nullptr);
}

void StoreFallbackIoFailure(const IoFailure& failure) {
  if (g_state == nullptr) return;
  std::lock_guard<std::mutex> lock(State().mu);
  State().fallback = failure;
}

IoFailure FallbackIoFailure() {
  // Without state it returns an empty record: op 0, code 0, no name.
  if (g_state == nullptr) return {};
  std::lock_guard<std::mutex> lock(State().mu);
  return State().fallback;
}

}  // namespace nx
