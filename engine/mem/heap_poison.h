#pragma once
// Under AddressSanitizer the heap marks the inside of its free blocks (all but
// the 16 bytes of header and free-list links) as unaddressable, so engine code
// that touches a block after freeing it, or runs past the end of its block
// into free space, is caught like a misuse of the system allocator. Without
// the sanitizer these do nothing.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NX_HEAP_POISONING 1
#endif

namespace nx::heap_internal {

inline void Poison(const void* p, size_t n) {
#if defined(NX_HEAP_POISONING)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

inline void Unpoison(const void* p, size_t n) {
#if defined(NX_HEAP_POISONING)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

inline bool IsPoisoned(const void* p, size_t n) {
#if defined(NX_HEAP_POISONING)
  return __asan_region_is_poisoned(const_cast<void*>(p), n) != nullptr;
#else
  (void)p;
  (void)n;
  return false;
#endif
}

}  // namespace nx::heap_internal
