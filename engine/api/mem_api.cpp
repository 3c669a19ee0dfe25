// Exports of the memory layer: heap statistics and listings, the system heap
// squeeze and the vile limit.
//
// Another thread's heap is read under the context table's mutex (its context
// cannot go away meanwhile) and the heap's own lock (its blocks cannot change
// meanwhile). Statistics are read that way; a listing, which shows block
// contents the owner may be writing at that moment, is given only for the
// calling thread's own context and refused (-43) for another's.
#include <algorithm>
#include <climits>

#include "engine/api/api_guard.h"
#include "engine/env/context_table.h"
#include "engine/mem/heap.h"
#include "nxcore.h"

namespace {

nx::Heap& Select(nx::Context& cx, int32_t heap) {
  return heap != 0 ? cx.main_heap() : cx.system_heap();
}

constexpr const char* kListingFile = "NxHeap.dmp";

}  // namespace

extern "C" NXAPI int32_t NXMEMOAVAILBYTASK(int32_t thread_id, int32_t heap) {
  return nx::RunExportValue([&](nx::Context&) -> nx::StatusOr<int32_t> {
    nx::StatusOr<uint32_t> free_bytes = uint32_t{0};
    nx::WithContextOfThread(static_cast<pid_t>(thread_id), [&](nx::Context& other) {
      if (other.has_heaps()) free_bytes = Select(other, heap).FreeBytes();
    });
    if (!free_bytes.ok()) return free_bytes.status();
    return static_cast<int32_t>(std::min<uint32_t>(*free_bytes, INT32_MAX));
  });
}

extern "C" NXAPI int32_t NXPRINTNORVEXHEAP(int32_t thread_id, int32_t heap) {
  return nx::RunExport([&](nx::Context& cx) -> nx::Status {
    if (static_cast<pid_t>(thread_id) == cx.owner()) {
      return nx::AppendHeapListing(Select(cx, heap), kListingFile);
    }
    bool found = nx::WithContextOfThread(static_cast<pid_t>(thread_id), [](nx::Context&) {});
    return found ? nx::Status(nx::Code::kNotAllowed) : nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXSQUEEZETABLELIST(void) {
  return nx::RunExport([](nx::Context& cx) { return cx.system_heap().SqueezeRegistered(); });
}

extern "C" NXAPI int32_t NXVILELIMIT(int32_t limit) {
  return nx::RunExportValue([&](nx::Context& cx) -> nx::StatusOr<int32_t> {
    int64_t previous = cx.vile().SetLimit(limit);
    return static_cast<int32_t>(std::min<int64_t>(previous, INT32_MAX));
  });
}
