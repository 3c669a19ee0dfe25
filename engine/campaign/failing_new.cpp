/*
 * Replaces every global operator new and delete form so that a test can make one chosen call on
 * its own thread fail. All allocating forms go through Allocate, which first asks Fails whether
 * this is the armed call. It then takes memory from malloc or, for alignments above max_align_t,
 * from posix_memalign. The throwing forms turn null into std::bad_alloc, and every delete form
 * hands the pointer to free. The arming state is thread_local, so FailNthNew, PauseNew, ResumeNew,
 * DisarmNew and NewCalls act only on the calling thread.
 */
#include "engine/campaign/failing_new.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

// Under the sanitizers: where the failing call came from, printed when
// NX_FAILING_NEW_TRACE is set (a finding's allocation site).
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace nx::testing {
namespace {

// t_calls grows only while armed and not paused; t_fired records that the t_fail_at-th call was
// reached.
thread_local bool t_armed = false;
thread_local bool t_paused = false;
thread_local bool t_fired = false;
thread_local uint32_t t_fail_at = 0;
thread_local uint32_t t_calls = 0;

// True when this call is the one to fail.
bool Fails() {
  if (!t_armed || t_paused) return false;
  // Counting starts at 1, so t_fail_at 0 matches no call until the count wraps. Once the target is
  // passed, later calls allocate again, so one arming fails exactly one call.
  if (++t_calls != t_fail_at) return false;
  t_fired = true;
  // The weak symbol is null when no sanitizer runtime is linked, and the trace is then skipped.
  if (std::getenv("NX_FAILING_NEW_TRACE") != nullptr && __sanitizer_print_stack_trace != nullptr) {
    std::fprintf(stderr, "operator new call %u fails here:\n", t_calls);
    __sanitizer_print_stack_trace();
  }
  return true;
}

void* Allocate(std::size_t size, std::size_t align) {
  if (Fails()) return nullptr;
  // A zero-byte request still needs its own non-null pointer, so it asks malloc for one byte.
  if (size == 0) size = 1;
  // The unaligned forms pass 0 as the alignment, which always takes this branch.
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return ::posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t align) {
  void* p = Allocate(size, align);
  // Null comes from either the armed failure or a real exhaustion; the throwing forms report both
  // the same way.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void FailNthNew(uint32_t n) {
  t_calls = 0;
  t_fired = false;
  t_fail_at = n;
  t_paused = false;
  t_armed = true;
}

void PauseNew() { t_paused = true; }
void ResumeNew() { t_paused = false; }

bool DisarmNew() {
  t_armed = false;
  return t_fired;
}

uint32_t NewCalls() { return t_calls; }

}  // namespace nx::testing

using nx::testing::Allocate;
using nx::testing::AllocateOrThrow;

void* operator new(std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
// free releases memory from both malloc and posix_memalign, so every delete form ends here and
// ignores any size or alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
